/*
 * Checks the mode table's two mappings: upload-frequency items 1 to 10 against their interval
 * codes in both directions, and each mode item through ApplyMode and back through ModeOfConfig.
 */
#include "config/window/mode_table.h"

#include <gtest/gtest.h>

using namespace config;

TEST(ModeTable, FrequencyItemsStandForTheUploadIntervalCodes) {
  const int32_t codes[] = {23, 46, 68, 136, 273, 536, 819, 1637, 3274, 6549};
  for (int item = 1; item <= 10; ++item) {
    EXPECT_EQ(CodeOfFrequency(item), codes[item - 1]) << item;
    EXPECT_EQ(FrequencyOfCode(codes[item - 1]), item) << item;
  }
  EXPECT_EQ(CodeOfFrequency(0), -1);
  EXPECT_EQ(CodeOfFrequency(11), -1);
  // Codes between or beyond the listed ones, such as 24 next to 23, give item 0, not a nearest
  // item.
  for (int32_t unknown : {-1, 0, 20, 24, 6550})
    EXPECT_EQ(FrequencyOfCode(unknown), 0) << unknown;
}

TEST(ModeTable, EachModeReadsBackAsItself) {
  // Starts at 1, because item 0 is no mode to read back; it is checked separately below.
  for (int item = 1; item < kModeCount; ++item) {
    qvxapi::TTcpsConfig c;
    ApplyMode(item, "10.0.0.1", 2001, c);
    EXPECT_EQ(ModeOfConfig(c), item) << item;
    EXPECT_EQ(c.ServerPort, ModeHasServer(item) ? 2001 : -1) << item;
    EXPECT_EQ(c.ServerIp, ModeHasServer(item) ? "10.0.0.1" : "0.0.0.0") << item;
  }
  qvxapi::TTcpsConfig untouched;
  ApplyMode(0, "10.0.0.1", 2001, untouched);
  EXPECT_EQ(untouched.FlashBuffer, -1);
  EXPECT_TRUE(untouched.ServerIp.empty());
}
