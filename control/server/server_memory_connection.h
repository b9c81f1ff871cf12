#pragma once
// Tests only (header only, no test framework): a control connection without
// a socket that keeps whatever the server writes, for tests and fuzz targets
// that drive TControlServer's ClientRead directly.
#include "control/server/control_connection.h"
#include "control/server/control_server.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace servertest {

// What an in-memory connection saw; it outlives the connection, which the
// server frees when it likes.
struct MemoryPeer {
  std::vector<uint8_t> Written;
  bool FailWrites = false; // writes fail from now on
  bool Closed = false;
  qint64 Pending = 0; // bytes the peer has not taken yet, as the server sees it
};

// A connection that keeps what the server writes in its peer record. Its
// address is only a name: nothing is ever sent to it.
class MemoryConnection : public control::TControlConnection {
public:
  MemoryConnection(control::TControlServer &server, std::shared_ptr<MemoryPeer> peer,
                   uint16_t port = 5000, QString address = "10.0.0.1")
      : server_(server), peer_(std::move(peer)), port_(port), address_(std::move(address)) {}
  QString PeerAddress() const override { return address_; }
  qint64 PendingBytes() const override { return peer_->Pending; }
  uint16_t PeerPort() const override { return port_; }
  bool Write(std::span<const uint8_t> bytes) override {
    if (peer_->FailWrites || peer_->Closed)
      return false;
    peer_->Written.insert(peer_->Written.end(), bytes.begin(), bytes.end());
    return true;
  }
  void Close() override {
    if (peer_->Closed)
      return;
    peer_->Closed = true;
    server_.ClientDisconnected(this);
  }

private:
  control::TControlServer &server_;
  std::shared_ptr<MemoryPeer> peer_;
  uint16_t port_;
  QString address_;
};

} // namespace servertest
