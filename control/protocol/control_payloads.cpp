/*
 * Encodes and decodes the small variable payloads as little-endian bytes through the wire helpers.
 * Each decoder checks the size first and returns nullopt instead of reading a partial field, so it
 * can be handed any byte span.
 */
#include "control/protocol/control_payloads.h"

#include "control/protocol/control_wire.h"

#include <algorithm>

namespace control {
std::vector<uint8_t> EncodeIndexList(const TChannelIndexList &list) {
  std::vector<uint8_t> data(4 + 4 * list.size());
  wire::PutI32(&data[0], int32_t(list.size()));
  for (size_t i = 0; i < list.size(); ++i)
    wire::PutI32(&data[4 + 4 * i], list[i]);
  return data;
}

std::optional<TChannelIndexList> DecodeIndexList(std::span<const uint8_t> data) {
  if (data.size() < 4)
    return std::nullopt;
  const int32_t count = wire::GetI32(&data[0]);
  // The bytes after the count must be exactly count 4-byte indices. For example, 11 bytes with
  // count 1 give quotient 1 but remainder 3 and are refused. The count is compared with what the
  // data holds before the list is allocated, so a count of 0x7FFFFFFF allocates nothing.
  if (count < 0 || (data.size() - 4) / 4 != size_t(count) || (data.size() - 4) % 4 != 0)
    return std::nullopt;
  TChannelIndexList list(static_cast<size_t>(count));
  for (size_t i = 0; i < list.size(); ++i)
    list[i] = wire::GetI32(&data[4 + 4 * i]);
  return list;
}

std::vector<uint8_t> EncodeAuthorizeRequest(std::string_view response) {
  std::vector<uint8_t> data(kTokenSize, 0);
  // A longer response is cut to 12 bytes, and the zero fill pads a shorter one.
  std::copy_n(response.begin(), std::min(response.size(), kTokenSize), data.begin());
  return data;
}

std::optional<std::string> DecodeAuthorizeRequest(std::span<const uint8_t> data) {
  if (data.size() < kTokenSize)
    return std::nullopt;
  // Bytes after the twelfth are ignored, and zero bytes inside the token are kept.
  return std::string(data.begin(), data.begin() + kTokenSize);
}

std::vector<uint8_t> EncodeAuthorizeReply(const TAuthorizeReply &reply) {
  return {reply.Result, reply.State};
}

std::optional<TAuthorizeReply> DecodeAuthorizeReply(std::span<const uint8_t> data) {
  if (data.size() != 2)
    return std::nullopt;
  return TAuthorizeReply{data[0], data[1]};
}

std::vector<uint8_t> EncodeCount(int32_t count) {
  std::vector<uint8_t> data(4);
  wire::PutI32(&data[0], count);
  return data;
}

std::optional<int32_t> DecodeCount(std::span<const uint8_t> data) {
  if (data.size() != 4)
    return std::nullopt;
  return wire::GetI32(&data[0]);
}

std::vector<uint8_t> EncodeText(std::string_view text) {
  const size_t n = std::min(text.size(), kMaxTextSize);
  // The buffer is one byte longer than the kept text and zero-filled, so its last byte is always
  // the terminator; 5000 characters give 1010 bytes.
  std::vector<uint8_t> data(n + 1, 0);
  std::copy_n(text.begin(), n, data.begin());
  return data;
}

std::string DecodeText(std::span<const uint8_t> data) {
  const auto zero = std::find(data.begin(), data.end(), uint8_t(0));
  return std::string(data.begin(), zero);
}

} // namespace control
