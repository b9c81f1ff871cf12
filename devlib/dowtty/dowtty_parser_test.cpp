/*
 * Tests of the download link's byte parser, of banner interpretation and of the wire command
 * builders. Most parser tests feed the same input through a fresh parser split at every possible
 * point, so the result must not depend on chunk boundaries. The Log sink records data runs,
 * 14-byte BUFFER-INFO payloads and banner texts, plus the order of these events. The wire tests
 * check the exact bytes of GET-INFO, SET-POINTER and AYT, including the doubling of 255.
 */
#include "devlib/dowtty/stream_parser.h"
#include "devlib/dowtty/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Everything the parser reported, in order, as text.
struct Log : qvdowtty_stream_parser::sink {
  Bytes bytes;
  std::vector<Bytes> infos;
  std::vector<std::string> banners;
  std::string events; // D = data run, I = info, B = banner
  void data(const uint8_t *b, size_t n) override {
    bytes.insert(bytes.end(), b, b + n);
    events += 'D';
  }
  void buffer_info(const uint8_t p[14]) override {
    infos.emplace_back(p, p + 14);
    events += 'I';
  }
  void banner(const char *t, size_t n) override {
    banners.emplace_back(t, n);
    events += 'B';
  }
};

Bytes bytes(const std::string &s) {
  return Bytes(s.begin(), s.end());
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Feeds `in` cut at `cut` (and whole when cut is 0) into a fresh parser.
Log feed(const Bytes &in, size_t cut, bool telnet = true, bool banner = false) {
  qvdowtty_stream_parser p;
  p.set_telnet(telnet);
  p.set_banner_matching(banner);
  Log log;
  // At cut 0 the first feed gets zero bytes, so feeding an empty chunk must leave the parser
  // unchanged.
  p.feed(in.data(), cut, log);
  p.feed(in.data() + cut, in.size() - cut, log);
  return log;
}

// Six of the 14 bytes are 255, so on the wire the command is 4 + 14 + 6 + 2 = 26 bytes.
const Bytes kInfoPayload = {0x00, 0x00, 0x01, 0xFF, 0x00, 0xFF, 0x00,
                            0x10, 0xFF, 0xFF, 0xFF, 0xFF, 16,   12};
// The command is built as IAC SB 44 160, then the payload with each 255 doubled, then IAC SE.
Bytes infoOnWire() {
  Bytes out{255, 250, 44, 160};
  for (uint8_t b : kInfoPayload) {
    out.push_back(b);
    if (b == 255)
      out.push_back(255);
  }
  out.push_back(255);
  out.push_back(240);
  return out;
}

} // namespace

// With telnet off, every byte is data, including 255 and what would otherwise form commands.
TEST(DowttyParser, PlainBytesWithTelnetOffAreAllData) {
  const Bytes in = {1, 255, 255, 241, 255, 250, 7};
  for (size_t cut = 0; cut <= in.size(); ++cut)
    EXPECT_EQ(feed(in, cut, false).bytes, in);
}

TEST(DowttyParser, TelnetCommandsAndDoubledIac) {
  // a IAC IAC b IAC NOP c IAC AYT IAC SE IAC DO 1 d IAC SB 44 5 x y IAC SE e IAC SB 24 IAC IAC IAC
  // SE f
  const Bytes in = cat({bytes("a"),
                        {255, 255},
                        bytes("b"),
                        {255, 241},
                        bytes("c"),
                        {255, 246, 255, 240, 255, 253, 1},
                        bytes("d"),
                        {255, 250, 44, 5, 'x', 'y', 255, 240},
                        bytes("e"),
                        {255, 250, 24, 255, 255, 255, 240},
                        bytes("f")});
  // Of all the commands only the doubled IAC yields a byte, 255. NOP, AYT, a stray SE, DO 1 and
  // both subnegotiations, option 44 with x y and option 24 holding a doubled IAC, are all dropped.
  const Bytes want = cat({bytes("a"), {255}, bytes("bcdef")});
  for (size_t cut = 0; cut <= in.size(); ++cut)
    EXPECT_EQ(feed(in, cut).bytes, want) << "cut at " << cut;
}

