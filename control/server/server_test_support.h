// Test helpers for the control server (header only): a client that frames
// its requests by hand and records what the server sends, an in-memory
// connection, and a fixture with a manager, a server listening on
// 127.0.0.1 and the manager's events wired to the server as the engine
// facade wires them.
#pragma once

#include "control/protocol/control_codes.h"
#include "control/protocol/control_frame_reader.h"
#include "control/protocol/control_payloads.h"
#include "control/protocol/control_records.h"
#include "control/server/control_connection.h"
#include "control/server/control_server.h"
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"
#include "engine/manager/manager_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace servertest {

using namespace std::chrono_literals;

inline QByteArray Le32(int32_t v) {
  QByteArray out(4, 0);
  for (int i = 0; i < 4; ++i)
    out[i] = char(uint32_t(v) >> (8 * i));
  return out;
}

// CRC-16/XMODEM, bit by bit, independent of the codec under test.
inline uint16_t Crc16(const QByteArray &bytes) {
  uint16_t crc = 0;
  for (const char c : bytes) {
    crc ^= uint16_t(uint8_t(c)) << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

// A message: Code, Param, Length, data; Length may be forced to lie.
inline QByteArray Message(int32_t code, int32_t param, const QByteArray &data = {},
                          std::optional<int32_t> length = std::nullopt) {
  return Le32(code) + Le32(param) + Le32(length.value_or(int32_t(data.size()))) + data;
}

// '#', the length, a reserved 0, the message, the CRC low byte first. The
// announced length may be forced to lie.
inline QByteArray Frame(const QByteArray &message, std::optional<uint16_t> announced = {}) {
  const uint16_t n = announced.value_or(uint16_t(message.size()));
  QByteArray frame;
  frame += char(0x23);
  frame += char(n & 0xFF);
  frame += char(n >> 8);
  frame += char(0);
  frame += message;
  const uint16_t crc = Crc16(frame);
  frame += char(crc & 0xFF);
  frame += char(crc >> 8);
  return frame;
}

inline QByteArray Request(int32_t code, int32_t param = 0, const QByteArray &data = {}) {
  return Frame(Message(code, param, data));
}

inline QByteArray Bytes(const std::vector<uint8_t> &v) {
  return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

inline QByteArray IndexList(const std::vector<int32_t> &indices) {
  return Bytes(control::EncodeIndexList(indices));
}

struct Received {
  int32_t Code = 0;
  int32_t Param = 0;
  std::vector<uint8_t> Data;
  qint64 AtMs = 0; // arrival, on the client's clock

  template <class T> T As() const {
    const auto image = control::DecodeImage<T>(Data);
    EXPECT_TRUE(image.has_value()) << "code " << Code << ": " << Data.size() << " bytes";
    return image.value_or(control::ZeroImage<T>());
  }
  std::string Text() const { return control::DecodeText(Data); }
};

// A control client on 127.0.0.1 that sends whatever bytes it is given and
// records every message the server sends, in order.
class TestClient {
public:
  explicit TestClient(int port) {
    clock_.start();
    QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] {
      const QByteArray bytes = socket_.readAll();
      const auto error = reader_.Feed(
          std::span(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())),
          [this](const control::TControlMessage &m) {
            messages_.push_back(
                {m.Code, m.Param, {m.Data.begin(), m.Data.end()}, clock_.elapsed()});
          });
      EXPECT_EQ(error, control::TFrameError::None) << "the server sent a bad frame";
    });
    QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_, [this] { closed_ = true; });
    socket_.connectToHost(QHostAddress::LocalHost, quint16(port));
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  }

  bool WaitConnected() {
    return testsupport::waitUntil(
        [this] { return socket_.state() == QAbstractSocket::ConnectedState; });
  }
  // The greeting; kept for Login.
  std::optional<control::TServerHello> WaitHello() {
    const auto m = WaitFor(control::ccHello);
    if (!m)
      return std::nullopt;
    hello_ = m->As<control::TServerHello>();
    return hello_;
  }

  void Send(const QByteArray &bytes) { socket_.write(bytes); }
  // Sends one byte per write, each handed to the network before the next.
  void SendByteByByte(const QByteArray &bytes) {
    for (const char b : bytes) {
      socket_.write(&b, 1);
      EXPECT_TRUE(WaitWritten());
    }
  }
  bool WaitWritten() {
    return testsupport::waitUntil([this] { return socket_.bytesToWrite() == 0; });
  }
  void Disconnect() { socket_.disconnectFromHost(); }

  // The nth (from 1) message with this code, waiting for it (bounded).
  std::optional<Received> WaitFor(int32_t code, int nth = 1,
                                  std::chrono::milliseconds timeout = 10s) {
    std::optional<Received> found;
    testsupport::waitUntil(
        [&] {
          int seen = 0;
          for (const Received &m : messages_)
            if (m.Code == code && ++seen == nth) {
              found = m;
              return true;
            }
          return false;
        },
        timeout);
    return found;
  }
  int Count(int32_t code) const {
    int n = 0;
    for (const Received &m : messages_)
      n += m.Code == code ? 1 : 0;
    return n;
  }
  // Sends ccCountActive and waits for its reply: everything sent before has
  // been handled by then.
  std::optional<int32_t> RoundTrip() {
    const int before = Count(control::ccCountActive);
    Send(Request(control::ccCountActive));
    const auto reply = WaitFor(control::ccCountActive, before + 1);
    if (!reply)
      return std::nullopt;
    return control::DecodeCount(reply->Data);
  }
  // ccAuthorize with the answer to the greeting's challenge; the reply.
  std::optional<control::TAuthorizeReply> Login(const QByteArray &password) {
    const auto answer = AnswerToken(control::ChallengeOf(hello_), PasswordKeyFromText(password));
    EXPECT_TRUE(answer.has_value());
    const int before = Count(control::ccAuthorize);
    Send(Request(control::ccAuthorize, 0, QByteArray::fromStdString(answer.value_or(""))));
    const auto reply = WaitFor(control::ccAuthorize, before + 1);
    if (!reply)
      return std::nullopt;
    return control::DecodeAuthorizeReply(reply->Data);
  }

  bool WaitClosed() {
    return testsupport::waitUntil([this] { return closed_; });
  }
  bool Closed() const { return closed_; }
  const std::vector<Received> &Messages() const { return messages_; }
  std::vector<Received> Of(int32_t code) const {
    std::vector<Received> out;
    for (const Received &m : messages_)
      if (m.Code == code)
        out.push_back(m);
    return out;
  }
  quint16 LocalPort() const { return socket_.localPort(); }
  // "127.0.0.1:<port>" as the server's log lines name this client.
  QString Peer() const { return "127.0.0.1:" + QString::number(LocalPort()); }

