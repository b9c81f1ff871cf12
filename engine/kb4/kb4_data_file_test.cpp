/*
 * Tests header parsing and the file ID rules on hand-built headers, without any enciphered stream.
 */
#include "engine/kb4/kb4_data_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds the 46 header bytes: the magic, the device ID zero-padded to 20 bytes and the file ID
// zero-padded to 18. Callers keep device within 20 bytes and id within 18.
std::string header(std::string_view magic, std::string_view device, std::string_view id) {
  std::string h(magic);
  h += std::string(device) + std::string(20 - device.size(), '\0');
  h += std::string(id) + std::string(18 - id.size(), '\0');
  return h;
}

TEST(Kb4DataFile, ParsesHeaderFieldsUpToTheirFirstZero) {
  // The trailing "tail" checks that bytes after the 46th are ignored.
  auto h = ParseKb4Header(header("<QvxKB4>", "KB4-OFFICE", "240131_235959_0042") + "tail");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->deviceId, "KB4-OFFICE");
  EXPECT_EQ(h->fileId, "240131_235959_0042");
}

TEST(Kb4DataFile, DeviceIdOfFullWidthHasNoTerminator) {
  // Twenty characters leave no zero byte, so the parse must stop at the field width rather than
  // run on into the file ID.
  auto h = ParseKb4Header(header("<QvxKB4>", "ABCDEFGHIJKLMNOPQRST", "240131_235959_0042"));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->deviceId, "ABCDEFGHIJKLMNOPQRST");
}

TEST(Kb4DataFile, RejectsOtherMagicAndShortHeaders) {
  EXPECT_FALSE(ParseKb4Header(header("<QvxKB2>", "X", "240131_235959_0042")));
  std::string good = header("<QvxKB4>", "X", "240131_235959_0042");
  // Forty-five bytes are one short of the header, so even a correct magic is refused.
  EXPECT_FALSE(ParseKb4Header(good.substr(0, 45)));
  EXPECT_FALSE(ParseKb4Header(""));
}

TEST(Kb4DataFile, FileIdForm) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The cases cover lengths 17 and 19, a wrong separator, a letter, a path-like string of the
  // right length, a misplaced separator, the empty string and an embedded zero byte; the explicit
  // length 18 keeps that zero byte inside the string.
  const Case cases[] = {
      {"240131_235959_0042", true},
      {"000000_000000_0000", true},
      {"240131_235959_004", false},
      {"240131_235959_00420", false},
      {"240131-235959_0042", false},
      {"240131_235959_00a2", false},
      {"../../etc/passwd__", false},
      {"24013_1235959_0042", false},
      {"", false},
      {std::string("240131_235959_00\0"
                   "2",
                   18),
       false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(IsValidKb4FileId(c.id), c.valid) << c.id;
}

TEST(Kb4DataFile, FileNumberIsTheLastFourDigits) {
  EXPECT_EQ(Kb4FileNumber("240131_235959_0042"), 42);
  EXPECT_EQ(Kb4FileNumber("240131_235959_9999"), 9999);
  EXPECT_EQ(Kb4FileNumber("240131_235959_0000"), 0);
}

} // namespace
