// Fixed-layout payloads of the control protocol. Like TChannelRecord and
// TChannelStatus they are wire images: the struct's bytes are the payload,
// little-endian, with the offsets checked at compile time.
//
// DecodeImage accepts exactly sizeof(T) bytes and refuses any other size;
// every bit pattern is a valid image, and texts are read only through their
// bounded Get.
#pragma once

#include "control/protocol/control_payloads.h"
#include "engine/base/channel_record.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace control {

// ccHello, sent once right after accept.
struct TServerHello {
  int32_t ChannelCount;
  char Challenge[kTokenSize]; // 12 base64 characters, no terminator
  TRecordText<150> SrcDir;    // the engine's default source directory
  TRecordText<150> DestDir;   // the engine's default destination directory
  uint8_t Reserved[2];
};
static_assert(sizeof(TServerHello) == 320);

// One ccChannelList entry. For index -1 (an engine without channels) the
// record and status are all zero.
struct TChannelListEntry {
  TChannelRecord Record;
  TChannelStatus Status;
  uint8_t State; // the session's TSessionState after this entry: 1 more follow, 2 last
  uint8_t Reserved[7];
};
static_assert(sizeof(TChannelListEntry) == 712);

// ccAddChannel request.
struct TAddChannelRequest {
  uint8_t Activate;     // activate after creation (0/1)
  uint8_t DownloadOnce; // download once right after the first activation (0/1)
  uint8_t Reserved[6];
  TChannelRecord Record; // complete flag 1
};
static_assert(sizeof(TAddChannelRequest) == 696);

template <class T>
concept WireImage = std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>;

// All-zero image, the starting point of every encoder.
template <WireImage T> T ZeroImage() {
  T image;
  std::memset(&image, 0, sizeof image);
  return image;
}

template <WireImage T> std::vector<uint8_t> EncodeImage(const T &image) {
  std::vector<uint8_t> data(sizeof image);
  std::memcpy(data.data(), &image, sizeof image);
  return data;
}

template <WireImage T> std::optional<T> DecodeImage(std::span<const uint8_t> data) {
  if (data.size() != sizeof(T))
    return std::nullopt;
  T image;
  std::memcpy(&image, data.data(), sizeof image);
  return image;
}

// Sets the challenge (12 characters, zero-padded) and both directories (cut
// to 150 characters).
TServerHello MakeServerHello(int32_t channelCount, std::string_view challenge,
                             std::string_view srcDir, std::string_view destDir);
// The 12 challenge characters as they came.
std::string ChallengeOf(const TServerHello &hello);

// ccSetChannels request: a record applied to every listed channel.
struct TSetChannelsRequest {
  TChannelRecord Record;
  TChannelIndexList Indices;
};
// 692 + 4n bytes; with more than kMaxSetChannelsCount indices it no longer
// fits one message.
std::vector<uint8_t> EncodeSetChannels(const TChannelRecord &record,
                                       const TChannelIndexList &indices);
// The record and exactly one index list after it; anything else is refused.
std::optional<TSetChannelsRequest> DecodeSetChannels(std::span<const uint8_t> data);

} // namespace control
