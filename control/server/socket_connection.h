// TSocketConnection: a TControlConnection over an accepted QTcpSocket.
//
// It reports to the server: whatever the socket delivers goes to ClientRead,
// the end of the connection (peer closed, socket error) to
// ClientDisconnected, bytes that went out to ClientDrained. Socket errors themselves are swallowed.
//
// Close stops reading at once but lets the bytes already queued go out (the
// replies to the messages before a bad frame, for instance), for at most
// LingerTime; then the socket is closed. A peer that lets more than
// MaxPendingBytes pile up unsent has stopped reading: writes to it fail,
// which makes the server close the connection rather than let the queue
// grow.
//
// Destroying the connection without Close (the server going) aborts the
// socket. Either way the socket is deleted by the event loop, as it may be
// in the middle of emitting a signal when the connection goes.
//
// Engine thread only.
#pragma once

#include "control/server/control_connection.h"

#include <QMetaObject>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <memory>

class QTcpSocket;

namespace control {

class TControlServer;

class TSocketConnection final : public TControlConnection {
public:
  static constexpr qint64 MaxPendingBytes = 4 * 1024 * 1024;
  static constexpr std::chrono::milliseconds LingerTime{5000};

  // Takes the socket (which must have no parent) and hooks its signals.
  TSocketConnection(std::unique_ptr<QTcpSocket> socket, TControlServer &server);
  // Unhooks the socket; see above for what becomes of it.
  ~TSocketConnection() override;

  QString PeerAddress() const override { return peerAddress_; }
  uint16_t PeerPort() const override { return peerPort_; }
  bool Write(std::span<const uint8_t> bytes) override;
  qint64 PendingBytes() const override;
  void Close() override;

  // The socket is still connected.
  bool IsOpen() const;

private:
  std::unique_ptr<QTcpSocket> socket_;
  TControlServer &server_;
  QString peerAddress_;
  uint16_t peerPort_ = 0;
  bool closing_ = false;
  QMetaObject::Connection readHook_;
  QMetaObject::Connection closeHook_;
  QMetaObject::Connection errorHook_;
  QMetaObject::Connection writtenHook_;
};

} // namespace control
