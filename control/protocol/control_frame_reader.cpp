/*
 * Reassembles frames for one connection in two stages into a fixed buffer. First the 4-byte header
 * is taken and checked at once; then the announced body and its CRC are taken. held_ counts the
 * buffered bytes and goes back to 0 after every complete frame or error, so each later call starts
 * at a frame start.
 */
#include "control/protocol/control_frame_reader.h"

#include "control/protocol/control_crc.h"

#include <algorithm>

namespace control {

TFrameError TFrameReader::Next(std::span<const uint8_t> &input,
                               std::optional<TControlMessage> &message) {
  message.reset();
  while (!input.empty()) {
    // The frame's size is known once its header is held.
    const size_t announced = held_ >= kFrameHeaderSize ? size_t(buffer_[1] | buffer_[2] << 8) : 0;
    const size_t want =
        held_ < kFrameHeaderSize ? kFrameHeaderSize : kFrameHeaderSize + announced + kFrameCrcSize;
    const size_t take = std::min(want - held_, input.size());
    std::copy_n(input.begin(), take, buffer_.begin() + held_);
    held_ += take;
    input = input.subspan(take);
    if (held_ < want)
      return TFrameError::None;

    // The header is checked before any body byte is awaited, so a bad length never makes the
    // reader wait for up to 65535 bytes.
    if (held_ == kFrameHeaderSize) {
      const size_t n = size_t(buffer_[1] | buffer_[2] << 8);
      TFrameError error = TFrameError::None;
      if (buffer_[0] != kFrameStart)
        error = TFrameError::BadStart;
      else if (n > kMaxMessageSize)
        error = TFrameError::TooLong;
      else if (n < kMessageHeaderSize)
        error = TFrameError::TooShort;
      if (error != TFrameError::None) {
        held_ = 0;
        return error;
      }
      continue;
    }

    const size_t body = kFrameHeaderSize + announced;
    // Reset before the checks, so a bad CRC or Length still leaves the reader ready for a new
    // frame; the buffer keeps the bytes that the message's Data points into.
    held_ = 0;
    const uint16_t crc = CalcCrc(0, std::span(buffer_).first(body));
    if (buffer_[body] != uint8_t(crc) || buffer_[body + 1] != uint8_t(crc >> 8))
      return TFrameError::BadCrc;
    message = DecodeMessage(std::span(buffer_).subspan(kFrameHeaderSize, announced));
    if (!message)
      return TFrameError::BadLength;
    return TFrameError::None;
  }
  return TFrameError::None;
}

} // namespace control
