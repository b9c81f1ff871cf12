/*
 * Builds and splits control-protocol messages and frames. BuildMessage puts the 12-byte
 * Code/Param/Length header before the data, BuildFrame wraps a message in the 4-byte frame header
 * and a trailing CRC, and DecodeMessage undoes BuildMessage on a received body. Sizes are checked
 * first, so oversize input gives nullopt.
 */
#include "control/protocol/control_frame.h"

#include "control/protocol/control_crc.h"
#include "control/protocol/control_wire.h"

#include <algorithm>

namespace control {

std::optional<std::vector<uint8_t>> BuildMessage(int32_t code, int32_t param,
                                                 std::span<const uint8_t> data) {
  if (data.size() > kMaxDataSize)
    return std::nullopt;
  std::vector<uint8_t> message(kMessageHeaderSize + data.size());
  wire::PutI32(&message[0], code);
  wire::PutI32(&message[4], param);
  wire::PutI32(&message[8], int32_t(data.size()));
  std::copy(data.begin(), data.end(), message.begin() + kMessageHeaderSize);
  return message;
}

std::optional<std::vector<uint8_t>> BuildFrame(std::span<const uint8_t> message) {
  if (message.size() > kMaxMessageSize)
    return std::nullopt;
  const size_t n = message.size();
  std::vector<uint8_t> frame(n + kFrameOverhead);
  frame[0] = kFrameStart;
  // Low byte first, e.g. a 16-byte message gives 16, 0; the check above keeps n within 16 bits.
  frame[1] = uint8_t(n);
  frame[2] = uint8_t(n >> 8);
  frame[3] = 0;
  std::copy(message.begin(), message.end(), frame.begin() + kFrameHeaderSize);
  // The CRC also covers the header, so a damaged start or length byte fails the check.
  const uint16_t crc = CalcCrc(0, std::span(frame).first(kFrameHeaderSize + n));
  frame[kFrameHeaderSize + n] = uint8_t(crc);
  frame[kFrameHeaderSize + n + 1] = uint8_t(crc >> 8);
  return frame;
}

std::optional<TControlMessage> DecodeMessage(std::span<const uint8_t> message) {
  if (message.size() < kMessageHeaderSize)
    return std::nullopt;
  const int32_t length = wire::GetI32(&message[8]);
  // The negative test must come first, because the size_t cast would turn -1 into a huge value.
  if (length < 0 || size_t(length) != message.size() - kMessageHeaderSize)
    return std::nullopt;
  TControlMessage m;
  m.Code = wire::GetI32(&message[0]);
  m.Param = wire::GetI32(&message[4]);
  m.Data = message.subspan(kMessageHeaderSize);
  return m;
}

} // namespace control