TEST(DowttyParser, BufferInfoSplitAnywhereWithDoubledIac) {
  const Bytes in = cat({bytes("xy"), infoOnWire(), bytes("z")});
  for (size_t cut = 0; cut <= in.size(); ++cut) {
    const Log log = feed(in, cut);
    ASSERT_EQ(log.infos.size(), 1u) << "cut at " << cut;
    EXPECT_EQ(log.infos[0], kInfoPayload);
    EXPECT_EQ(log.bytes, bytes("xyz"));
  }
  // Split into three at every pair of places.
  for (size_t a = 0; a <= in.size(); ++a)
    for (size_t b = a; b <= in.size(); ++b) {
      qvdowtty_stream_parser p;
      p.set_telnet(true);
      Log log;
      p.feed(in.data(), a, log);
      p.feed(in.data() + a, b - a, log);
      p.feed(in.data() + b, in.size() - b, log);
      ASSERT_EQ(log.infos.size(), 1u);
      EXPECT_EQ(log.events.find('I') != std::string::npos, true);
    }
}

// The SE arrives after only 5 of the 14 payload bytes. No info is reported, and "ok" after it is
// still data.
TEST(DowttyParser, TruncatedCommandsNeitherCrashNorLeakBytes) {
  // Cut short BUFFER-INFO: IAC SE after 5 payload bytes, then data.
  const Bytes in = {255, 250, 44, 160, 1, 2, 3, 4, 5, 255, 240, 'o', 'k'};
  for (size_t cut = 0; cut <= in.size(); ++cut) {
    const Log log = feed(in, cut);
    EXPECT_TRUE(log.infos.empty());
    EXPECT_EQ(log.bytes, bytes("ok"));
  }
  // A stream ending inside commands reports nothing more.
  for (const Bytes &tail : {Bytes{255}, Bytes{255, 250}, Bytes{255, 250, 44}, Bytes{255, 251}}) {
    EXPECT_EQ(feed(cat({bytes("ab"), tail}), 1).bytes, bytes("ab"));
  }
}

// Without the reset, "data" would be read as payload of the half subnegotiation still open.
TEST(DowttyParser, ResetForgetsAHalfCommand) {
  qvdowtty_stream_parser p;
  p.set_telnet(true);
  Log log;
  const Bytes half = {255, 250, 44, 160, 1, 2};
  p.feed(half.data(), half.size(), log);
  p.reset();
  const Bytes next = bytes("data");
  p.feed(next.data(), next.size(), log);
  EXPECT_EQ(log.bytes, bytes("data"));
}

// The banner is reported as the text between "<DUD51 " and ">". The bytes on either side join as
// "abcd".
TEST(DowttyParser, BannerIsReportedAndNotDelivered) {
  const Bytes in = bytes("ab<DUD51 H V2.4 0A1B2C3#*RepBuf>cd");
  for (size_t cut = 0; cut <= in.size(); ++cut) {
    const Log log = feed(in, cut, true, true);
    ASSERT_EQ(log.banners.size(), 1u) << cut;
    EXPECT_EQ(log.banners[0], "H V2.4 0A1B2C3#*RepBuf");
    EXPECT_EQ(log.bytes, bytes("abcd"));
  }
  // Without banner matching it is just data.
  EXPECT_EQ(feed(in, 3, true, false).bytes, in);
}

TEST(DowttyParser, BrokenBannerMatchReleasesTheHeldBytesInOrder) {
  for (const std::string s : {"<DUD5x", "<DUD51 X", "<<DUD51 H>", "<D<DUD51 Hi>!", "<DU"}) {
    const Bytes in = bytes(s);
    for (size_t cut = 0; cut <= in.size(); ++cut) {
      const Log log = feed(in, cut, true, true);
      std::string delivered(log.bytes.begin(), log.bytes.end());
      for (const auto &b : log.banners)
        delivered += "[" + b + "]";
      // "<<DUD51 H>": the first "<" is released when the second starts a new match, and the banner
      // is "H". "<D<DUD51 Hi>!" releases "<D", reports "Hi" and delivers "!". "<DU" is still held
      // as a possible start when input ends, so nothing is delivered.
      const std::string want = s == "<<DUD51 H>"      ? "<[H]"
                               : s == "<D<DUD51 Hi>!" ? "<D![Hi]"
                               : s == "<DU"           ? ""
                                                      : s;
      EXPECT_EQ(delivered, want) << s << " cut " << cut;
    }
  }
}

