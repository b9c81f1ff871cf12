#pragma once
// The receive side of a telnet link as a state machine fed chunks of any
// size: whatever the split of a byte stream into chunks, the sink sees the
// same sequence of data, commands, subnegotiations and banners. Both device
// links use it, each with its own rules (qv_telnet_rules): the download
// family (devlib/dowtty/stream_parser.h) and the NVT family
// (devlib/nvt/nvt_parser.h).
//
// With telnet processing on: IAC IAC is one data byte 255; IAC SB ... IAC SE,
// IAC WILL/WONT/DO/DONT x and IAC x from SE upwards are commands (handed over
// raw, never data); a subnegotiation is also handed over decoded (option
// byte first, 255 undoubled). With it off every byte is data.
//
// Banner matching (when on): data bytes that spell "<DUD51 H" are held back
// and, with what follows up to the next ">", form the device's banner; a
// mismatch, or banner_max held bytes without ">", releases them as data in
// order (the breaking byte may begin a new match). Held bytes stay held
// across chunks, so a banner split over two chunks is still found.
//
// One parser per connection, used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <vector>

// Where the two links treat a stream differently.
struct qv_telnet_rules {
  // Held banner bytes (both delimiters included) after which a banner
  // without ">" is given up and released as data.
  size_t banner_max = 100;
  // A telnet command while banner bytes are held releases them (true) or
  // leaves them held, the command not counting as data (false).
  bool command_ends_banner = false;
  // IAC followed by a byte below SE that opens no command: true drops the
  // IAC and keeps the byte as data; false hands the pair over as a command.
  bool stray_iac_keeps_byte = false;
  // IAC x inside a subnegotiation (x neither IAC nor SE): true drops the
  // subnegotiation and takes IAC x as a command; false ignores the pair
  // (IAC SB then starts a new subnegotiation).
  bool command_breaks_subnegotiation = true;
  // Subnegotiations with more content are consumed up to IAC SE and dropped.
  size_t sb_max = 256;
  // Banners are looked for only while telnet processing is on.
  bool banner_needs_telnet = true;
};

class qv_telnet_sink {
public:
  // A run of data bytes (never empty).
  virtual void telnet_data(const uint8_t *bytes, size_t n) = 0;
  // A complete command exactly as received, starting with IAC; for a
  // subnegotiation followed by telnet_subnegotiation.
  virtual void telnet_command(const uint8_t *seq, size_t n) = 0;
  // A complete subnegotiation's content: option byte first, 255 undoubled.
  virtual void telnet_subnegotiation(const uint8_t *content, size_t n) = 0;
  // The banner text, "<DUD51 H" to ">" inclusive.
  virtual void telnet_banner(const char *text, size_t n) = 0;

protected:
  ~qv_telnet_sink() = default;
};

class qv_telnet_parser {
public:
  explicit qv_telnet_parser(const qv_telnet_rules &rules) : rules_(rules) {}

  // Back to the start of a stream (new connection); held bytes are dropped,
  // the switches kept.
  void reset();
  void set_telnet(bool on) { telnet_ = on; }
  bool telnet() const { return telnet_; }
  // Switching banner matching off drops bytes held for a banner.
  void set_banner_matching(bool on);

  void feed(const uint8_t *data, size_t n, qv_telnet_sink &sink);

private:
  bool matching() const { return match_banner_ && (telnet_ || !rules_.banner_needs_telnet); }

  enum class state : uint8_t { data, iac, option, sb, sb_iac };

  // A data byte through the banner matcher.
  void data_byte(uint8_t b, qv_telnet_sink &sink);
  void after_iac(uint8_t b, qv_telnet_sink &sink);
  void end_sb(qv_telnet_sink &sink);
  void sb_byte(uint8_t b, bool doubled);
  void release_held(qv_telnet_sink &sink);
  void flush_run(const uint8_t *end, qv_telnet_sink &sink);

  qv_telnet_rules rules_;
  bool telnet_ = true;
  bool match_banner_ = true;
  state state_ = state::data;
  std::vector<uint8_t> raw_; // the command being received, as received
  std::vector<uint8_t> sb_;  // its subnegotiation content, 255 undoubled
  bool sb_overflow_ = false;
  std::vector<uint8_t> held_;    // bytes held back for a banner
  const uint8_t *run_ = nullptr; // plain data of the current feed not yet handed over
};
