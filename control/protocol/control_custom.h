// TControlCustom: the common base of both ends of the control protocol. It
// frames and sends messages (one retry after 100 ms when a write fails) and
// turns received bytes into messages for the end's handler. It knows no
// socket: `Connection` is whatever the end uses to name a connection (the
// server: a client socket, nullptr meaning every client; the client: its one
// socket, or nullptr), and the end supplies the writes.
//
// The reassembly state is not kept here but handed in per connection
// (TFrameReader), so that partial frames of two connections never mix.
// Everything runs on the thread that owns the connections; no locks.
#pragma once

#include "control/protocol/control_crc.h"
#include "control/protocol/control_frame.h"
#include "control/protocol/control_frame_reader.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <thread>

namespace control {

template <class Connection> class TControlCustom {
public:
  static constexpr std::chrono::milliseconds kSendRetryDelay{100};

  virtual ~TControlCustom() = default;

  static uint16_t CalcCrc(uint16_t initial, std::span<const uint8_t> data) {
    return control::CalcCrc(initial, data);
  }

  // Header, data and frame in one buffer, one write. Returns the result of
  // the last SendBuffer call, or -1 without writing when the data does not
  // fit one message (more than kMaxDataSize bytes).
  int SendMessage(int32_t code, int32_t param, Connection *connection,
                  std::span<const uint8_t> data) {
    const auto message = BuildMessage(code, param, data);
    return message ? SendFrame(*message, connection) : -1;
  }

  // Frames a complete message and writes it; a write that fails (-1) is
  // repeated once after WaitBeforeRetry, and the second result is final.
  int SendFrame(std::span<const uint8_t> message, Connection *connection) {
    const auto frame = BuildFrame(message);
    if (!frame)
      return -1;
    const int first = SendBuffer(*frame, connection);
    if (first != -1)
      return first;
    WaitBeforeRetry();
    return SendBuffer(*frame, connection);
  }

protected:
  TControlCustom() = default;
  TControlCustom(const TControlCustom &) = delete;
  TControlCustom &operator=(const TControlCustom &) = delete;

  // The data-available step: feeds what was read from `connection` to that
  // connection's `reader` and calls HandleMessage for every complete message,
  // in order. On a framing error the partial frame is gone and the caller
  // closes the connection; no reply is due.
  TFrameError SocketRead(Connection *connection, TFrameReader &reader,
                         std::span<const uint8_t> bytes) {
    return reader.Feed(
        bytes, [&](const TControlMessage &message) { return HandleMessage(message, connection); });
  }

  // Writes raw bytes; returns -1 on failure.
  virtual int SendBuffer(std::span<const uint8_t> bytes, Connection *connection) = 0;

  // One received message; its data is valid only during the call. Returning
  // false drops the rest of the current read without touching the reader
  // again, for a handler that closed or destroyed the connection.
  virtual bool HandleMessage(const TControlMessage &message, Connection *connection) = 0;

  // Blocks the calling thread for kSendRetryDelay; an end may wait otherwise.
  virtual void WaitBeforeRetry() { std::this_thread::sleep_for(kSendRetryDelay); }
};

} // namespace control