private:
  QTcpSocket socket_;
  control::TFrameReader reader_;
  std::vector<Received> messages_;
  control::TServerHello hello_ = control::ZeroImage<control::TServerHello>();
  bool closed_ = false;
  QElapsedTimer clock_;
};

// What an in-memory connection saw; it outlives the connection, which the
// server frees when it likes.
struct MemoryPeer {
  std::vector<uint8_t> Written;
  bool FailWrites = false; // writes fail from now on
  bool Closed = false;
};

// A connection that keeps what the server writes in its peer record.
class MemoryConnection : public control::TControlConnection {
public:
  MemoryConnection(control::TControlServer &server, std::shared_ptr<MemoryPeer> peer,
                   uint16_t port = 5000)
      : server_(server), peer_(std::move(peer)), port_(port) {}
  QString PeerAddress() const override { return "10.0.0.1"; }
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
};

inline const QByteArray AdminPassword = "S3cure!";
inline const char *const Secret = "0A1B2C3D:4E5F6071:8293A4B5:C6D7E8F9";

// A manager with default folders and an administrator password in its INI
// file, and a server on 127.0.0.1 wired to it like the engine facade.
class ServerFixture : public managertest::Fixture {
protected:
  ServerFixture() {
    WriteConfig(General());
    TChannelManager &m = Manager();
    m.LoadGeneral();
    server_ = std::make_unique<control::TControlServer>(control::kServerKindService, m);
    server_->SetListenAddress(QHostAddress::LocalHost);
    m.SetOnLog([this](const QString &line) {
      rec_.Lines << line;
      server_->BroadcastLog(line);
    });
    m.OnChannelAdded = [this](int i, const TChannelRecord &r) {
      server_->NotifyChannelAdded(i, r);
    };
    m.OnChannelRemoved = [this](int i, int n) { server_->NotifyChannelRemoved(i, n); };
    m.OnChannelChanged = [this](int i, const TChannelRecord &r) {
      server_->NotifyChannelChanged(i, r);
    };
    m.OnChannelStatus = [this](int i, const TChannelStatus &s) {
      server_->NotifyChannelStatus(i, s);
    };
  }
  ~ServerFixture() override {
    TChannelManager &m = Manager();
    m.SetOnLog([this](const QString &line) { rec_.Lines << line; });
    m.OnChannelAdded = nullptr;
    m.OnChannelRemoved = nullptr;
    m.OnChannelChanged = nullptr;
    m.OnChannelStatus = nullptr;
    // The server first: destroying the manager waits for its collectors
    // with the event loop running, and closing sockets would still log.
    server_.reset();
    Destroy();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Replaces the INI file, keeping the administrator password.
  void WriteConfig(const QByteArray &text) {
    WriteIni(text);
    IniFile ini(ini_);
    WritePassword(ini, AdminPassword);
    EXPECT_TRUE(ini.Save());
  }

  control::TControlServer &Server() { return *server_; }
  bool Listen() { return server_->Listen(0); }

  // A connected client that has its greeting.
  std::unique_ptr<TestClient> Connect() {
    auto client = std::make_unique<TestClient>(server_->GetPort());
    EXPECT_TRUE(client->WaitConnected());
    EXPECT_TRUE(client->WaitHello().has_value());
    return client;
  }
  std::unique_ptr<TestClient> Admin() {
    auto client = Connect();
    const auto reply = client->Login(AdminPassword);
    EXPECT_TRUE(reply && reply->Result == control::arLoggedIn);
    return client;
  }

  // A channel with a known secret; its index.
  int AddChannel(const QString &name) {
    TChannelRecord r = Record(name);
    r.Pswd.Set(Secret);
    return Manager().AddChannel(r);
  }

  QByteArray LogFile() const { return managertest::ReadFile(log_); }
  int FileLines(const QByteArray &text) const { return int(LogFile().count(text)); }

  std::unique_ptr<control::TControlServer> server_;
};

} // namespace servertest
