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

#include <QString>
#include <cstdint>
#include <memory>
#include <string>

namespace control {

struct TSessionInfo {
  std::unique_ptr<TControlConnection> Connection;
  TSessionState State = ssNew;
  // Next channel index of the list transfer; -1 when the engine had none.
  int32_t ListPosition = 0;
  // The challenge token sent in this client's ccHello.
  std::string Challenge;
  TFrameReader Reader;

  bool LoggedIn() const { return State == ssLoggedIn; }
  // "<address>:<port>" for log lines.
  QString Peer() const {
    return Connection->PeerAddress() + ":" + QString::number(Connection->PeerPort());
  }
};

} // namespace control
