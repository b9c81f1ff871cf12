/*
 * Maps library error codes to fixed texts and fills the per-handle error records with them. The
 * position of a text in the table is its code, and any code outside 0..89 reads as entry 0.
 * qv_error_fill stores the code, the caller's errno and both texts in one record, and
 * qv_error_print_record writes that record as one line. Every text is cut to fit the record's
 * 104-char fields.
 */
#include "devlib/core/error.h"

#include <cstdio>
#include <cstring>

namespace {

// The header's enum values index this array directly, so the entries must stay in code order and
// their number must match QV_ERROR_COUNT; entry 0 is also the fallback text for unknown codes.
const char *const kTexts[QV_ERROR_COUNT] = {
    "NULL",                                  // 0
    "Action not finish",                     // 1
    "Action not valid",                      // 2
    "Index not found",                       // 3
    "Index not valid",                       // 4
    "Memory not found",                      // 5
    "File open failure",                     // 6
    "File write failure",                    // 7
    "File read failure",                     // 8
    "File close failure",                    // 9
    "File not found",                        // 10
    "File not valid",                        // 11
    "File size >= buffer_size_max",          // 12
    "IP not valid",                          // 13
    "IP:PORT not found",                     // 14
    "IP:PORT already use",                   // 15
    "ID not found",                          // 16
    "ID already use",                        // 17
    "ID >= QVXML_ID_COUNT_MAX",              // 18
    "Timeout",                               // 19
    "Semaphore init failed",                 // 20
    "Semaphore post failed",                 // 21
    "Semaphore wait failed",                 // 22
    "Mutex init failed",                     // 23
    "Mutex lock failed",                     // 24
    "Mutex unlock failed",                   // 25
    "Socket init failed",                    // 26
    "Socket create failed",                  // 27
    "Socket connect failure",                // 28
    "Socket nonblock setup failed",          // 29
    "Socket select write failure",           // 30
    "Socket select read failure",            // 31
    "Socket select failure",                 // 32
    "Socket select timeout",                 // 33
    "Recv failed",                           // 34
    "Send failed",                           // 35
    "Thread 0 not exit",                     // 36
    "Thread 0 creation failed",              // 37
    "Thread creation failed",                // 38
    "Thread not exit",                       // 39
    "Thread not run",                        // 40
    "Count modules = QV*_MODULES_MAX",       // 41
    "p_password >= AUTHENTICATE_MAX",        // 42
    "p_user >= AUTHENTICATE_MAX",            // 43
    "Create XML parser failure",             // 44
    "XML file not valid",                    // 45
    "HTTP not found",                        // 46
    "HTTP: Bad Request",                     // 47
    "HTTP: Unauthorized",                    // 48
    "HTTP: Payment Required",                // 49
    "HTTP: Forbidden",                       // 50
    "HTTP: Not Found",                       // 51
    "HTTP: Method Not Allowed",              // 52
    "HTTP: Not Acceptable",                  // 53
    "HTTP: Proxy Authentication Required",   // 54
    "HTTP: Request Timeout",                 // 55
    "HTTP: Conflict",                        // 56
    "HTTP: Gone",                            // 57
    "HTTP: Length Required",                 // 58
    "HTTP: Precondition Failed",             // 59
    "HTTP: Request Entity Too Large",        // 60
    "HTTP: Request-URI Too Long",            // 61
    "HTTP: Unsupported Media Type",          // 62
    "HTTP: Requested Range Not Satisfiable", // 63
    "HTTP: Expectation Failed",              // 64
    "HTTP: Internal Server Error",           // 65
    "HTTP: Not Implemented",                 // 66
    "HTTP: Bad Gateway",                     // 67
    "HTTP: Service Unavailable",             // 68
    "HTTP: Gateway Timeout",                 // 69
    "HTTP Version Not Supported",            // 70
    "HTTP unknown",                          // 71
    "Number not in range",                   // 72
    "Unknown value",                         // 73
    "No data",                               // 74
    "Buffer is full",                        // 75
    "Checksum is failure",                   // 76
    "Memory for page not alloc",             // 77
    "Memory for buffer not alloc",           // 78
    "TEA authorization failure",             // 79
    "Modul use more somewhere",              // 80
    "Length > LENGTH_MAX",                   // 81
    "Socket reuseaddr setup failed",         // 82
    "Socket sndbuf setup failed",            // 83
    "Socket maxseg setup failed",            // 84
    "Assert: Pointer is NULL",               // 85
    "Server create failed",                  // 86
    "Client connect failed",                 // 87
    "Socket linger setup failed",            // 88
    "Resolve address failed",                // 89
};

// Copies at most QV_ERROR_TEXT_LEN - 1 = 103 chars plus a terminator, so `out` needs 104 chars; a
// 150-char system text keeps only its first 103. Because strnlen stops at the limit, `text` need
// not be terminated within those 103 chars.
void copyText(char *out, const char *text) {
  const size_t n = strnlen(text, QV_ERROR_TEXT_LEN - 1);
  std::memmove(out, text, n); // the text may be the record's own
  // n is at most 103, so the terminator always lands inside the 104-char field.
  out[n] = '\0';
}

} // namespace

// Returns a pointer into the static table, never null; for example, code -5 or 90 gives "NULL".
const char *qv_error_text(int code) {
  // Linear search as the table is looked up by code, not assumed dense.
  for (int i = 0; i < QV_ERROR_COUNT; ++i)
    if (i == code)
      return kTexts[i];
  // Reached for any code outside 0..QV_ERROR_COUNT-1.
  return kTexts[0];
}

// A null `out` is ignored; otherwise the table text, cut to 103 chars, is copied.
void qv_error_i2s(int index, char *out) {
  if (out != nullptr)
    copyText(out, qv_error_text(index));
}

// `rec` must not be null. The code is stored as given even when it is outside the table, so a
// record can hold code 95 with the text "NULL".
void qv_error_fill(qv_error_record *rec, int code, int sys_errno) {
  rec->code = code;
  rec->errno_value = sys_errno;
  copyText(rec->text, qv_error_text(code));
  // The 256-char buffer is larger than the record field; copyText cuts the result to 103 chars
  // anyway.
  char buf[256];
  // The GNU form returns a pointer that may be either `buf` or a static string, so only the
  // returned pointer is read, never `buf` directly.
  const char *sys = strerror_r(sys_errno, buf, sizeof buf); // GNU variant
  // A null result leaves an empty system text instead of passing null to copyText.
  copyText(rec->errno_text, sys != nullptr ? sys : "");
}

void qv_error_print_record(const qv_error_record &rec) {
  // For example, code 19 with errno 110 prints a line of the form "Timeout (19): <system text>
  // (110)".
  std::printf("%s (%i): %s (%i)\n", rec.text, rec.code, rec.errno_text, rec.errno_value);
  // Flushed so that the line shows at once even when stdout is fully buffered, such as when it
  // goes to a pipe or file.
  std::fflush(stdout);
}
