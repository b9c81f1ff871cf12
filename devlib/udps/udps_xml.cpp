/*
 * HTTP exchanges with the devices and text rules for their XML documents. Connection wraps one
 * non-blocking TCP socket: open resolves and connects, send writes one request, read gathers the
 * response until the device closes or stays quiet; each wait is bounded by qv_select_rounds and
 * can be cut short through a run flag. The name functions open, send a fixed request and read,
 * then find the name by plain tag search. The status check, the extraction rule and the Output
 * reader work on given text only. Every failure stores its reason through qvudps_set_error.
 */
#include "devlib/udps/udps_xml.h"

#include "devlib/core/socket.h"
#include "devlib/udps/udps_config.h"
#include "devlib/udps/udps_error.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// 28 characters plus the terminating NUL make the 29 bytes.
const char QVUDPS_KB4_STATUS_REQUEST[29] = "GET /status.xml HTTP/1.0\r\n\r\n";

namespace {

// Used both as the number of wait rounds for connect and send and, times 1000, as the quiet window
// in milliseconds for read.
constexpr int kWaitRounds = 2; // connect, send and the quiet window: 2 s
constexpr size_t kChunk = 1024;
// Names and extracted values are capped at 100 characters, which fits a 101-byte buffer with its
// NUL.
constexpr size_t kNameMax = 100;

// One TCP connection, closed when the object goes away.
class Connection {
public:
  // The destructor closes the socket on every return path, including each failed step of open.
  ~Connection() { qv_socket_close(&fd_); }

  // The socket is non-blocking, so connect may return EINPROGRESS; completion is taken from the
  // socket turning writable without POLLERR or POLLHUP.
  bool open(qv_run_flag &run, const char *address, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      qvudps_set_error("Create socket failed", true);
      return false;
    }
    if (qv_socket_option(fd_, QV_SOCK_NONBLOCK) != 0) {
      qvudps_set_error("Socket nonblock setup failed", true);
      return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    char ip[QV_IP_TEXT];
    // The port is checked first, so an out-of-range port never reaches resolution; errno is set to
    // EINVAL so the error record carries a system error for these cases.
    if (port <= 0 || port > 65535 || qv_resolve(address, ip) != 0 ||
        inet_pton(AF_INET, ip, &sa.sin_addr) != 1) {
      errno = EINVAL;
      qvudps_set_error("Connect module failed", true);
      return false;
    }
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
      qvudps_set_error("Connect module failed", true);
      return false;
    }
    short rev = 0;
    if (qv_select_rounds(run, fd_, POLLOUT, kWaitRounds, &rev) != QV_WAIT_READY ||
        (rev & (POLLERR | POLLHUP)) != 0) {
      qvudps_set_error("Socket connect failure", true);
      return false;
    }
    return true;
  }

  bool send(qv_run_flag &run, const void *data, size_t len) {
    if (qv_select_rounds(run, fd_, POLLOUT, kWaitRounds) != QV_WAIT_READY) {
      qvudps_set_error("Socket select write failure", true);
      return false;
    }
    if (::send(fd_, data, len, MSG_NOSIGNAL) != ssize_t(len)) {
      qvudps_set_error("Send failed", true);
      return false;
    }
    return true;
  }

  // The response until the device closes or is quiet for 2 s.
  bool read(qv_run_flag &run, std::string *out) {
    out->clear();
    char chunk[kChunk];
    for (;;) {
      if (qv_select_rounds(run, fd_, POLLIN, 1, nullptr, kWaitRounds * 1000) != QV_WAIT_READY)
        return true;
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0)
        return true;
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
          continue;
        qvudps_set_error("Recv failed", true);
        return false;
      }
      if (out->size() + size_t(n) >= UDPS_XML_FILE_SIZE) {
        qvudps_set_error("XML file size >= UDPS_XML_FILE_SIZE", false);
        return false;
      }
      out->append(chunk, size_t(n));
    }
  }

private:
  int fd_ = -1;
};

// A run flag for callers that give none: armed for the life of the call.
struct LocalRun {
  qv_run_flag flag;
  LocalRun() { flag.arm(); }
};

// Returns npos when the start lies past the end of the text.
size_t find(std::string_view text, std::string_view what, size_t from = 0) {
  return from > text.size() ? std::string_view::npos : text.find(what, from);
}

// The text up to its first NUL, at most `len` bytes.
std::string_view text_view(const char *text, size_t len) {
  return text == nullptr ? std::string_view() : std::string_view(text, strnlen(text, len));
}

// True when the text at `at` sorts at or above ref ignoring case. For ref "<FwName>KB4_lqvd" and
// text "<FwName>KB4_LQVD_1.07", all 16 characters match, then '_' beats ref's terminator 0: true.
// With "KB4_lqvc" in the text, 'c' is below 'd': false.
bool ieq_not_below(std::string_view text, size_t at, std::string_view ref) {
  // Compares up to ref.size() + 1 characters without regard to case; the
  // reference's terminator takes part, as text ending early sorts first.
  for (size_t i = 0; i <= ref.size(); ++i) {
    const int a = at + i < text.size() ? std::tolower(static_cast<unsigned char>(text[at + i])) : 0;
    const int b = i < ref.size() ? std::tolower(static_cast<unsigned char>(ref[i])) : 0;
    if (a != b)
      return a > b;
    if (a == 0)
      return true;
  }
  return true;
}

} // namespace

