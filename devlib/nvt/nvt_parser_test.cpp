/*
 * Tests qvnvt_parser through a Recorder sink that turns each report into a tagged string, with
 * adjacent data runs merged. expectSplitInvariant checks one expected event list three ways:
 * against the whole input, against every split into two chunks, and against a byte-by-byte feed.
 * The cases cover escaped 255, COM-PORT answers, banners held and released, other subnegotiations,
 * the 100-character banner limit, telnet-off mode, oversized subnegotiations and reset. A last
 * test checks the qvnvt_wire encoders.
 */
#include "devlib/nvt/nvt_parser.h"

#include "devlib/nvt/nvt_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the characters as raw bytes, without a terminating zero.
Bytes bytes(const std::string &s) {
  return Bytes(s.begin(), s.end());
}
// Joins the parts in list order, so cat({bytes("ab"), bytes("cd")}) gives 61 62 63 64.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Gives two lowercase hex digits per byte with no separator, so {1, 255} becomes "01ff". The
// 4-byte buffer holds the two digits and snprintf's terminator.
std::string hex(const uint8_t *b, size_t n) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", b[i]);
    s += buf;
  }
  return s;
}

// Records what the parser reports; adjacent data runs are merged so that the
// record does not depend on how the input was split.
struct Recorder : qvnvt_parser_sink {
  std::vector<std::string> events;
  // The prefix test rfind("D:", 0) == 0 merges a run only into a preceding data event. A
  // zero-length data report counts as a parser fault.
  void nvt_data(const uint8_t *b, size_t n) override {
    EXPECT_GT(n, 0u);
    if (!events.empty() && events.back().rfind("D:", 0) == 0)
      events.back() += hex(b, n);
    else
      events.push_back("D:" + hex(b, n));
  }
  void nvt_command(const uint8_t *b, size_t n) override { events.push_back("C:" + hex(b, n)); }
  // The subcommand is written in decimal and the value in hex, so subcommand 101 with value 00 00
  // ff 01 is recorded as "P:101:0000ff01".
  void nvt_comport(uint8_t sub, const uint8_t *v, size_t n) override {
    events.push_back("P:" + std::to_string(sub) + ":" + hex(v, n));
  }
  void nvt_banner(const char *t, size_t n) override { events.push_back("B:" + std::string(t, n)); }
};

// Each call uses a fresh parser and recorder, so no state is carried over from another run.
std::vector<std::string> parseWhole(const Bytes &in, bool telnet = true) {
  qvnvt_parser p(telnet);
  Recorder r;
  p.feed(in.data(), in.size(), r);
  return r.events;
}

// Every split into two chunks, and byte by byte, gives what one chunk gives.
void expectSplitInvariant(const Bytes &in, const std::vector<std::string> &expected,
                          bool telnet = true) {
  EXPECT_EQ(parseWhole(in, telnet), expected);
  // The cut runs from 0 to size inclusive, so an empty first chunk and an empty second chunk are
  // both tried. ASSERT_EQ stops at the first bad cut and names it.
  for (size_t cut = 0; cut <= in.size(); ++cut) {
    qvnvt_parser p(telnet);
    Recorder r;
    p.feed(in.data(), cut, r);
    p.feed(in.data() + cut, in.size() - cut, r);
    ASSERT_EQ(r.events, expected) << "split at " << cut;
  }
  qvnvt_parser p(telnet);
  Recorder r;
  // Feeding one byte per call gives the parser the smallest possible chunks, so every byte
  // boundary is a chunk boundary.
  for (uint8_t b : in)
    p.feed(&b, 1, r);
  EXPECT_EQ(r.events, expected);
}

struct Case {
  const char *name;
  Bytes input;
  std::vector<std::string> expected;
};

const std::string kBanner = "<DUD51 H2.07 KB2 0A1B2C#1 *RepBuf>";

} // namespace

