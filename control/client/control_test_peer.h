// Tests only: a scripted control-protocol server on 127.0.0.1 (ephemeral
// port). It accepts one client at a time, records every message the client
// sends (the shared recorder of control_test_client.h, kept across
// connections), and sends whatever a test tells it to, including greetings with bad
// challenges and broken frames that a real engine never sends. Lives on the
// test's thread; its sockets are served by that thread's event loop.
#pragma once

#include "control/protocol/control_codes.h"
#include "control/protocol/control_records.h"
#include "control/protocol/control_test_client.h"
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

class TScriptedServer : public TMessageRecorder {
public:
  TScriptedServer() : TMessageRecorder("the client") {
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
    return CodecFrame(code, param, data);
  }

  // A greeting with a fresh valid challenge of the given server kind, or one
  // whose check byte is broken.
  std::string SendHello(uint8_t kind = hkService, int32_t channels = 0, bool valid = true) {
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

private:
  void Accept() {
    while (QTcpSocket *s = server_.nextPendingConnection()) {
      if (client_) {
        QObject::disconnect(client_.get(), nullptr, nullptr, nullptr);
        client_->abort();
      }
      s->setParent(nullptr);
      client_.reset(s);
      ++accepted_;
      Attach(*s);
    }
  }

  QTcpServer server_;
  std::unique_ptr<QTcpSocket> client_;
  int accepted_ = 0;
};

} // namespace controltest
