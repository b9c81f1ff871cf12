// Reassembly of control-protocol frames from a byte stream.
//
// One reader per connection: it holds the partial frame between reads, so
// frames of different connections never mix. Feed it whatever the socket
// delivered (any split, several frames at once); it hands over each complete,
// CRC-checked message in order, or reports the first framing error, after
// which the connection should be closed. Not thread-safe; use it on the
// thread that owns the connection.
#pragma once

#include "control/protocol/control_frame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

namespace control {

enum class TFrameError {
  None,
  BadStart,  // first byte is not 0x23
  TooShort,  // announced message shorter than its 12-byte header
  TooLong,   // announced message longer than kMaxMessageSize
  BadCrc,    // CRC mismatch
  BadLength, // the message's Length disagrees with the frame
};

class TFrameReader {
public:
  // Takes bytes from the front of `input` until one frame is complete, an
  // error is found or `input` is used up. A complete frame sets `message`;
  // its data stays valid until the next call. Any error clears the state (the
  // rest of `input` is left untouched), as does a complete frame.
  TFrameError Next(std::span<const uint8_t> &input, std::optional<TControlMessage> &message);

  // Feeds a whole chunk and calls `onMessage(const TControlMessage &)` for
  // each complete message. The handler may return bool: false stops at once,
  // the rest of the chunk is dropped and the reader is not touched again (so
  // the handler may even destroy it). Returns the framing error that ended the
  // chunk, or TFrameError::None.
  template <class Handler> TFrameError Feed(std::span<const uint8_t> chunk, Handler &&onMessage) {
    while (!chunk.empty()) {
      std::optional<TControlMessage> message;
      const TFrameError error = Next(chunk, message);
      if (error != TFrameError::None)
        return error;
      if (!message)
        break;
      if constexpr (std::is_same_v<std::invoke_result_t<Handler &, const TControlMessage &>,
                                   bool>) {
        if (!onMessage(*message))
          return TFrameError::None;
      } else {
        onMessage(*message);
      }
    }
    return TFrameError::None;
  }

  // Bytes of an unfinished frame held; 0 between frames.
  size_t Held() const { return held_; }

  // Drops a partial frame, e.g. when the connection is reused.
  void Clear() { held_ = 0; }

private:
  std::array<uint8_t, kMaxFrameSize> buffer_{};
  size_t held_ = 0;
};

} // namespace control
