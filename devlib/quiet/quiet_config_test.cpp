/*
 * Unit tests for the configuration record helpers. Each test starts from a record cleared to its
 * unset markers and then checks command formatting, storage of dump items by key, cutting of
 * texts, the %K cascade and the atoi-like integer reader. The helpers wrap the C-style calls so
 * that results can be compared as std::string values.
 */
#include "devlib/quiet/quiet_config.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Returns the cleared record by value, so each test owns an independent copy; the return code of
// the clear is not checked.
qvquiet_config cleared() {
  qvquiet_config rec;
  qvquiet_conf_clr(&rec);
  return rec;
}

// The string is built from the returned length, not from a terminator, so an unset field or an
// out-of-range kind gives "" without reading out.
std::string command(const qvquiet_config &rec, int kind) {
  char out[QVQUIET_COMMAND_MAX];
  const size_t n = qvquiet_format_command(rec, kind, out);
  return std::string(out, n);
}

void store(qvquiet_config *rec, const std::string &item) {
  qvquiet_store_item(rec, item.data(), item.size());
}

} // namespace

// Goes through all 53 kinds, then spot-checks the marker of each field type: -1 for 32-bit, 255
// for 8-bit, and empty text, including mac.
TEST(QuietConfig, ClearedRecordHasEveryFieldUnset) {
  const qvquiet_config rec = cleared();
  EXPECT_FALSE(qvquiet_config_has_set_field(rec));
  for (int kind = 0; kind < QVQUIET_PARAM_KINDS; ++kind)
    EXPECT_EQ(command(rec, kind), "") << kind;
  EXPECT_EQ(rec.J, -1);
  EXPECT_EQ(rec.amp_F, 255);
  EXPECT_STREQ(rec.I, "");
  EXPECT_STREQ(rec.mac, "");
}

// mac is left out of the set-field check, so a record that only learned the MAC from a dump still
// counts as having nothing to write.
TEST(QuietConfig, MacAloneDoesNotCountAsASetField) {
  qvquiet_config rec = cleared();
  std::strcpy(rec.mac, "00:20:4A:00:00:01");
  EXPECT_FALSE(qvquiet_config_has_set_field(rec));
}

TEST(QuietConfig, CommandsOfEachFieldType) {
  qvquiet_config rec = cleared();
  std::strcpy(rec.I, "10.0.0.7");
  rec.J = 10001;
  rec.amp_F = 1;
  // 200 stored in a uint8_t and printed signed is 200 - 256 = -56, which gives "&P-56\r".
  rec.amp_P = 200; // 8-bit values print as signed
  std::strcpy(rec.pct_K2, "C1E3A5B7");
  // Zero is a set value, distinct from the -1 marker, so kind 52 must still emit "P0\r".
  rec.P = 0;
  std::memset(rec.Y, 'y', sizeof rec.Y); // no terminator: stops at the field's end

  EXPECT_EQ(command(rec, 0), "I10.0.0.7\r");
  EXPECT_EQ(command(rec, 1), "J10001\r");
  EXPECT_EQ(command(rec, 46), "&F1\r");
  EXPECT_EQ(command(rec, 16), "&P-56\r");
  EXPECT_EQ(command(rec, 26), "%K2:C1E3A5B7\r");
  EXPECT_EQ(command(rec, 52), "P0\r");
  EXPECT_EQ(command(rec, 7), "Yyyyyyyyy\r");
  // -1 and QVQUIET_PARAM_KINDS lie just outside the valid range 0..52.
  EXPECT_EQ(command(rec, -1), "");
  EXPECT_EQ(command(rec, QVQUIET_PARAM_KINDS), "");
  EXPECT_TRUE(qvquiet_config_has_set_field(rec));
}

TEST(QuietConfig, TextsWithControlCharactersAreNotClean) {
  qvquiet_config rec = cleared();
  std::strcpy(rec.N, "name");
  EXPECT_TRUE(qvquiet_config_texts_clean(rec));
  // "a\rJ1" is a value that, sent as is, would end the N command early and add a J1 command;
  // star_Y then checks LF in a field at the record's other end.
  std::strcpy(rec.N, "a\rJ1");
  EXPECT_FALSE(qvquiet_config_texts_clean(rec));
  std::strcpy(rec.N, "ok");
  std::strcpy(rec.star_Y, "x\n");
  EXPECT_FALSE(qvquiet_config_texts_clean(rec));
}

