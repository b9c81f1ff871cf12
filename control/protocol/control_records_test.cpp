/*
 * Checks the byte offsets of the greeting, record, status, list entry and add-channel request
 * against hand-computed positions, and that DecodeImage takes only exact sizes. It also checks
 * that texts read through Get stay bounded when terminators are overwritten, and covers the
 * ccSetChannels record-plus-list payload with its limits and refusals.
 */
#include "control/protocol/control_codes.h"
#include "control/protocol/control_frame.h"
#include "control/protocol/control_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace control;

namespace {

const std::string kToken = "AQMAq83vEjRW";

// A record with several text fields set and a nonzero port and status, so that offsets inside the
// images below can be checked.
TChannelRecord SampleRecord() {
  auto r = ZeroImage<TChannelRecord>();
  r.Complete = 1;
  r.Name.Set("north");
  r.IP.Set("10.0.0.7");
  r.Port = 9100;
  r.Pswd.Set("9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6");
  r.PswdMark = 1;
  r.MAC.Set("00:11:22:33:44:55");
  r.Status = {1, 2, 3, 4};
  return r;
}

} // namespace

TEST(ControlServerHello, LayoutAndRoundTrip) {
  const auto data = EncodeImage(MakeServerHello(3, kToken, "/srv/in", "/srv/out"));
  ASSERT_EQ(data.size(), 320u);
  // The channel count 3 is the low byte at offset 0 and the challenge fills 4 to 15. The
  // directories start at 16 and 167, each ending in its terminator, and the reserved bytes 318 and
  // 319 are zero.
  EXPECT_EQ(data[0], 3);
  EXPECT_EQ(std::string(data.begin() + 4, data.begin() + 16), "AQMAq83vEjRW");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&data[16])), "/srv/in");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&data[167])), "/srv/out");
  EXPECT_EQ(data[318], 0);
  EXPECT_EQ(data[319], 0);

  const auto back = DecodeImage<TServerHello>(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ChannelCount, 3);
  EXPECT_EQ(ChallengeOf(*back), kToken);
  EXPECT_EQ(back->SrcDir.Get(), "/srv/in");
  EXPECT_EQ(back->DestDir.Get(), "/srv/out");
}

TEST(ControlServerHello, DirectoriesAreCutTo150AndReadBounded) {
  auto data = EncodeImage(MakeServerHello(0, kToken, std::string(200, 's'), std::string(150, 'd')));
  // The 200-character source is cut to 150, so its terminator lands at 16 + 150 = 166; the
  // 150-character destination ends at 167 + 150 = 317.
  EXPECT_EQ(data[166], 0);
  EXPECT_EQ(data[317], 0);
  // A peer that fills the terminator bytes cannot make a reader run on.
  data[166] = 'x';
  data[317] = 'y';
  const auto back = DecodeImage<TServerHello>(data);
  ASSERT_TRUE(back);
  // Get stops after 150 characters even when the field holds no terminator.
  EXPECT_EQ(back->SrcDir.Get(), std::string(150, 's'));
  EXPECT_EQ(back->DestDir.Get(), std::string(150, 'd'));
}

TEST(ControlRecords, WrongSizesAreRefused) {
  // One byte short or one byte over is refused, and 712, the size of a list entry, is not a
  // record.
  for (size_t n : {0u, 319u, 321u})
    EXPECT_FALSE(DecodeImage<TServerHello>(std::vector<uint8_t>(n))) << n;
  for (size_t n : {0u, 687u, 689u, 712u})
    EXPECT_FALSE(DecodeImage<TChannelRecord>(std::vector<uint8_t>(n))) << n;
  for (size_t n : {0u, 15u, 17u})
    EXPECT_FALSE(DecodeImage<TChannelStatus>(std::vector<uint8_t>(n))) << n;
  for (size_t n : {688u, 711u, 713u})
    EXPECT_FALSE(DecodeImage<TChannelListEntry>(std::vector<uint8_t>(n))) << n;
  for (size_t n : {688u, 695u, 697u})
    EXPECT_FALSE(DecodeImage<TAddChannelRequest>(std::vector<uint8_t>(n))) << n;
}

