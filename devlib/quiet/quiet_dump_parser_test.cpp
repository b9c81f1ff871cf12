/*
 * Tests for the dump parser. parseInPieces feeds a dump in fixed-size pieces and returns finish's
 * mark result, so tests can vary the split freely. Records start cleared, which gives every field
 * a known value to compare against.
 */
#include "devlib/quiet/quiet_dump_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const std::string kDump = "DUD51=2.1 MAC=00:20:4A:00:00:01;I192.168.1.42;J10001;&B9600;&D8;"
                          "%K0:k0;%K1:k1;%K2:k2;%K3:k3;*C12;S0.0.0.0\r\n";

qvquiet_config cleared() {
  qvquiet_config rec;
  qvquiet_conf_clr(&rec);
  return rec;
}

// The last piece is shorter when the dump length is not a multiple of piece; min keeps the feed
// inside the string.
bool parseInPieces(const std::string &dump, size_t piece, qvquiet_config *rec) {
  qvquiet_dump_parser parser(rec);
  for (size_t at = 0; at < dump.size(); at += piece)
    parser.feed(dump.data() + at, std::min(piece, dump.size() - at));
  return parser.finish();
}

void expectFullRecord(const qvquiet_config &rec) {
  EXPECT_STREQ(rec.mac, "00:20:4A:00:00:01");
  EXPECT_STREQ(rec.I, "192.168.1.42");
  EXPECT_EQ(rec.J, 10001);
  EXPECT_EQ(rec.amp_B, 9600);
  EXPECT_EQ(rec.amp_D, 8);
  EXPECT_STREQ(rec.pct_K0, "k0");
  EXPECT_STREQ(rec.pct_K3, "k3");
  EXPECT_EQ(rec.star_C, 12);
  EXPECT_STREQ(rec.S, "0.0.0.0"); // the line end is not part of the last item
}

} // namespace

TEST(QuietDumpParser, ReadsAWholeDump) {
  qvquiet_config rec = cleared();
  EXPECT_TRUE(parseInPieces(kDump, kDump.size(), &rec));
  expectFullRecord(rec);
  EXPECT_EQ(rec.P, -1); // not in the dump: kept
}

TEST(QuietDumpParser, EverySplitGivesTheSameRecord) {
  qvquiet_config whole = cleared();
  ASSERT_TRUE(parseInPieces(kDump, kDump.size(), &whole));
  // Cuts from 0 through the full size include an empty feed at either end; memcmp compares the
  // entire record against the one-piece parse.
  for (size_t cut = 0; cut <= kDump.size(); ++cut) {
    qvquiet_config rec = cleared();
    qvquiet_dump_parser parser(&rec);
    parser.feed(kDump.data(), cut);
    parser.feed(kDump.data() + cut, kDump.size() - cut);
    ASSERT_TRUE(parser.finish()) << cut;
    ASSERT_EQ(std::memcmp(&rec, &whole, sizeof rec), 0) << cut;
  }
  qvquiet_config bytewise = cleared();
  ASSERT_TRUE(parseInPieces(kDump, 1, &bytewise));
  EXPECT_EQ(std::memcmp(&bytewise, &whole, sizeof whole), 0);
}

TEST(QuietDumpParser, TheLastTwoCharactersAreDroppedWhateverTheyAre) {
  qvquiet_config rec = cleared();
  // There is no line end, so the final "45" of the last item is the held-back pair and is lost:
  // 12345 becomes 123.
  EXPECT_TRUE(parseInPieces("DUD51=x=m;J12345", 3, &rec));
  EXPECT_EQ(rec.J, 123);
}

TEST(QuietDumpParser, FirstItemWithoutTheMarkFails) {
  for (const std::string dump :
       {"", "\r\n", "x", "DUD51;J1\r\n", "DUD5=1;J1\r\n", "J1;DUD51=1\r\n"}) {
    qvquiet_config rec = cleared();
    EXPECT_FALSE(parseInPieces(dump, 4, &rec)) << dump;
  }
}

