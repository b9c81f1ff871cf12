#pragma once
// The received-byte state machine of a KB2 download link: telnet framing
// (IAC IAC as a data byte 255, the BUFFER-INFO subnegotiation with doubled
// 255, skipped commands) and the banner "<DUD51 H...>" matcher. It is fed
// chunks as they arrive and reports, in stream order, runs of data bytes,
// complete BUFFER-INFO payloads and complete banners to a sink. State carries
// over between chunks, so any split of the input gives the same reports.
// One parser per handle; not shared between threads.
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

  // Back to the start of a stream (new connection); keeps the two switches.
  void reset();
  void set_telnet(bool on) { telnet_ = on; }
  // Banner matching: only while auto-detecting on a telnet link.
  void set_banner_matching(bool on);
  bool telnet() const { return telnet_; }

  void feed(const uint8_t *bytes, size_t n, sink &out);

private:
  enum class state : uint8_t {
    data,       // plain bytes
    iac,        // after IAC
    option,     // after WILL/WONT/DO/DONT: one option byte to skip
    sb,         // after IAC SB: the option byte
    sb_44,      // after IAC SB 44: the sub-command byte
    info,       // collecting the BUFFER-INFO payload
    info_iac,   // IAC inside the payload
    skip_sb,    // other subnegotiation up to IAC SE
    skip_sb_iac // IAC inside it
  };

  void dataByte(uint8_t b, sink &out);
  void flushRun(const uint8_t *&runStart, const uint8_t *p, sink &out);
  void releaseBanner(sink &out);

  bool telnet_ = false;
  bool match_banner_ = false;
  state state_ = state::data;
  uint8_t info_[QVDOWTTY_INFO_PAYLOAD] = {};
  int info_len_ = 0;
  // Banner: bytes of "<DUD51 " matched so far, then the collected text.
  int prefix_len_ = 0;
  bool collecting_ = false;
  char banner_[QVDOWTTY_BANNER_MAX + 1] = {};
  int banner_len_ = 0;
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
