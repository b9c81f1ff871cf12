#pragma once
// The receive side of the telnet link: the shared telnet parser
// (devlib/core/telnet_parser.h) with the NVT link's rules. Whatever the split
// of a byte stream into chunks, the sink sees the same sequence of data,
// commands, COM-PORT answers and banners.
//
// With telnet processing on: IAC IAC is one data byte 255; IAC SB ... IAC SE,
// IAC WILL/WONT/DO/DONT x and every other IAC x are commands (handed over raw,
// never data); a COM-PORT subnegotiation is also handed over decoded (255
// undoubled). Data bytes that spell "<DUD51 H" are held back and, with what
// follows up to the next ">", form the device's banner; a mismatch, or 100
// characters without ">", releases them as data in order. With telnet
// processing off every byte is data.
//
// Held-back bytes stay held across chunks so that a banner split over two
// chunks is still found; they are released as soon as the match breaks.
// One parser per connection, used by one thread at a time.
#include "devlib/core/telnet_parser.h"

#include <cstddef>
#include <cstdint>

class qvnvt_parser_sink {
public:
  virtual ~qvnvt_parser_sink() = default;
  // A run of data bytes (never empty).
  virtual void nvt_data(const uint8_t *bytes, size_t n) = 0;
  // A complete command sequence exactly as received, starting with IAC.
  virtual void nvt_command(const uint8_t *seq, size_t n) = 0;
  // A complete COM-PORT subnegotiation: sub-command and its value.
  virtual void nvt_comport(uint8_t sub, const uint8_t *value, size_t n) = 0;
  // The banner text, "<DUD51 H" to ">" inclusive.
  virtual void nvt_banner(const char *text, size_t n) = 0;
};

class qvnvt_parser {
public:
  // Subnegotiations longer than this are consumed up to IAC SE and dropped.
  static constexpr size_t SB_MAX = 256;

  explicit qvnvt_parser(bool telnet = true);

  // Back to the start of a stream (new connection); held bytes are dropped.
  void reset() { parser_.reset(); }
  void set_telnet(bool on) { parser_.set_telnet(on); }

  void feed(const uint8_t *data, size_t n, qvnvt_parser_sink &sink);

private:
  qv_telnet_parser parser_;
};
