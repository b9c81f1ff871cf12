/*
 * Pins the wire offsets of the fixed images at compile time and builds the greeting and the
 * ccSetChannels payload. The offsets fix the field widths: each directory field spans 151 bytes,
 * the record 688 and the status 16. A layout change therefore fails the build instead of changing
 * the wire.
 */
#include "control/protocol/control_records.h"

#include <algorithm>

namespace control {

static_assert(offsetof(TServerHello, ChannelCount) == 0);
static_assert(offsetof(TServerHello, Challenge) == 4);
static_assert(offsetof(TServerHello, SrcDir) == 16);
static_assert(offsetof(TServerHello, DestDir) == 167);
static_assert(offsetof(TServerHello, Reserved) == 318);
static_assert(offsetof(TChannelListEntry, Record) == 0);
static_assert(offsetof(TChannelListEntry, Status) == 688);
static_assert(offsetof(TChannelListEntry, State) == 704);
static_assert(offsetof(TAddChannelRequest, Activate) == 0);
static_assert(offsetof(TAddChannelRequest, DownloadOnce) == 1);
static_assert(offsetof(TAddChannelRequest, Record) == 8);
static_assert(WireImage<TServerHello> && WireImage<TChannelListEntry> &&
              WireImage<TAddChannelRequest> && WireImage<TChannelRecord> &&
              WireImage<TChannelStatus>);

TServerHello MakeServerHello(int32_t channelCount, std::string_view challenge,
                             std::string_view srcDir, std::string_view destDir) {
  // Starting from zeros leaves the reserved bytes zero and pads a challenge shorter than 12
  // characters.
  auto hello = ZeroImage<TServerHello>();
  hello.ChannelCount = channelCount;
  std::copy_n(challenge.begin(), std::min(challenge.size(), kTokenSize), hello.Challenge);
  hello.SrcDir.Set(srcDir);
  hello.DestDir.Set(destDir);
  return hello;
}

std::string ChallengeOf(const TServerHello &hello) {
  // The result is always 12 characters, zero padding included, since the challenge has no
  // terminator to stop at.
  return std::string(hello.Challenge, kTokenSize);
}

std::vector<uint8_t> EncodeSetChannels(const TChannelRecord &record,
                                       const TChannelIndexList &indices) {
  // The record image (688 bytes) comes first, then the list, for 692 + 4n bytes in all.
  auto data = EncodeImage(record);
  const auto list = EncodeIndexList(indices);
  data.insert(data.end(), list.begin(), list.end());
  return data;
}

std::optional<TSetChannelsRequest> DecodeSetChannels(std::span<const uint8_t> data) {
  if (data.size() < sizeof(TChannelRecord))
    return std::nullopt;
  auto record = DecodeImage<TChannelRecord>(data.first(sizeof(TChannelRecord)));
  // The record is exactly the first 688 bytes, and everything after it must be one whole list, so
  // 688 bytes alone fail for lack of a count.
  auto indices = DecodeIndexList(data.subspan(sizeof(TChannelRecord)));
  if (!record || !indices)
    return std::nullopt;
  return TSetChannelsRequest{*record, std::move(*indices)};
}

} // namespace control