// At 135 bytes with no ">", the held text goes past what a banner may hold. Every byte, "tail"
// included, is delivered as data in order. The cuts fall inside the prefix, the body and near its
// end.
TEST(DowttyParser, BannerOf127BytesWithoutCloseIsDataExactlyAsReceived) {
  std::string s = "<DUD51 H";
  for (int i = 0; i < 127; ++i)
    s += char('a' + i % 26);
  s += "tail";
  const Bytes in = bytes(s);
  for (size_t cut : {size_t(0), size_t(5), size_t(8), size_t(100), size_t(134), in.size()}) {
    const Log log = feed(in, cut, true, true);
    EXPECT_TRUE(log.banners.empty());
    EXPECT_EQ(log.bytes, in) << cut;
  }
}

// The doubled IAC ends the match. The held text is released as data with the 255 undoubled, and
// ">" follows as plain data.
TEST(DowttyParser, TelnetCommandInsideABannerEndsIt) {
  const Bytes in = cat({bytes("<DUD51 Hab"), {255, 255}, bytes("c>")});
  const Log log = feed(in, 0, true, true);
  EXPECT_TRUE(log.banners.empty());
  EXPECT_EQ(log.bytes, cat({bytes("<DUD51 Hab"), {255}, bytes("c>")}));
}

TEST(DowttyBanner, ModeAndMacText) {
  const std::string b = "H V2.4 0A1B2C3#*RepBuf";
  const auto info = qvdowtty_interpret_banner(b.data(), b.size());
  EXPECT_STREQ(info.mode, "RepBuf");
  // The mode is the text after "*". The MAC is formed from the first six hex digits.
  EXPECT_EQ(std::string(info.mac), std::string(QVDOWTTY_MAC_PREFIX) + "0A:1B:2C");

  const std::string none = "H plain";
  const auto plain = qvdowtty_interpret_banner(none.data(), none.size());
  EXPECT_STREQ(plain.mode, "");
  EXPECT_STREQ(plain.mac, "");

  const std::string longMode = "H x*ABCDEFGHIJKLMNOPQRST";
  // The mode field keeps at most 15 characters: "ABCDEFGHIJKLMNO" of the 20 given.
  EXPECT_STREQ(qvdowtty_interpret_banner(longMode.data(), longMode.size()).mode, "ABCDEFGHIJKLMNO");
  // Odd shapes stay inside the fields.
  for (const std::string odd : {"#", "H#", " #", "H 12#", "*", "H*#* 1234567890#*"}) {
    const auto r = qvdowtty_interpret_banner(odd.data(), odd.size());
    EXPECT_LT(std::strlen(r.mac), sizeof r.mac);
    EXPECT_LT(std::strlen(r.mode), sizeof r.mode);
  }
}

// GET-INFO is IAC SB 44 60 IAC SE. SET-POINTER carries the pointer as four big-endian bytes with
// each 255 doubled: 0x000001FF gives 0 0 1 255 255, and 0xFFFFFFFF gives eight 255s.
TEST(DowttyWire, Commands) {
  EXPECT_EQ(qvdowtty_get_info(), (Bytes{255, 250, 44, 60, 255, 240}));
  EXPECT_EQ(qvdowtty_set_pointer(0x000001FF),
            (Bytes{255, 250, 44, 61, 0, 0, 1, 255, 255, 255, 240}));
  EXPECT_EQ(qvdowtty_set_pointer(0xFFFFFFFF),
            (Bytes{255, 250, 44, 61, 255, 255, 255, 255, 255, 255, 255, 255, 255, 240}));
  EXPECT_EQ(qvdowtty_set_pointer(0x01020304), (Bytes{255, 250, 44, 61, 1, 2, 3, 4, 255, 240}));
  EXPECT_EQ(qvdowtty_ayt(), (Bytes{255, 246}));
}
