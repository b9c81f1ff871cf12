#pragma once
// The devices' XML documents over HTTP. Documents are never parsed as XML:
// values are found by searching for opening and closing tags as plain text.
#include <cstddef>
#include <string>

class qv_run_flag;

constexpr size_t UDPS_XML_FILE_SIZE = 100000;
constexpr size_t QVUDPS_KB4_REPLY_MAX = 1500; // what the wizard keeps of a status reply

// Reads a device's name (type 20: "/status.xml" on port 80; others:
// "/values.xml" on `port`) into name[101]. 0, or -1 with the reason in the
// family's error record (name left empty). `run`, when given, cuts the waits
// short once cleared.
int qvudps_xml_get_name(const char *address, int port, int type, char *name);
int qvudps_xml_get_name(const char *address, int port, int type, char *name, qv_run_flag *run);

// Writes a name through "POST /setup.xml". 0 when the request was sent.
int qvudps_xml_set_name(const char *address, int port, const char *name, int type);
int qvudps_xml_set_name(const char *address, int port, const char *name, int type,
                        qv_run_flag *run);

// The KB4 status request: "GET /status.xml HTTP/1.0\r\n\r\n" and one NUL, 29 bytes.
extern const char QVUDPS_KB4_STATUS_REQUEST[29];

// True when `reply` (its first `len` bytes; the caller keeps at most 1500) is
// a valid KB4 status document.
bool qvudps_kb4_status_valid(const char *reply, size_t len);

// The extraction rule: from `from`, the text between the first <element> and
// the first </element>. false (value empty) when a tag is missing, the closing
// tag comes first, or the opening tag and the value exceed 100 characters.
bool qvudps_xml_extract(const char *text, size_t len, size_t from, const char *element,
                        std::string *value);

// The data-output settings of a KB4 status document: "Mode" and "Port" read
// from the first "<Output>" on. Port is 0 when it is not a number. false when
// there is no "<Output>".
bool qvudps_kb4_output(const char *reply, size_t len, std::string *mode, int *port);