TEST(NvtParser, EverySplitGivesTheSameEvents) {
  // In the baud case the command is reported raw, with ff ff, while the COM-PORT value has a
  // single ff. In the broken banner case the held "x<DUD5X<" comes out as data, and the next '<'
  // starts the banner. A subnegotiation cut off by IAC NOP reports only the NOP.
  const std::vector<Case> cases = {
      {"escaped 255 is one data byte", {1, 255, 255, 2, 255, 255}, {"D:01ff02ff"}},
      {"baud answer with a doubled 255",
       {255, 250, 44, 101, 0, 0, 255, 255, 1, 255, 240, 'x'},
       {"C:fffa2c650000ffff01fff0", "P:101:0000ff01", "D:78"}},
      {"nop, ayt and option negotiation carry no data",
       {'a', 255, 241, 'b', 255, 246, 255, 253, 44, 255, 251, 1, 'c'},
       {"D:61", "C:fff1", "D:62", "C:fff6", "C:fffd2c", "C:fffb01", "D:63"}},
      {"input change notice", {255, 250, 44, 52, 0xFE, 255, 240}, {"C:fffa2c34fefff0", "P:52:fe"}},
      {"banner between data",
       cat({bytes("ab"), bytes(kBanner), bytes("cd")}),
       {"D:6162", "B:" + kBanner, "D:6364"}},
      {"broken banner match is data in order",
       bytes("x<DUD5X<<DUD51 H>"),
       {"D:" + hex(bytes("x<DUD5X<").data(), 8), "B:<DUD51 H>"}},
      {"other subnegotiation is a command only",
       {255, 250, 24, 1, 255, 240, 'z'},
       {"C:fffa1801fff0", "D:7a"}},
      {"subnegotiation broken off by another command",
       {255, 250, 44, 1, 255, 241, 'q'},
       {"C:fff1", "D:71"}},
  };
  // SCOPED_TRACE adds the case name to every failure message raised inside the loop.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    expectSplitInvariant(c.input, c.expected);
  }
}

TEST(NvtParser, BannerOfHundredCharactersIsKeptLongerIsData) {
  // The length is 8 ("<DUD51 H") + 91 + 1 (">") = 100, the largest banner that is kept.
  const std::string fits = "<DUD51 H" + std::string(91, 'x') + ">"; // 100 with both ends
  ASSERT_EQ(fits.size(), 100u);
  expectSplitInvariant(bytes(fits), {"B:" + fits});

  // The length is 8 + 100 + 1 = 109, which is over the limit, so the whole text is expected as one
  // data run.
  const std::string tooLong = "<DUD51 H" + std::string(100, 'y') + ">";
  const Bytes in = bytes(tooLong);
  expectSplitInvariant(in, {"D:" + hex(in.data(), in.size())});
}

TEST(NvtParser, WithoutTelnetEveryByteIsData) {
  const Bytes in = {255, 255, 255, 250, 44, 1, 255, 240, '<', 'D'};
  qvnvt_parser p(false);
  Recorder r;
  // The cut at 4 falls inside what telnet mode would parse as a subnegotiation. Here 255, 250 and
  // '<' must all pass as data.
  p.feed(in.data(), 4, r);
  p.feed(in.data() + 4, in.size() - 4, r);
  EXPECT_EQ(r.events, std::vector<std::string>{"D:" + hex(in.data(), in.size())});
}

TEST(NvtParser, OversizedSubnegotiationIsDroppedAndParsingGoesOn) {
  Bytes in = {255, 250, 44, 101};
  // SB_MAX + 10 value bytes exceed the limit. Only "ok" is expected: the overlong subnegotiation
  // gives neither a command nor a COM-PORT event.
  in.insert(in.end(), qvnvt_parser::SB_MAX + 10, 7);
  in.insert(in.end(), {255, 240, 'o', 'k'});
  expectSplitInvariant(in, {"D:6f6b"});
}

TEST(NvtParser, ResetForgetsAHalfCommandAndHeldBannerBytes) {
  qvnvt_parser p;
  Recorder r;
  const Bytes first = {'<', 'D', 'U', 255, 250, 44};
  p.feed(first.data(), first.size(), r);
  // After reset, the held "<DU" is never reported and the partial IAC SB 44 is gone. That is why
  // "ok" is data and the lone 255 240 is reported as a command.
  p.reset();
  const Bytes second = {'o', 'k', 255, 240};
  p.feed(second.data(), second.size(), r);
  EXPECT_EQ(r.events, (std::vector<std::string>{"D:6f6b", "C:fff0"}));
}

TEST(NvtWire, CommandsAndEscaping) {
  using namespace qvnvt_wire;
  // The value is sent in big-endian order: 115200 is 0x0001C200, giving 0, 1, 0xC2, 0.
  EXPECT_EQ(comport_u32(SET_BAUD, 115200), (Bytes{255, 250, 44, 1, 0, 1, 0xC2, 0, 255, 240}));
  // A 0xFF value byte is doubled inside the subnegotiation.
  EXPECT_EQ(comport(SET_OUTPUTS, {0xFF}), (Bytes{255, 250, 44, 51, 255, 255, 255, 240}));
  Bytes out;
  const Bytes data = {0, 255, 1, 255};
  // Every 255 is doubled, so these 4 bytes become 6.
  escape_append(out, data.data(), data.size());
  EXPECT_EQ(out, (Bytes{0, 255, 255, 1, 255, 255}));
}
