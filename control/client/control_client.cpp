#include "control/client/control_client.h"

#include "control/protocol/control_codes.h"
#include "control/protocol/control_payloads.h"
#include "engine/base/password_store.h"

#include <QTcpSocket>
#include <array>

namespace control {

TControlClient::TControlClient() : socket_(std::make_unique<QTcpSocket>()) {
  QTcpSocket *s = socket_.get();
  QObject::connect(s, &QTcpSocket::readyRead, s, [this] { SocketReadyRead(); });
  QObject::connect(s, &QTcpSocket::connected, s, [this] { SocketConnected(); });
  QObject::connect(s, &QTcpSocket::disconnected, s, [this] { SocketDisconnected(); });
  QObject::connect(s, &QTcpSocket::errorOccurred, s,
                   [this](QAbstractSocket::SocketError error) { SocketError(int(error)); });
  QObject::connect(s, &QTcpSocket::stateChanged, s, [this](QAbstractSocket::SocketState state) {
    if (state == QAbstractSocket::ConnectingState)
      SocketConnecting();
  });
}

TControlClient::~TControlClient() {
  // No handler runs from a destructor: the close below stays silent.
  QObject::disconnect(socket_.get(), nullptr, nullptr, nullptr);
  socket_->abort();
}

bool TControlClient::IsActive() const {
  return socket_->state() != QAbstractSocket::UnconnectedState;
}

bool TControlClient::IsConnected() const {
  return socket_->state() == QAbstractSocket::ConnectedState;
}

void TControlClient::Connect() {
  if (IsActive() || port_ < 1 || port_ > 65535) {
    Log("Control Client: Connect exception");
    return;
  }
  ++generation_;
  reader_.Clear();
  lastError_.clear();
  socket_->connectToHost(address_, quint16(port_));
}

bool TControlClient::Disconnect() {
  switch (socket_->state()) {
  case QAbstractSocket::UnconnectedState:
    return true;
  case QAbstractSocket::ConnectedState:
    // Sends what is still buffered, then closes; `disconnected` follows.
    socket_->disconnectFromHost();
    return false;
  case QAbstractSocket::ClosingState:
    return false; // a close is already under way
  default:
    // Still looking up or connecting: the socket would otherwise finish the
    // connect before closing. Abort, and report the close like any other,
    // since a caller that got false waits for OnDisconnected.
    socket_->abort();
    SocketDisconnected();
    return false;
  }
}

void TControlClient::Reconnect() {
  if (socket_->state() == QAbstractSocket::HostLookupState ||
      socket_->state() == QAbstractSocket::ConnectingState) {
    socket_->abort();
    SocketDisconnected();
  } else if (IsActive()) {
    socket_->abort(); // `disconnected` is raised from here when it was connected
  }
  Connect();
}

bool TControlClient::Authorize(const QString &password) {
  const TPasswordKey key = PasswordKeyFromText(password.toUtf8());
  const auto answer = challenge_.empty() ? std::nullopt : AnswerToken(challenge_, key);
  if (!answer) {
    Log("Control Client: Autorization hash failed");
    return false;
  }
  return Request(ccAuthorize, 0, EncodeAuthorizeRequest(*answer));
}

bool TControlClient::Request(int32_t code, int32_t param, std::span<const uint8_t> data) {
  if (data.size() > kMaxDataSize) {
    // One message cannot carry it, and splitting would change what the
    // engine does (a second activation request is dropped while the first
    // runs), so the request is refused as a whole.
    Log(QString("Control Client: Request %1 too long (%2 bytes), not sent")
            .arg(code)
            .arg(data.size()));
    return false;
  }
  return SendMessage(code, param, socket_.get(), data) != -1;
}

int TControlClient::SendBuffer(std::span<const uint8_t> bytes, QTcpSocket *) {
  if (!IsConnected())
    return -1;
  const qint64 written =
      socket_->write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
  return written == qint64(bytes.size()) ? int(written) : -1;
}

void TControlClient::WaitBeforeRetry() {
  // The socket's state only changes in the event loop, so while it is not
  // connected the retry fails the same way at once; waiting would only freeze
  // the window thread.
  if (IsConnected())
    TControlCustom::WaitBeforeRetry();
}

void TControlClient::SocketConnecting() {
  Log("Control Client: Connecting... " + Endpoint());
}

void TControlClient::SocketConnected() {
  Log("Control Client: Connect successfull " + Endpoint());
}

void TControlClient::SocketError(int error) {
  // A peer that closes is a normal end of the connection, reported by the
  // disconnect that follows.
  if (error == QAbstractSocket::RemoteHostClosedError)
    return;
  lastError_ = socket_->errorString();
  Log("Control Client: Connect error " + Endpoint());
  if (OnConnectError)
    OnConnectError();
}

void TControlClient::SocketDisconnected() {
  ++generation_;
  reader_.Clear();
  Log("Control Client: Disconnect " + Endpoint());
  if (OnDisconnected)
    OnDisconnected();
}

void TControlClient::SocketReadyRead() {
  const uint64_t generation = generation_;
  std::array<uint8_t, 4096> chunk;
  while (generation == generation_ && socket_->bytesAvailable() > 0) {
    const qint64 n = socket_->read(reinterpret_cast<char *>(chunk.data()), qint64(chunk.size()));
    if (n <= 0)
      return;
    const TFrameError error =
        SocketRead(socket_.get(), reader_, std::span(chunk.data(), size_t(n)));
    if (generation != generation_)
      return; // a handler closed or reopened the connection
    if (error != TFrameError::None) {
      CloseAfterFramingError();
      return;
    }
  }
}

void TControlClient::CloseAfterFramingError() {
  reader_.Clear();
  socket_->abort(); // `disconnected` follows from here
}

bool TControlClient::HandleMessage(const TControlMessage &message, QTcpSocket *) {
  const uint64_t generation = generation_;
  const int index = message.Param;
  switch (message.Code) {
  case ccLog:
    if (OnLog)
      OnLog(QString::fromUtf8(DecodeText(message.Data)));
    break;
  case ccHello:
    HandleHello(message.Data);
    break;
  case ccChannelList:
    if (const auto entry = DecodeImage<TChannelListEntry>(message.Data)) {
      accessState_ = entry->State;
      if (OnListEntry)
        OnListEntry(index, *entry);
    }
    break;
  case ccAuthorize:
    if (const auto reply = DecodeAuthorizeReply(message.Data)) {
      accessState_ = reply->State;
      if (OnAuthorize)
        OnAuthorize(uint16_t(reply->Result | reply->State << 8));
    }
    break;
  case ccAddChannel:
    if (const auto record = DecodeImage<TChannelRecord>(message.Data); record && OnChannelAdded)
      OnChannelAdded(index, *record);
    break;
  case ccRemoveChannel:
    if (const auto count = DecodeCount(message.Data); count && OnChannelRemoved)
      OnChannelRemoved(index, *count);
    break;
  case ccChannelChanged:
    if (const auto record = DecodeImage<TChannelRecord>(message.Data); record && OnChannelChanged)
      OnChannelChanged(index, *record);
    break;
  case ccChannelStatus:
    if (const auto status = DecodeImage<TChannelStatus>(message.Data); status && OnStatus)
      OnStatus(index, *status);
    break;
  case ccGetChannel:
    if (const auto record = DecodeImage<TChannelRecord>(message.Data); record && OnChannelReply)
      OnChannelReply(index, *record);
    break;
  case ccSetChannel:
    if (const auto record = DecodeImage<TChannelRecord>(message.Data); record && OnChannelUpdated)
      OnChannelUpdated(index, *record);
    break;
  case ccDataFilePath:
    if (OnDataFilePath)
      OnDataFilePath(index, QString::fromUtf8(DecodeText(message.Data)));
    break;
  default:
    break;
  }
  return generation == generation_;
}

void TControlClient::HandleHello(std::span<const uint8_t> data) {
  accessState_ = 0;
  challenge_.clear();
  const auto hello = DecodeImage<TServerHello>(data);
  const auto token = hello ? CheckToken(ChallengeOf(*hello)) : std::nullopt;
  if (!token) {
    Log("Control Client: Server identification failed");
    return;
  }
  challenge_ = ChallengeOf(*hello);
  if (OnHello)
    OnHello(*hello);
  const auto &b = *token;
  Log(QString("Control Client: %1 server, ver. 2.%2.%3 was detected")
          .arg(ServerKindName(b[2]))
          .arg(b[0])
          .arg(b[1]));
}

void TControlClient::Log(const QString &text) {
  if (OnLog)
    OnLog(text);
}

QString TControlClient::Endpoint() const {
  return address_ + ":" + QString::number(port_);
}

} // namespace control
