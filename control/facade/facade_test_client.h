#pragma once
// Test helper (header only): a control-protocol client over a real
// QTcpSocket, built on the protocol codec. It records every message the
// engine sends and offers bounded waits for them; it speaks just enough to
// log in and drive channels. Engine-facade and service tests use it; the
// waits pump the Qt event loop of the calling thread.
#include "control/protocol/control_codes.h"
#include "control/protocol/control_frame.h"
#include "control/protocol/control_frame_reader.h"
#include "control/protocol/control_payloads.h"
#include "control/protocol/control_records.h"
#include "engine/base/password_store.h"
#include "tests/support/wait.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace facadetest {

struct TReceived {
  int32_t Code = 0;
  int32_t Param = 0;
  std::vector<uint8_t> Data;
};

class TTestControlClient {
public:
  TTestControlClient() {
    QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] { Read(); });
  }

  // Connects to 127.0.0.1:port, trying again while the connection is
  // refused, and waits for the greeting.
  bool Connect(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return testsupport::waitUntil(
        [this, port] {
          if (Hello())
            return true;
          if (socket_.state() == QAbstractSocket::UnconnectedState)
            socket_.connectToHost(QHostAddress::LocalHost, quint16(port));
          return false;
        },
        timeout);
  }
  void Disconnect() {
    socket_.disconnectFromHost();
    if (socket_.state() != QAbstractSocket::UnconnectedState)
      testsupport::waitUntil(
          [this] { return socket_.state() == QAbstractSocket::UnconnectedState; });
  }
  bool Connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
  // The engine closed the connection (or it never opened).
  bool Closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }
  bool FramingError() const { return framingError_; }

  bool Send(int32_t code, int32_t param, std::span<const uint8_t> data = {}) {
    const auto message = control::BuildMessage(code, param, data);
    if (!message)
      return false;
    const auto frame = control::BuildFrame(*message);
    return frame && socket_.write(reinterpret_cast<const char *>(frame->data()),
                                  qint64(frame->size())) == qint64(frame->size());
  }

  std::optional<control::TServerHello> Hello() const {
    for (const TReceived &m : received_)
      if (m.Code == control::ccHello)
        return control::DecodeImage<control::TServerHello>(m.Data);
    return std::nullopt;
  }

  // Answers the greeting's challenge with the password and waits for the
  // reply.
  std::optional<control::TAuthorizeReply> Login(const QByteArray &password) {
    const auto hello = Hello();
    if (!hello)
      return std::nullopt;
    const auto answer = AnswerToken(control::ChallengeOf(*hello), PasswordKeyFromText(password));
    if (!answer)
      return std::nullopt;
    const size_t from = received_.size();
    Send(control::ccAuthorize, 0, control::EncodeAuthorizeRequest(*answer));
    const auto reply = WaitFor(control::ccAuthorize, from);
    return reply ? control::DecodeAuthorizeReply(reply->Data) : std::nullopt;
  }

  // A copy of the first message with code (and param, when given) at or
  // after position from; nullopt when none arrives in time.
  std::optional<TReceived> WaitFor(int32_t code, size_t from = 0, std::optional<int32_t> param = {},
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::optional<TReceived> found;
    testsupport::waitUntil(
        [&] {
          found = Find(code, from, param);
          return found.has_value();
        },
        timeout);
    return found;
  }
  std::optional<TReceived> Find(int32_t code, size_t from = 0,
                                std::optional<int32_t> param = {}) const {
    for (size_t i = from; i < received_.size(); ++i)
      if (received_[i].Code == code && (!param || received_[i].Param == *param))
        return received_[i];
    return std::nullopt;
  }

  // The texts of the ccLog messages so far.
  QStringList Logs() const {
    QStringList lines;
    for (const TReceived &m : received_)
      if (m.Code == control::ccLog)
        lines << QString::fromLatin1(control::DecodeText(m.Data));
    return lines;
  }
  bool WaitLog(const QString &line, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return testsupport::waitUntil([&] { return Logs().contains(line); }, timeout);
  }

  const std::vector<TReceived> &Received() const { return received_; }
  size_t Count() const { return received_.size(); }

private:
  void Read() {
    const QByteArray bytes = socket_.readAll();
    const auto error = reader_.Feed(
        std::span(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())),
        [this](const control::TControlMessage &m) {
          received_.push_back(
              {m.Code, m.Param, std::vector<uint8_t>(m.Data.begin(), m.Data.end())});
        });
    if (error != control::TFrameError::None)
      framingError_ = true;
  }

  QTcpSocket socket_;
  control::TFrameReader reader_;
  std::vector<TReceived> received_;
  bool framingError_ = false;
};

} // namespace facadetest
