// Tests only: a scripted control-protocol server on 127.0.0.1 (ephemeral
// port). It accepts one client at a time, records every message the client
// sends, and sends whatever a test tells it to, including greetings with bad
// challenges and broken frames that a real engine never sends. Lives on the
// test's thread; its sockets are served by that thread's event loop.
#pragma once

#include "control/protocol/control_codes.h"
#include "control/protocol/control_frame.h"
#include "control/protocol/control_frame_reader.h"
#include "control/protocol/control_records.h"
#include "engine/base/password_store.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace controltest {

struct TReceived {
  int32_t Code = 0;
  int32_t Param = 0;
  std::vector<uint8_t> Data;
};

class TScriptedServer {
public:
  TScriptedServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { Accept(); });
  }
  ~TScriptedServer() {
    if (client_) {
      QObject::disconnect(client_.get(), nullptr, nullptr, nullptr);
      client_->abort();
    }
  }
  TScriptedServer(const TScriptedServer &) = delete;
  TScriptedServer &operator=(const TScriptedServer &) = delete;

  int Port() const { return server_.serverPort(); }
  bool HasClient() const { return client_ && client_->state() == QAbstractSocket::ConnectedState; }
  int Accepted() const { return accepted_; }

  void SendRaw(std::span<const uint8_t> bytes) {
    if (client_) {
      client_->write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
      client_->flush();
    }
  }
  void Send(int32_t code, int32_t param, std::span<const uint8_t> data = {}) {
    SendRaw(Frame(code, param, data));
  }
  static std::vector<uint8_t> Frame(int32_t code, int32_t param,
                                    std::span<const uint8_t> data = {}) {
    return *control::BuildFrame(*control::BuildMessage(code, param, data));
  }

  // A greeting with a fresh valid challenge of the given server kind, or one
  // whose check byte is broken.
  std::string SendHello(uint8_t kind = control::kServerKindService, int32_t channels = 0,
                        bool valid = true) {
    std::string challenge = MakeToken(control::kVersionMajor, control::kVersionMinor, kind);
    if (!valid)
      challenge = BreakToken(challenge);
    Send(control::ccHello, 0,
         control::EncodeImage(control::MakeServerHello(channels, challenge, "/src", "/dest")));
    return challenge;
  }

  // Changes one character so that the byte sum no longer holds.
  static std::string BreakToken(std::string token) {
    for (const char c : {'A', 'B'}) {
      std::string t = token;
      t[0] = c;
      if (!CheckToken(t))
        return t;
    }
    return token;
  }

  void CloseClient() {
    if (client_)
      client_->disconnectFromHost();
  }

  std::vector<TReceived> Received;

private:
  void Accept() {
    while (QTcpSocket *s = server_.nextPendingConnection()) {
      if (client_) {
        QObject::disconnect(client_.get(), nullptr, nullptr, nullptr);
        client_->abort();
      }
      s->setParent(nullptr);
      client_.reset(s);
      reader_.Clear();
      ++accepted_;
      QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
        const QByteArray bytes = s->readAll();
        reader_.Feed(
            std::span(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())),
            [this](const control::TControlMessage &m) {
              Received.push_back({m.Code, m.Param, {m.Data.begin(), m.Data.end()}});
            });
      });
    }
  }

  QTcpServer server_;
  std::unique_ptr<QTcpSocket> client_;
  control::TFrameReader reader_;
  int accepted_ = 0;
};

} // namespace controltest
