// TSessionInfo: what the control server keeps about one connected client.
//
// Owned by the server from accept until the connection has closed; the
// session owns its connection and the reassembly state of the frames that
// arrive on it, so partial frames of two clients never mix.
//
// Engine thread only.
#pragma once

#include "control/protocol/control_codes.h"
#include "control/protocol/control_frame_reader.h"
#include "control/server/control_connection.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace control {

struct TSessionInfo {
  std::unique_ptr<TControlConnection> Connection;
  TSessionState State = ssNew;
  // Next channel index of the list transfer; -1 when the engine had none.
  int32_t ListPosition = 0;
  // The challenge token sent in this client's ccHello.
  std::string Challenge;
  TFrameReader Reader;
  // When the connection was accepted, and whether a complete request has
  // arrived since (a client that never asks is closed after a while).
  std::chrono::steady_clock::time_point ConnectedAt = std::chrono::steady_clock::now();
  bool Requested = false;
  // A login held back until its address may try again (at most one).
  std::optional<std::vector<uint8_t>> HeldLogin;
  // Log lines held while the client is behind with reading; the oldest go
  // first when there are too many (counted in DroppedLogs).
  std::deque<QByteArray> HeldLogs;
  int DroppedLogs = 0;

  bool LoggedIn() const { return State == ssLoggedIn; }
  // "<address>:<port>" for log lines.
  QString Peer() const {
    return Connection->PeerAddress() + ":" + QString::number(Connection->PeerPort());
  }
};

} // namespace control
