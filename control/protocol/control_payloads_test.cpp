/*
 * Pins the byte layouts of the index list, authorize request and reply, count and text, along with
 * their round trips and refusals. It also checks that the largest lists and texts still fit one
 * message.
 */
#include "control/protocol/control_codes.h"
#include "control/protocol/control_frame.h"
#include "control/protocol/control_payloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace control;

TEST(ControlIndexList, LayoutAndRoundTrip) {
  const TChannelIndexList list = {0, 5, -1, 0x01020304};
  const auto data = EncodeIndexList(list);
  // The count 4 comes first, then each index in four little-endian bytes: -1 is FF FF FF FF and
  // 0x01020304 is 4 3 2 1.
  EXPECT_EQ(data, (std::vector<uint8_t>{4, 0, 0,    0,    0,    0,    0, 0, 5, 0,
                                        0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1}));
  EXPECT_EQ(DecodeIndexList(data), list);
  // An empty list encodes as a lone zero count and decodes back to empty.
  EXPECT_EQ(DecodeIndexList(EncodeIndexList({})), TChannelIndexList{});
}

TEST(ControlIndexList, CountThatDoesNotFitIsRefused) {
  struct Case {
    const char *what;
    std::vector<uint8_t> data;
  } cases[] = {
      {"no count", {}},
      {"partial count", {1, 0, 0}},
      {"count 1 without index", {1, 0, 0, 0}},
      {"count 2, one index", {2, 0, 0, 0, 7, 0, 0, 0}},
      {"count 0 with an index", {0, 0, 0, 0, 7, 0, 0, 0}},
      {"partial index", {1, 0, 0, 0, 7, 0, 0}},
      {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"huge count", {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0}},
  };
  // The huge count 0x7FFFFFFF followed by one index must be refused like the rest.
  for (const auto &c : cases)
    EXPECT_FALSE(DecodeIndexList(c.data)) << c.what;
}

TEST(ControlIndexList, LimitsMatchTheMessageSize) {
  // 251 indices take 4 + 1004 = 1008 data bytes, within the 1010 a message allows; 252 take 1012
  // and the message is refused.
  EXPECT_TRUE(BuildMessage(ccActivate, 0, EncodeIndexList(TChannelIndexList(kMaxIndexListCount))));
  EXPECT_FALSE(
      BuildMessage(ccActivate, 0, EncodeIndexList(TChannelIndexList(kMaxIndexListCount + 1))));
  // ccSetChannels puts a 688-byte record in front of the list.
  EXPECT_LE(688 + 4 + 4 * kMaxSetChannelsCount, kMaxDataSize);
  // 79 indices make 688 + 4 + 316 = 1008 bytes; 80 make 1012.
  EXPECT_GT(688 + 4 + 4 * (kMaxSetChannelsCount + 1), kMaxDataSize);
}

TEST(ControlAuthorize, RequestAndReply) {
  const std::string response = "abcdEFGH0123";
  const auto request = EncodeAuthorizeRequest(response);
  EXPECT_EQ(request.size(), 12u);
  EXPECT_EQ(DecodeAuthorizeRequest(request), response);
  // Eleven bytes are too short, while a thirteenth byte is ignored.
  EXPECT_FALSE(DecodeAuthorizeRequest(std::span(request).first(11)));
  auto longer = request;
  longer.push_back(0);
  EXPECT_EQ(DecodeAuthorizeRequest(longer), response);
  // A shorter response is padded with zeros to the full 12 bytes.
  EXPECT_EQ(EncodeAuthorizeRequest("abc"),
            (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  const TAuthorizeReply reply{arOtherLoggedIn, ssReadOnly};
  // The reply is the result and then the state, one byte each; both values here are 2.
  EXPECT_EQ(EncodeAuthorizeReply(reply), (std::vector<uint8_t>{2, 2}));
  EXPECT_EQ(DecodeAuthorizeReply(std::vector<uint8_t>{0, 4}),
            (TAuthorizeReply{arLoggedIn, ssLoggedIn}));
  EXPECT_FALSE(DecodeAuthorizeReply(std::vector<uint8_t>{0}));
  EXPECT_FALSE(DecodeAuthorizeReply(std::vector<uint8_t>{0, 4, 0}));
}

TEST(ControlCount, FourBytesExactly) {
  // 258 is 0x0102, written low byte first.
  EXPECT_EQ(EncodeCount(258), (std::vector<uint8_t>{2, 1, 0, 0}));
  EXPECT_EQ(DecodeCount(EncodeCount(-7)), -7);
  // Three or five bytes are refused, because the count must be exactly four bytes.
  EXPECT_FALSE(DecodeCount(std::vector<uint8_t>{1, 0, 0}));
  EXPECT_FALSE(DecodeCount(std::vector<uint8_t>{1, 0, 0, 0, 0}));
}

TEST(ControlText, TerminatedAndCutToFitOneMessage) {
  EXPECT_EQ(EncodeText("ok"), (std::vector<uint8_t>{'o', 'k', 0}));
  EXPECT_EQ(EncodeText(""), (std::vector<uint8_t>{0}));

  const auto longest = EncodeText(std::string(5000, 'L'));
  // 5000 characters are cut to kMaxTextSize plus the terminator, 1010 bytes, which is the most
  // data one message carries, so BuildMessage still accepts it.
  EXPECT_EQ(longest.size(), kMaxTextSize + 1);
  EXPECT_EQ(longest.back(), 0);
  EXPECT_TRUE(BuildMessage(ccLog, 0, longest));

  EXPECT_EQ(DecodeText(std::vector<uint8_t>{'a', 'b', 0, 'c'}), "ab");
  EXPECT_EQ(DecodeText(std::vector<uint8_t>{'a', 'b'}), "ab"); // no terminator: stops at the end
  EXPECT_EQ(DecodeText({}), "");
}
