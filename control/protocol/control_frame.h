// Frames and messages of the control protocol.
//
// Frame: 0x23, message length N (16-bit LE), a reserved byte (0), N message
// bytes, CRC-16/XMODEM over the 4 header bytes and the message (low byte
// first). Message: Code, Param, Length (signed 32-bit LE each), Length data
// bytes. A message is at most 1022 bytes, so that the receiver holds a whole
// frame body and its CRC in 1024 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace control {

inline constexpr uint8_t kFrameStart = 0x23;
inline constexpr size_t kFrameHeaderSize = 4;
inline constexpr size_t kFrameCrcSize = 2;
inline constexpr size_t kFrameOverhead = kFrameHeaderSize + kFrameCrcSize;
inline constexpr size_t kMessageHeaderSize = 12;
inline constexpr size_t kMaxMessageSize = 1022;
inline constexpr size_t kMaxDataSize = kMaxMessageSize - kMessageHeaderSize; // 1010
inline constexpr size_t kMaxFrameSize = kMaxMessageSize + kFrameOverhead;

// One decoded message. `Data` points into the buffer it was decoded from and
// is valid only as long as that buffer.
struct TControlMessage {
  int32_t Code = 0;
  int32_t Param = 0;
  std::span<const uint8_t> Data;
};

// Header and data as one message; nullopt when the data exceeds kMaxDataSize.
std::optional<std::vector<uint8_t>> BuildMessage(int32_t code, int32_t param,
                                                 std::span<const uint8_t> data);

// The whole frame around a message, ready for one write; nullopt when the
// message is longer than kMaxMessageSize.
std::optional<std::vector<uint8_t>> BuildFrame(std::span<const uint8_t> message);

// Splits a message into header and data; nullopt when it is shorter than a
// header, its Length is negative, or Length disagrees with the message size.
std::optional<TControlMessage> DecodeMessage(std::span<const uint8_t> message);

} // namespace control