int qvudps_xml_get_name(const char *address, int port, int type, char *name) {
  LocalRun run;
  return qvudps_xml_get_name(address, port, type, name, &run.flag);
}

// The name is cleared first so every failure leaves it empty; the KB4 type always uses port 80 and
// ignores `port`.
int qvudps_xml_get_name(const char *address, int port, int type, char *name, qv_run_flag *run) {
  name[0] = 0;
  LocalRun local;
  qv_run_flag &r = run != nullptr ? *run : local.flag;
  const bool kb4 = type == int(QVUDPS_TYPE_KB4);
  Connection c;
  if (!c.open(r, address, kb4 ? 80 : port))
    return -1;
  const char *request =
      kb4 ? "GET /status.xml HTTP/1.0\r\n\r\n" : "GET /values.xml HTTP/1.0\r\n\r\n";
  c.send(r, request, std::strlen(request)); // a failure shows as an empty response
  std::string doc;
  if (!c.read(r, &doc))
    return -1;
  if (doc.empty()) {
    qvudps_set_error("XML file not found", false);
    return -1;
  }
  const size_t open = find(doc, "<DeviceName>");
  const size_t close = find(doc, "</DeviceName>");
  // 12 is the length of "<DeviceName>"; a closing tag found before the end of the opening tag
  // counts as missing.
  if (open == std::string::npos || close == std::string::npos || close < open + 12) {
    qvudps_set_error("DeviceName not found", false);
    return -1;
  }
  const size_t start = open + 12;
  // A longer name is cut: 150 characters give the first 100.
  const size_t n = std::min(close - start, kNameMax);
  std::memcpy(name, doc.data() + start, n);
  name[n] = 0;
  return 0;
}

int qvudps_xml_set_name(const char *address, int port, const char *name, int type) {
  LocalRun run;
  return qvudps_xml_set_name(address, port, name, type, &run.flag);
}

int qvudps_xml_set_name(const char *address, int port, const char *name, int type,
                        qv_run_flag *run) {
  // Refused before any connection: the KB4 type, negative types, and types outside the HTTP name
  // class.
  if (type == int(QVUDPS_TYPE_KB4) || type < 0 || !qvudps_http_name_class(unsigned(type))) {
    qvudps_set_error("This device 'set name via xml' not support", false);
    return -1;
  }
  LocalRun local;
  qv_run_flag &r = run != nullptr ? *run : local.flag;
  Connection c;
  if (!c.open(r, address, port))
    return -1;
  const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root>\n<Network>\n<Name>" +
                           std::string(name) + "</Name>\n</Network>\n</Root>";
  const std::string request = "POST /setup.xml HTTP 1.0\r\nContent-Type: text/xml\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  if (!c.send(r, request.data(), request.size()))
    return -1;
  std::string ignored;
  // The response is read only to let the device finish; its content and any read failure are
  // ignored, so 0 means the request was sent.
  c.read(r, &ignored);
  return 0;
}

// Four conditions: the blank line followed by the XML declaration, an FwName tag, that tag sorting
// at or above "<FwName>" plus the configured prefix, and both Root tags. The text ends at its
// first NUL.
bool qvudps_kb4_status_valid(const char *reply, size_t len) {
  const std::string_view doc = text_view(reply, len);
  if (find(doc, "\r\n\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?>") == std::string_view::npos)
    return false;
  const size_t fw = find(doc, "<FwName>");
  if (fw == std::string_view::npos)
    return false;
  const std::string ref = "<FwName>" + qvudps_get_config().kb4_fw_prefix;
  if (!ieq_not_below(doc, fw, ref))
    return false;
  return find(doc, "<Root>") != std::string_view::npos &&
         find(doc, "</Root>") != std::string_view::npos;
}

bool qvudps_xml_extract(const char *text, size_t len, size_t from, const char *element,
                        std::string *value) {
  value->clear();
  const std::string_view doc = text_view(text, len);
  const std::string open = std::string("<") + element + ">";
  const std::string close = std::string("</") + element + ">";
  const size_t o = find(doc, open, from);
  const size_t c = find(doc, close, from);
  // Both tags are searched from `from` independently, so a closing tag before the opening one
  // fails.
  if (o == std::string_view::npos || c == std::string_view::npos || c < o + open.size())
    return false;
  const size_t vlen = c - (o + open.size());
  // The opening tag counts toward the 100: for "<Mode>" (6 characters) a value of 94 passes and 95
  // fails.
  if (open.size() + vlen > kNameMax)
    return false;
  value->assign(doc.substr(o + open.size(), vlen));
  return true;
}

// Both values are taken from the first "<Output>" on; a missing Mode leaves mode empty without
// failing the call.
bool qvudps_kb4_output(const char *reply, size_t len, std::string *mode, int *port) {
  mode->clear();
  *port = 0;
  const std::string_view doc = text_view(reply, len);
  const size_t out = find(doc, "<Output>");
  if (out == std::string_view::npos)
    return false;
  qvudps_xml_extract(reply, len, out, "Mode", mode);
  std::string p;
  if (qvudps_xml_extract(reply, len, out, "Port", &p)) {
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(p.c_str(), &end, 10);
    // The whole text must be a number within int range: "12ab" stops strtol at 'a' and an empty
    // text is refused, so port stays 0.
    if (!p.empty() && *end == 0 && errno == 0 && v >= INT32_MIN && v <= INT32_MAX)
      *port = int(v);
  }
  return true;
}