TEST(QuietConfig, ItemsAreStoredByTheirKey) {
  qvquiet_config rec = cleared();
  store(&rec, "I192.168.1.42");
  store(&rec, "J10001");
  store(&rec, "&B115200");
  store(&rec, "&D8");
  store(&rec, "#Z-7");
  // A hash_Z value of -7 shows that the sign is kept.
  store(&rec, "*Cabc"); // not a number: 0
  store(&rec, "%A3");
  store(&rec, "%S1");
  // Here 300 % 256 = 44.
  store(&rec, "*L300"); // 8-bit: kept modulo 256
  store(&rec, "P273");
  EXPECT_STREQ(rec.I, "192.168.1.42");
  EXPECT_EQ(rec.J, 10001);
  EXPECT_EQ(rec.amp_B, 115200);
  EXPECT_EQ(rec.amp_D, 8);
  EXPECT_EQ(rec.hash_Z, -7);
  EXPECT_EQ(rec.star_C, 0);
  EXPECT_EQ(rec.pct_A, 3);
  EXPECT_EQ(rec.pct_S, 1);
  EXPECT_EQ(rec.star_L, 300 % 256);
  EXPECT_EQ(rec.P, 273);
}

// Each item is malformed or unknown to the store: empty, an unknown key letter, a letter that does
// not follow that mark, %K index 4 outside 0..3, %K0 without its colon, a bare mark, digits only,
// and the first-item form. memcmp over the whole struct proves that no byte changed.
TEST(QuietConfig, UnknownAndEmptyItemsChangeNothing) {
  const qvquiet_config before = cleared();
  qvquiet_config rec = before;
  for (const char *item : {"", "Q1", "Z5", "&Z1", "#E1", "*Q1", "%Q1", "%K4:x", "%K0x", "%K", "&",
                           "1234", "=x", "DUD51=1"})
    store(&rec, item);
  EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
}

TEST(QuietConfig, TextsAreCutToTheirField) {
  qvquiet_config rec = cleared();
  store(&rec, "Y" + std::string(50, 'y'));
  store(&rec, "I" + std::string(50, '1'));
  EXPECT_EQ(std::string(rec.Y), std::string(sizeof rec.Y - 1, 'y'));
  EXPECT_EQ(std::string(rec.I), std::string(sizeof rec.I - 1, '1'));
}

// A %K item fills its own field and every higher one.
TEST(QuietConfig, KeyItemsFillTheHigherKeys) {
  struct Case {
    const char *item;
    const char *k0, *k1, *k2, *k3;
  };
  // Each row gives the fields after one item on a cleared record: the item's own index and every
  // higher one get its text, and the lower ones stay empty.
  const Case cases[] = {
      {"%K0:aa", "aa", "aa", "aa", "aa"},
      {"%K1:bb", "", "bb", "bb", "bb"},
      {"%K2:cc", "", "", "cc", "cc"},
      {"%K3:dd", "", "", "", "dd"},
  };
  for (const Case &c : cases) {
    qvquiet_config rec = cleared();
    store(&rec, c.item);
    EXPECT_STREQ(rec.pct_K0, c.k0) << c.item;
    EXPECT_STREQ(rec.pct_K1, c.k1) << c.item;
    EXPECT_STREQ(rec.pct_K2, c.k2) << c.item;
    EXPECT_STREQ(rec.pct_K3, c.k3) << c.item;
  }
  // Storing in ascending order lets each later item overwrite only its own field and the ones
  // above it, so each field ends with its own text; the reverse order would leave all four as
  // "k0".
  qvquiet_config rec = cleared();
  for (const char *item : {"%K0:k0", "%K1:k1", "%K2:k2", "%K3:k3"})
    store(&rec, item);
  EXPECT_STREQ(rec.pct_K0, "k0");
  EXPECT_STREQ(rec.pct_K1, "k1");
  EXPECT_STREQ(rec.pct_K2, "k2");
  EXPECT_STREQ(rec.pct_K3, "k3");
}

TEST(QuietConfig, IntegersReadAsTheCLibraryDoes) {
  struct Case {
    const char *text;
    int32_t value;
  };
  // The cases cover leading blanks, digits stopping at the first non-digit, a plus sign, inputs
  // with no digits (which give 0), and saturation on overflow in both directions.
  const Case cases[] = {{"42", 42},
                        {"  -17x", -17},
                        {"+8", 8},
                        {"", 0},
                        {"abc", 0},
                        {"-", 0},
                        {"2147483647", INT32_MAX},
                        {"99999999999999999999", INT32_MAX},
                        {"-2147483648", INT32_MIN},
                        {"-99999999999999999999", INT32_MIN}};
  for (const Case &c : cases)
    EXPECT_EQ(qvquiet_parse_int(c.text, std::strlen(c.text)), c.value) << c.text;
  // Only "12" is inside the length, even though digits follow it.
  EXPECT_EQ(qvquiet_parse_int("12345", 2), 12); // never reads past the length
}
