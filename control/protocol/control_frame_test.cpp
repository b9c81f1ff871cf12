/*
 * Checks the CRC, the message and frame layouts, the size limits, DecodeMessage's refusals and the
 * code table with its login rule. A message is a 12-byte little-endian header (code, param, data
 * length) followed by the data. A frame wraps the message in a 4-byte header that starts with 0x23
 * and carries the message length in bytes 1 and 2, then appends a 2-byte CRC of everything before
 * it, low byte first.
 */
#include "control/protocol/control_codes.h"
#include "control/protocol/control_crc.h"
#include "control/protocol/control_frame.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace control;

namespace {

// Views the characters of s as bytes with no terminator, so "123456789" is nine bytes.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

} // namespace

TEST(ControlCrc, CheckValueAndContinuation) {
  EXPECT_EQ(CalcCrc(0, Bytes("123456789")), 0x31C3);
  EXPECT_EQ(CalcCrc(0, {}), 0);
  // Feeding the CRC of "1234" back in as the seed for "56789" gives the same value as one pass, so
  // a CRC can be computed over a buffer in pieces.
  EXPECT_EQ(CalcCrc(CalcCrc(0, Bytes("1234")), Bytes("56789")), 0x31C3);
}

TEST(ControlFrame, EmptyMessageIsTwelveBytesInEighteenByteFrame) {
  const auto message = BuildMessage(ccGetChannel, 5, {});
  ASSERT_TRUE(message);
  // Code 8 and param 5 fill the first two fields, the length field is 0, and no data follows.
  EXPECT_EQ(*message, (std::vector<uint8_t>{8, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));

  const auto frame = BuildFrame(*message);
  ASSERT_TRUE(frame);
  // 18 bytes are the 12 message bytes, 4 header bytes and 2 CRC bytes.
  ASSERT_EQ(frame->size(), 18u);
  EXPECT_EQ((*frame)[0], 0x23);
  EXPECT_EQ((*frame)[1], 12);
  EXPECT_EQ((*frame)[2], 0);
  EXPECT_EQ((*frame)[3], 0);
  // The CRC covers the frame header and the message, bytes 0 to 15.
  const uint16_t crc = CalcCrc(0, std::span(*frame).first(16));
  EXPECT_EQ((*frame)[16], crc & 0xFF);
  EXPECT_EQ((*frame)[17], crc >> 8);
}

TEST(ControlFrame, HeaderFieldsAreLittleEndianAndSigned) {
  const uint8_t data[] = {0xAA, 0xBB, 0xCC};
  const auto message = BuildMessage(0x01020304, -1, data);
  ASSERT_TRUE(message);
  // Code 0x01020304 is written low byte first as 4 3 2 1, param -1 as four 0xFF bytes, and the
  // length field holds 3.
  EXPECT_EQ(*message, (std::vector<uint8_t>{4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0xAA,
                                            0xBB, 0xCC}));
  const auto decoded = DecodeMessage(*message);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Code, 0x01020304);
  EXPECT_EQ(decoded->Param, -1);
  EXPECT_EQ(std::vector<uint8_t>(decoded->Data.begin(), decoded->Data.end()),
            (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
}

TEST(ControlFrame, SizeLimits) {
  const std::vector<uint8_t> fits(kMaxDataSize, 0x55), tooMuch(kMaxDataSize + 1, 0x55);
  const auto longest = BuildMessage(ccLog, 0, fits);
  ASSERT_TRUE(longest);
  // kMaxDataSize data bytes plus the 12-byte header make 1022, so the largest data is 1010 bytes,
  // framed in 1028.
  EXPECT_EQ(longest->size(), 1022u);
  const auto frame = BuildFrame(*longest);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 1028u);
  EXPECT_EQ((*frame)[1] | (*frame)[2] << 8, 1022);

  // One data byte more, or a message one byte over kMaxMessageSize, is refused.
  EXPECT_FALSE(BuildMessage(ccLog, 0, tooMuch));
  EXPECT_FALSE(BuildFrame(std::vector<uint8_t>(kMaxMessageSize + 1)));
}

TEST(ControlFrame, DecodeMessageRefusesInconsistentLength) {
  struct Case {
    const char *what;
    std::vector<uint8_t> message;
  } cases[] = {
      {"shorter than header", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"negative Length", {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"Length beyond data", {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1}},
      {"Length short of data", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"huge Length", {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1}},
  };
  // Each case is either too short for the 12-byte header or has a Length field (bytes 8 to 11)
  // that disagrees with the bytes that follow.
  for (const auto &c : cases)
    EXPECT_FALSE(DecodeMessage(c.message)) << c.what;
}

TEST(ControlCodes, ValuesNamesAndLoginRule) {
  EXPECT_EQ(ccLog, 0);
  EXPECT_EQ(ccChannelStatus, 7);
  EXPECT_EQ(ccHello, 16);
  EXPECT_EQ(ccAuthorize, 21);
  EXPECT_EQ(ccDataFilePath, 28);
  EXPECT_EQ(ssLoggedIn, 4);
  // Kinds 0 and 1 have names of their own, and kind 2 gets "Unknown".
  EXPECT_STREQ(ServerKindName(0), "Standalone Orlix");
  EXPECT_STREQ(ServerKindName(1), "Service Orlix");
  EXPECT_STREQ(ServerKindName(2), "Unknown");

  // These codes are refused before login, while the second list, 99 included, is not.
  for (int32_t code : {ccActivate, ccDeactivate, ccSetChannel, ccAddChannel, ccRemoveChannel,
                       ccSaveSettings, ccSetChannels, ccDownloadNow, ccDisconnect})
    EXPECT_TRUE(NeedsLogin(code)) << code;
  for (int32_t code :
       std::initializer_list<int32_t>{ccGetChannel, ccChannelList, ccRequestStatus, ccAuthorize,
                                      ccCountActive, ccDataFilePath, 99})
    EXPECT_FALSE(NeedsLogin(code)) << code;
}
