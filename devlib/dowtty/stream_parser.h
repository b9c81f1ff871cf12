#pragma once
// The received-byte state machine of a KB2 download link: the shared telnet
// parser (devlib/core/telnet_parser.h) with the download link's rules. It
// reports, in stream order, runs of data bytes, complete BUFFER-INFO payloads
// (at the IAC SE of their subnegotiation; 255 undoubled) and banners. Telnet
// commands are skipped; IAC before a byte that opens no command is dropped
// and the byte kept; a command ends a banner match. State carries over
// between chunks, so any split of the input gives the same reports.
// One parser per handle; not shared between threads.
#include "devlib/core/telnet_parser.h"

#include <cstddef>
#include <cstdint>

constexpr int QVDOWTTY_INFO_PAYLOAD = 14;
constexpr int QVDOWTTY_BANNER_MAX = 127;

class qvdowtty_stream_parser {
public:
  class sink {
  public:
    virtual void data(const uint8_t *bytes, size_t n) = 0;
    virtual void buffer_info(const uint8_t payload[QVDOWTTY_INFO_PAYLOAD]) = 0;
    // The banner from its "H" up to (without) the closing ">".
    virtual void banner(const char *text, size_t len) = 0;

  protected:
    ~sink() = default;
  };

  qvdowtty_stream_parser();

  // Back to the start of a stream (new connection); keeps the two switches.
  void reset() { parser_.reset(); }
  void set_telnet(bool on) { parser_.set_telnet(on); }
  // Banner matching: only while auto-detecting on a telnet link.
  void set_banner_matching(bool on) { parser_.set_banner_matching(on); }
  bool telnet() const { return parser_.telnet(); }

  void feed(const uint8_t *bytes, size_t n, sink &out);

private:
  qv_telnet_parser parser_;
};

// What a banner says: the mode text after the last "*" (at most 15 chars) and,
// when it has a "#", the MAC text made of QVDOWTTY_MAC_PREFIX and the six
// characters after the last space before the character in front of the last
// "#", written as three colon-separated pairs.
struct qvdowtty_banner_info {
  char mac[32];
  char mode[16];
};
// The maker's fixed MAC prefix; it only decorates the MAC text.
constexpr const char *QVDOWTTY_MAC_PREFIX = "0A:B2:5D:";
qvdowtty_banner_info qvdowtty_interpret_banner(const char *text, size_t len);
