#pragma once
// Tests only (header only): the two ends a test puts on a control-protocol
// connection over real loopback sockets.
//
// TMessageRecorder reads whatever arrives on a socket through the frame
// reader and keeps every message (code, param, data, arrival time) in order,
// with bounded waits for them; a frame the peer gets wrong fails the test.
// TTestClient is a client built on it: it connects (trying again while the
// port refuses), logs in with the answer to the greeting's challenge, sends
// messages framed by the codec or by the independent hand framing of
// control_test_framing.h (so that a server test does not lean on the codec
// the server itself uses), and sends raw bytes for deliberately broken frames.
//
// Everything lives on the test's thread; the waits pump that thread's Qt
// event loop. Users link Qt6::Network and orlix_testsupport.
#include "control/protocol/control_codes.h"
#include "control/protocol/control_frame.h"
#include "control/protocol/control_frame_reader.h"
#include "control/protocol/control_payloads.h"
#include "control/protocol/control_records.h"
#include "control/protocol/control_test_framing.h"
#include "engine/base/password_store.h"
#include "tests/support/wait.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace controltest {

inline constexpr std::chrono::milliseconds kWait = std::chrono::seconds(10);

struct TReceived {
  int32_t Code = 0;
  int32_t Param = 0;
  std::vector<uint8_t> Data;
  qint64 AtMs = 0; // arrival, on the recorder's clock

  // The payload as a wire image; a wrong size fails the test.
  template <class T> T As() const {
    const auto image = control::DecodeImage<T>(Data);
    EXPECT_TRUE(image.has_value()) << "code " << Code << ": " << Data.size() << " bytes";
    return image.value_or(control::ZeroImage<T>());
  }
  std::string Text() const { return control::DecodeText(Data); }
};

// Which messages a wait looks for: this code, and param when given, at or
// after position From of the record, e.g. TMatch(ccLog).Param(0).From(n).
class TMatch {
public:
  explicit TMatch(int32_t code) : code_(code) {}
  TMatch &Param(int32_t param) {
    param_ = param;
    return *this;
  }
  TMatch &From(size_t position) {
    from_ = position;
    return *this;
  }
  size_t From() const { return from_; }
  bool Matches(const TReceived &m) const {
    return m.Code == code_ && (!param_ || m.Param == *param_);
  }

private:
  int32_t code_;
  std::optional<int32_t> param_;
  size_t from_ = 0;
};

// A frame built by the codec.
inline std::vector<uint8_t> CodecFrame(int32_t code, int32_t param,
                                       std::span<const uint8_t> data = {}) {
  const auto message = control::BuildMessage(code, param, data);
  EXPECT_TRUE(message.has_value()) << "code " << code << ": " << data.size() << " bytes";
  if (!message)
    return {};
  return control::BuildFrame(*message).value_or(std::vector<uint8_t>{});
}

class TMessageRecorder {
public:
  // sender names the other end in failure messages.
  explicit TMessageRecorder(const char *sender) : sender_(sender) { clock_.start(); }
  TMessageRecorder(const TMessageRecorder &) = delete;
  TMessageRecorder &operator=(const TMessageRecorder &) = delete;

  // Records what arrives on socket from now on, starting between frames;
  // the connection ends with the socket.
  void Attach(QTcpSocket &socket) {
    NewConnection();
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this, s = &socket] {
      const QByteArray bytes = s->readAll();
      Feed(std::span(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())));
    });
  }
  // Drops a partial frame of an earlier connection; the record stays.
  void NewConnection() { reader_.Clear(); }
  void Feed(std::span<const uint8_t> bytes) {
    const auto error = reader_.Feed(bytes, [this](const control::TControlMessage &m) {
      messages_.push_back({m.Code, m.Param, {m.Data.begin(), m.Data.end()}, clock_.elapsed()});
    });
    if (error != control::TFrameError::None)
      ADD_FAILURE() << sender_ << " sent a bad frame";
  }

  const std::vector<TReceived> &Messages() const { return messages_; }
  // The position the next message will take: a TMatch's From.
  size_t MessageCount() const { return messages_.size(); }

  int Count(int32_t code) const {
    int n = 0;
    for (const TReceived &m : messages_)
      n += m.Code == code ? 1 : 0;
    return n;
  }
  std::vector<TReceived> Of(int32_t code) const {
    std::vector<TReceived> out;
    for (const TReceived &m : messages_)
      if (m.Code == code)
        out.push_back(m);
    return out;
  }
  std::optional<TReceived> Find(const TMatch &match) const {
    for (size_t i = match.From(); i < messages_.size(); ++i)
      if (match.Matches(messages_[i]))
        return messages_[i];
    return std::nullopt;
  }

  // A copy of the first message that matches; nullopt when none arrives in
  // time.
  std::optional<TReceived> WaitFor(const TMatch &match, std::chrono::milliseconds timeout = kWait) {
    std::optional<TReceived> found;
    testsupport::waitUntil(
        [&] {
          found = Find(match);
          return found.has_value();
        },
        timeout);
    return found;
  }
  // The nth (from 1) message with this code.
  std::optional<TReceived> WaitFor(int32_t code, int nth = 1,
                                   std::chrono::milliseconds timeout = kWait) {
    std::optional<TReceived> found;
    testsupport::waitUntil(
        [&] {
          int seen = 0;
          for (const TReceived &m : messages_)
            if (m.Code == code && ++seen == nth) {
              found = m;
              return true;
            }
          return false;
        },
        timeout);
    return found;
  }
  // At least n messages in all.
  bool WaitCount(size_t n, std::chrono::milliseconds timeout = kWait) {
    return testsupport::waitUntil([&] { return messages_.size() >= n; }, timeout);
  }

  // The texts of the ccLog messages so far.
  QStringList Logs() const {
    QStringList lines;
    for (const TReceived &m : messages_)
      if (m.Code == control::ccLog)
        lines << QString::fromUtf8(control::DecodeText(m.Data));
    return lines;
  }
  bool WaitLog(const QString &line, std::chrono::milliseconds timeout = kWait) {
    return testsupport::waitUntil([&] { return Logs().contains(line); }, timeout);
  }

