// The variable and small payloads of the control protocol: index lists, login
// request and reply, counts, texts. Fixed-layout images (greeting, records,
// list entries) are in control_records.h.
//
// Encoders produce the exact wire bytes. Decoders take a message's data,
// check its size before reading and return nullopt when it does not match the
// layout; they never read past the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace control {

// Challenge and response tokens travel as 12 characters without terminator.
inline constexpr size_t kTokenSize = 12;

// Count n and n channel indices (4 + 4n bytes). One message carries at most
// kMaxIndexListCount indices, or kMaxSetChannelsCount behind a record.
using TChannelIndexList = std::vector<int32_t>;
inline constexpr size_t kMaxIndexListCount = 251;
inline constexpr size_t kMaxSetChannelsCount = 79;
std::vector<uint8_t> EncodeIndexList(const TChannelIndexList &list);
// The data must be exactly one list: a count that is negative or does not
// fit the data is refused.
std::optional<TChannelIndexList> DecodeIndexList(std::span<const uint8_t> data);

// ccAuthorize request: the 12-character response token (a shorter text is
// zero-padded). Only the first 12 bytes count; shorter data is refused.
std::vector<uint8_t> EncodeAuthorizeRequest(std::string_view response);
std::optional<std::string> DecodeAuthorizeRequest(std::span<const uint8_t> data);

// ccAuthorize reply (2 bytes): a TAuthorizeResult and the requester's
// TSessionState after the attempt.
struct TAuthorizeReply {
  uint8_t Result = 0;
  uint8_t State = 0;
  bool operator==(const TAuthorizeReply &) const = default;
};
std::vector<uint8_t> EncodeAuthorizeReply(const TAuthorizeReply &reply);
std::optional<TAuthorizeReply> DecodeAuthorizeReply(std::span<const uint8_t> data);

// A signed 32-bit count: the new channel count of ccRemoveChannel, the reply
// of ccCountActive.
std::vector<uint8_t> EncodeCount(int32_t count);
std::optional<int32_t> DecodeCount(std::span<const uint8_t> data);

// Zero-terminated text (ccLog, ccDataFilePath). A longer text is cut to
// kMaxTextSize characters so that its message still fits in one frame.
inline constexpr size_t kMaxTextSize = 1009;
std::vector<uint8_t> EncodeText(std::string_view text);
// Everything before the first zero; all of the data when it has none.
std::string DecodeText(std::span<const uint8_t> data);

} // namespace control
