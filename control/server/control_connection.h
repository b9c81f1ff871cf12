// TControlConnection: one accepted client connection as the control server
// sees it. The server owns it (through the client's session) from accept to
// close and knows nothing else about the transport: the listener wraps each
// accepted QTcpSocket in one (socket_connection.h); tests and the fuzz
// target use in-memory connections.
//
// The transport reports to the server: received bytes go to
// TControlServer::ClientRead, the end of the connection (peer closed, error,
// Close) to TControlServer::ClientDisconnected; a repeated report does no
// harm.
//
// Engine thread only.
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <span>

namespace control {

class TControlConnection {
public:
  virtual ~TControlConnection() = default;

  // The peer as the connection log lines show it: dotted address, port.
  // Fixed at accept, so they still read right after the close.
  virtual QString PeerAddress() const = 0;
  virtual uint16_t PeerPort() const = 0;

  // Queues the bytes for sending, all or nothing; false when the connection
  // can take no more (closed, or a peer that has stopped reading).
  virtual bool Write(std::span<const uint8_t> bytes) = 0;

  // Bytes written but not yet taken by the peer.
  virtual qint64 PendingBytes() const { return 0; }

  // Ends the connection: nothing more is read; bytes already queued may
  // still go out. The transport may report the end (ClientDisconnected)
  // during the call or later.
  virtual void Close() = 0;

protected:
  TControlConnection() = default;
  TControlConnection(const TControlConnection &) = delete;
  TControlConnection &operator=(const TControlConnection &) = delete;
};

} // namespace control