TEST(QuietDumpParser, MacFollowsTheFirstEqualsSignFromTheSeventhCharacter) {
  struct Case {
    const char *dump;
    const char *mac;
  };
  // "DUD51==ab" finds the '=' at index 6. Without any '=' from index 6 on, or with nothing after
  // the mark, mac keeps "old". A 22-character value is cut to the 17 characters mac can hold.
  const Case cases[] = {
      {"DUD51=2.1 MAC=00:11:22:33:44:55;\r\n", "00:11:22:33:44:55"},
      {"DUD51==ab;\r\n", "ab"},
      {"xDUD51=ab;\r\n", "ab"}, // the mark's own "=" sits at the seventh character
      {"DUD51=no equals;\r\n", "old"},
      {"DUD51=;\r\n", "old"},
      {"DUD51=v=0123456789ABCDEFGHIJKL;\r\n", "0123456789ABCDEFG"}, // cut to the field
  };
  for (const Case &c : cases) {
    qvquiet_config rec = cleared();
    std::strcpy(rec.mac, "old");
    EXPECT_TRUE(parseInPieces(c.dump, 5, &rec)) << c.dump;
    EXPECT_STREQ(rec.mac, c.mac) << c.dump;
  }
}

TEST(QuietDumpParser, OverlongItemsAreCutAndTheRestStillParsed) {
  const std::string longText(500, 'n');
  // Items longer than 107 characters are cut, but their ';' still ends them. mac gets 17 'm', N
  // gets 15 'n', and the J item keeps 106 sevens, which saturate to INT32_MAX. &C2 afterwards is
  // still stored.
  const std::string dump = "DUD51=1=" + std::string(300, 'm') + ";N" + longText + ";J" +
                           std::string(200, '7') + ";&C2\r\n";
  qvquiet_config rec = cleared();
  EXPECT_TRUE(parseInPieces(dump, 7, &rec));
  EXPECT_EQ(std::string(rec.mac), std::string(sizeof rec.mac - 1, 'm'));
  EXPECT_EQ(std::string(rec.N), std::string(sizeof rec.N - 1, 'n'));
  EXPECT_EQ(rec.J, INT32_MAX);
  EXPECT_EQ(rec.amp_C, 2);
}

TEST(QuietDumpParser, GarbageItemsAreIgnored) {
  // "%K9:x" and "%K1x" touch no %K field; the item starting with a NUL and the high-byte item are
  // unknown keys, while the later J7 sets J.
  std::string dump = "DUD51=1=m;;;=;\x01\x02;Z9;&;#;%K9:x;%K1x;";
  dump += std::string("\0J5", 3);
  dump += ";J7;\xff\xfe;\r\n";
  qvquiet_config rec = cleared();
  EXPECT_TRUE(parseInPieces(dump, 2, &rec));
  EXPECT_EQ(rec.J, 7);
  EXPECT_STREQ(rec.pct_K0, "");
  EXPECT_STREQ(rec.pct_K1, "");
}

TEST(QuietDumpParser, FieldsTheDumpLeavesOutKeepTheirValues) {
  qvquiet_config rec = cleared();
  rec.amp_B = 19200;
  std::strcpy(rec.pct_K0, "keep");
  // Only K2 and the higher K3 take "new"; K0 and amp_B are not mentioned, so they keep their
  // earlier values.
  EXPECT_TRUE(parseInPieces("DUD51=1=m;%K2:new\r\n", 3, &rec));
  EXPECT_EQ(rec.amp_B, 19200);
  EXPECT_STREQ(rec.pct_K0, "keep");
  EXPECT_STREQ(rec.pct_K2, "new");
  EXPECT_STREQ(rec.pct_K3, "new");
}

TEST(QuietDumpParser, FeedsAfterFinishAreIgnored) {
  qvquiet_config rec = cleared();
  qvquiet_dump_parser parser(&rec);
  // J1 is still held as the current item after the feed and is stored by finish. The second finish
  // only returns the mark again, and the feed between the two finish calls is ignored, so J stays
  // 1.
  parser.feed("DUD51=1=m;J1\r\n", 14);
  EXPECT_TRUE(parser.finish());
  parser.feed(";J2;J3\r\n", 8);
  EXPECT_TRUE(parser.finish());
  EXPECT_EQ(rec.J, 1);
}