TEST(ControlRecords, RecordAndStatusTravelByteForByte) {
  const auto record = SampleRecord();
  const auto data = EncodeImage(record);
  ASSERT_EQ(data.size(), 688u);
  EXPECT_EQ(std::memcmp(data.data(), &record, 688), 0);
  // 9100 is 0x238C, and Port sits at offset 172 of the record.
  EXPECT_EQ(data[172], 0x8C); // Port 9100, little-endian
  EXPECT_EQ(data[173], 0x23);
  const auto back = DecodeImage<TChannelRecord>(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Name.Get(), "north");

  const auto status = EncodeImage(TChannelStatus{0x01020304, 2, 3, 4});
  // The status is four 32-bit little-endian fields; the first, 0x01020304, reads back as Rx.
  EXPECT_EQ(status, (std::vector<uint8_t>{4, 3, 2, 1, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
  EXPECT_EQ(DecodeImage<TChannelStatus>(status)->Rx, 0x01020304u);
}

TEST(ControlChannelListEntry, LayoutAndEmptyEngineEntry) {
  auto entry = ZeroImage<TChannelListEntry>();
  entry.Record = SampleRecord();
  entry.Status = {10, 20, 30, 40};
  entry.State = ssReadOnly;
  const auto data = EncodeImage(entry);
  ASSERT_EQ(data.size(), 712u);
  // Status starts at 688 with its fourth field at 688 + 12 = 700, and State is at 704; ssReadOnly
  // is 2.
  EXPECT_EQ(data[688], 10);
  EXPECT_EQ(data[700], 40);
  EXPECT_EQ(data[704], 2);
  const auto back = DecodeImage<TChannelListEntry>(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Record.IP.Get(), "10.0.0.7");
  EXPECT_EQ(back->State, ssReadOnly);

  // The engine without channels: index -1, nothing filled but the state.
  auto none = ZeroImage<TChannelListEntry>();
  none.State = ssReadOnly;
  const auto noneData = EncodeImage(none);
  // Only the State byte is nonzero, so 711 of the 712 bytes are zero, and the entry still builds a
  // message with param -1.
  EXPECT_EQ(std::count(noneData.begin(), noneData.end(), 0), 711);
  EXPECT_TRUE(BuildMessage(ccChannelList, -1, noneData));
}

TEST(ControlAddChannelRequest, Layout) {
  auto request = ZeroImage<TAddChannelRequest>();
  request.Activate = 1;
  request.DownloadOnce = 1;
  request.Record = SampleRecord();
  const auto data = EncodeImage(request);
  ASSERT_EQ(data.size(), 696u);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[1], 1);
  // The record starts at offset 8, after Activate, DownloadOnce and six reserved bytes, and its
  // name is at 120 inside the record.
  EXPECT_EQ(data[8], 1); // the record's complete flag
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&data[8 + 120])), "north");
  EXPECT_EQ(DecodeImage<TAddChannelRequest>(data)->Record.Port, 9100);
}

TEST(ControlSetChannels, RecordFollowedByList) {
  const auto data = EncodeSetChannels(SampleRecord(), {4, 0, 7});
  // 688 record bytes are followed by count 3 at 688 and indices 4, 0, 7 at 692, 696 and 700, for
  // 704 bytes in all.
  ASSERT_EQ(data.size(), 704u);
  EXPECT_EQ(data[688], 3);
  EXPECT_EQ(data[692], 4);
  EXPECT_EQ(data[700], 7);
  const auto back = DecodeSetChannels(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Indices, (TChannelIndexList{4, 0, 7}));
  EXPECT_EQ(back->Record.Name.Get(), "north");

  // 79 indices make 688 + 4 + 316 = 1008 data bytes and fit; 80 make 1012 and are refused.
  EXPECT_TRUE(
      BuildMessage(ccSetChannels, 0,
                   EncodeSetChannels(SampleRecord(), TChannelIndexList(kMaxSetChannelsCount))));
  EXPECT_FALSE(
      BuildMessage(ccSetChannels, 0,
                   EncodeSetChannels(SampleRecord(), TChannelIndexList(kMaxSetChannelsCount + 1))));
}

TEST(ControlSetChannels, BrokenDataIsRefused) {
  const auto good = EncodeSetChannels(SampleRecord(), {1, 2});
  // 687 bytes cannot hold the record, the cut after 688 lacks a count, and dropping the last byte
  // leaves a partial index.
  EXPECT_FALSE(DecodeSetChannels(std::span(good).first(687)));
  EXPECT_FALSE(DecodeSetChannels(std::span(good).first(688))); // no count
  EXPECT_FALSE(DecodeSetChannels(std::span(good).first(good.size() - 1)));
  auto longer = good;
  longer.push_back(0);
  // One extra byte makes the list longer than its count says.
  EXPECT_FALSE(DecodeSetChannels(longer));
  auto lying = good;
  // Count 200 would need 800 bytes of indices, but only 8 follow the count.
  lying[688] = 200; // count far beyond the data
  EXPECT_FALSE(DecodeSetChannels(lying));
}