private:
  const char *sender_;
  QElapsedTimer clock_;
  control::TFrameReader reader_;
  std::vector<TReceived> messages_;
};

// How a TTestClient frames the messages it builds itself.
enum class TFraming {
  Codec,  // control::BuildMessage / BuildFrame
  ByHand, // control_test_framing.h: for tests of the codec's users
};

// A control client on 127.0.0.1 recording every message the engine sends.
class TTestClient : public TMessageRecorder {
public:
  explicit TTestClient(TFraming framing = TFraming::Codec)
      : TMessageRecorder("the engine"), framing_(framing) {
    Attach(socket_);
    QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_, [this] { closed_ = true; });
  }
  ~TTestClient() {
    QObject::disconnect(&socket_, nullptr, nullptr, nullptr);
    socket_.abort();
  }

  // Starts connecting to 127.0.0.1:port, once.
  void Open(int port) {
    closed_ = false;
    NewConnection();
    socket_.connectToHost(QHostAddress::LocalHost, quint16(port));
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  }
  // Connects to 127.0.0.1:port, trying again while the connection is
  // refused, and waits for the greeting.
  bool Connect(int port, std::chrono::milliseconds timeout = kWait) {
    return testsupport::waitUntil(
        [this, port] {
          if (Hello())
            return true;
          if (socket_.state() == QAbstractSocket::UnconnectedState)
            Open(port);
          return false;
        },
        timeout);
  }
  // Closes this end and waits (bounded) until the socket is closed.
  bool Disconnect() {
    socket_.disconnectFromHost();
    return testsupport::waitUntil(
        [this] { return socket_.state() == QAbstractSocket::UnconnectedState; });
  }
  bool Connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
  // The connection was closed, by either end, after it had opened.
  bool Closed() const { return closed_; }
  bool WaitClosed(std::chrono::milliseconds timeout = kWait) {
    return testsupport::waitUntil([this] { return closed_; }, timeout);
  }

  // The first greeting so far, and a wait for it.
  std::optional<control::TServerHello> Hello() const {
    const auto m = Find(TMatch(control::ccHello));
    return m ? control::DecodeImage<control::TServerHello>(m->Data) : std::nullopt;
  }
  std::optional<control::TServerHello> WaitHello(std::chrono::milliseconds timeout = kWait) {
    return WaitFor(TMatch(control::ccHello), timeout) ? Hello() : std::nullopt;
  }

  // A message framed as this client frames.
  bool Send(int32_t code, int32_t param, std::span<const uint8_t> data = {}) {
    if (framing_ == TFraming::ByHand)
      return SendRaw(Request(code, param, Bytes(data)));
    const auto frame = CodecFrame(code, param, data);
    return !frame.empty() && SendRaw(Bytes(frame));
  }
  bool SendRaw(const QByteArray &bytes) { return socket_.write(bytes) == bytes.size(); }
  // One byte per write, each handed to the network before the next.
  void SendByteByByte(const QByteArray &bytes) {
    for (const char b : bytes) {
      socket_.write(&b, 1);
      EXPECT_TRUE(WaitWritten());
    }
  }
  bool WaitWritten(std::chrono::milliseconds timeout = kWait) {
    return testsupport::waitUntil([this] { return socket_.bytesToWrite() == 0; }, timeout);
  }

  // ccAuthorize with the answer to the greeting's challenge; the reply.
  std::optional<control::TAuthorizeReply> Login(const QByteArray &password) {
    const auto hello = Hello();
    EXPECT_TRUE(hello.has_value()) << "no greeting to answer";
    if (!hello)
      return std::nullopt;
    const auto answer = AnswerToken(control::ChallengeOf(*hello), PasswordKeyFromText(password));
    EXPECT_TRUE(answer.has_value());
    if (!answer)
      return std::nullopt;
    const size_t from = MessageCount();
    Send(control::ccAuthorize, 0, control::EncodeAuthorizeRequest(*answer));
    const auto reply = WaitFor(TMatch(control::ccAuthorize).From(from));
    return reply ? control::DecodeAuthorizeReply(reply->Data) : std::nullopt;
  }
  // Sends ccCountActive and waits for its reply: everything sent before has
  // been handled by then.
  std::optional<int32_t> RoundTrip() {
    const size_t from = MessageCount();
    Send(control::ccCountActive, 0);
    const auto reply = WaitFor(TMatch(control::ccCountActive).From(from));
    return reply ? control::DecodeCount(reply->Data) : std::nullopt;
  }

  quint16 LocalPort() const { return socket_.localPort(); }
  // "127.0.0.1:<port>" as the engine's log lines name this client.
  QString Peer() const { return "127.0.0.1:" + QString::number(LocalPort()); }

private:
  TFraming framing_;
  bool closed_ = false;
  QTcpSocket socket_; // last: it may still signal while it closes
};

} // namespace controltest
