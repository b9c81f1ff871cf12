// TControlServer: listening, sessions, sending and notifications.
#include "control/server/control_server.h"

#include "control/protocol/control_records.h"
#include "control/server/socket_connection.h"
#include "engine/base/ini_file.h"
#include "engine/manager/channel_manager.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <random>
#include <utility>

namespace control {

TControlServer::TControlServer(uint8_t kind, TChannelManager &manager)
    : kind_(kind), manager_(manager) {
  auto rng = std::make_shared<std::minstd_rand>(
      uint32_t(std::chrono::system_clock::now().time_since_epoch().count()));
  random_ = [rng] { return uint32_t((*rng)() % 32768); };
  manager_.OnChannelListFeed = [this, alive = std::weak_ptr<int>(alive_)] {
    return !alive.expired() && FeedChannelList();
  };
}

TControlServer::~TControlServer() {
  alive_.reset();
  listener_.reset();
  // Connections close without reporting back: the manager may be gone.
  busy_ = 1;
  sessions_.clear();
  closed_.clear();
}

// --- listening -----------------------------------------------------------------------

bool TControlServer::Listen(int port) {
  Log("Control Server: Traying listen on port... " + QString::number(port), true);
  port_ = port;
  listener_.reset();
  if (port < 0 || port > 65535)
    return false;
  auto listener = std::make_unique<QTcpServer>();
  if (!listener->listen(listenAddress_, quint16(port)))
    return false;
  QObject::connect(listener.get(), &QTcpServer::newConnection, listener.get(),
                   [this] { Accept(); });
  listener_ = std::move(listener);
  return true;
}

bool TControlServer::ListenRandom() {
  int port = 0;
  for (int attempt = 0; attempt < RandomListenAttempts; ++attempt) {
    const uint32_t r = random_() % 32768;
    port = int(uint32_t(RandomPortFirst) + r * uint32_t(RandomPortLast - RandomPortFirst) / 32767);
    if (Listen(port)) {
      Log("Control Server: Listen on port " + QString::number(port), true);
      return true;
    }
  }
  Log("Control Server: Error listen on port " + QString::number(port), true);
  return false;
}

bool TControlServer::ListenFromIni() {
  const QString fileName = manager_.GetIniFileName();
  Log("Loading INI file: " + fileName, false);
  const int port = IniFile(fileName).ReadInteger("GENERAL", "ControlPort", DefaultPort);
  if (Listen(port)) {
    Log("Control Server: Listen on port " + QString::number(GetPort()), false);
    return true;
  }
  Log("Control Server: Error listen on port " + QString::number(port), false);
  return false;
}

int TControlServer::GetPort() const {
  return IsListening() ? int(listener_->serverPort()) : port_;
}

bool TControlServer::IsListening() const {
  return listener_ && listener_->isListening();
}

void TControlServer::Accept() {
  TBusy busy(*this);
  while (listener_ && listener_->hasPendingConnections()) {
    QTcpSocket *socket = listener_->nextPendingConnection();
    socket->setParent(nullptr); // sessions outlive a listener that is replaced
    auto connection =
        std::make_unique<TSocketConnection>(std::unique_ptr<QTcpSocket>(socket), *this);
    TSocketConnection *accepted = connection.get();
    ClientConnected(std::move(connection));
    // A peer that has gone before it was accepted reports no close by itself.
    if (FindSession(accepted) != nullptr && !accepted->IsOpen())
      ClientDisconnected(accepted);
  }
}

// --- sessions --------------------------------------------------------------------------

void TControlServer::ClientConnected(std::unique_ptr<TControlConnection> connection) {
  TBusy busy(*this);
  auto session = std::make_unique<TSessionInfo>();
  session->Connection = std::move(connection);
  session->Challenge = MakeToken(kVersionMajor, kVersionMinor, kind_);
  const QByteArray src = manager_.DefaultSrcDir().toLatin1();
  const QByteArray dest = manager_.DefaultDestDir().toLatin1();
  const TServerHello hello = MakeServerHello(manager_.GetCount(), session->Challenge,
                                             {src.constData(), size_t(src.size())},
                                             {dest.constData(), size_t(dest.size())});
  TSessionInfo &s = *session;
  sessions_.push_back(std::move(session));
  // Logged before the greeting goes out: a failed send ends the session
  // and logs the disconnection at once.
  Log("Control Server: Client connected " + s.Peer(), true);
  SendTo(s, ccHello, 0, EncodeImage(hello));
}

void TControlServer::ClientRead(TControlConnection *connection, std::span<const uint8_t> bytes) {
  TBusy busy(*this);
  TSessionInfo *session = FindSession(connection);
  if (session == nullptr)
    return;
  if (SocketRead(connection, session->Reader, bytes) != TFrameError::None)
    DropConnection(connection);
}

void TControlServer::ClientDisconnected(TControlConnection *connection) {
  TBusy busy(*this);
  const auto it = std::find_if(sessions_.begin(), sessions_.end(), [connection](const auto &s) {
    return s->Connection.get() == connection;
  });
  if (it == sessions_.end())
    return;
  std::unique_ptr<TSessionInfo> session = std::move(*it);
  sessions_.erase(it);
  if (loggedIn_ == session.get())
    loggedIn_ = nullptr;
  const QString peer = session->Peer();
  closed_.push_back(std::move(session));
  Log("Control Server: Client disconnected " + peer, true);
}

TSessionInfo *TControlServer::FindSession(const TControlConnection *connection) const {
  for (const auto &session : sessions_)
    if (session->Connection.get() == connection)
      return session.get();
  return nullptr;
}

void TControlServer::DropConnection(TControlConnection *connection) {
  TBusy busy(*this);
  connection->Close();
  ClientDisconnected(connection);
}

// --- sending -------------------------------------------------------------------------------

int TControlServer::SendBuffer(std::span<const uint8_t> bytes, TControlConnection *connection) {
  TBusy busy(*this);
  if (connection != nullptr) {
    if (FindSession(connection) == nullptr)
      return -1;
    if (connection->Write(bytes))
      return int(bytes.size());
    DropConnection(connection);
    return -1;
  }
  // Every connection in turn; a failed write closes only its own. -1 only
  // when nobody got the bytes: a repeat would reach the others twice.
  int result = -1;
  for (TControlConnection *target : Connections())
    if (SendBuffer(bytes, target) != -1)
      result = int(bytes.size());
  return result;
}

std::vector<TControlConnection *> TControlServer::Connections() const {
  std::vector<TControlConnection *> connections;
  for (const auto &session : sessions_)
    connections.push_back(session->Connection.get());
  return connections;
}

bool TControlServer::SendTo(TSessionInfo &session, int32_t code, int32_t param,
                            std::span<const uint8_t> data) {
  return SendMessage(code, param, session.Connection.get(), data) != -1;
}

void TControlServer::Broadcast(int32_t code, int32_t param, std::span<const uint8_t> data) {
  TBusy busy(*this);
  for (TControlConnection *target : Connections())
    if (TSessionInfo *session = FindSession(target))
      SendTo(*session, code, param, data);
}

void TControlServer::BroadcastRecord(int32_t code, int32_t index, const TChannelRecord &record) {
  TBusy busy(*this);
  TChannelRecord hidden = record;
  HideSecret(hidden);
  const auto full = EncodeImage(record);
  const auto reduced = EncodeImage(hidden);
  for (TControlConnection *target : Connections())
    if (TSessionInfo *session = FindSession(target))
      SendTo(*session, code, index, session->LoggedIn() ? full : reduced);
}

// --- notifications ---------------------------------------------------------------------------

void TControlServer::BroadcastLog(const QString &text) {
  if (!HasClients())
    return;
  const QByteArray utf8 = text.toUtf8();
  Broadcast(ccLog, 0, EncodeText({utf8.constData(), size_t(utf8.size())}));
}

void TControlServer::NotifyChannelAdded(int index, const TChannelRecord &record) {
  BroadcastRecord(ccAddChannel, index, record);
}

void TControlServer::NotifyChannelRemoved(int index, int count) {
  Broadcast(ccRemoveChannel, index, EncodeCount(count));
}

void TControlServer::NotifyChannelChanged(int index, const TChannelRecord &record) {
  BroadcastRecord(ccChannelChanged, index, record);
}

void TControlServer::NotifyChannelStatus(int index, const TChannelStatus &status) {
  Broadcast(ccChannelStatus, index, EncodeImage(status));
}

void TControlServer::Log(const QString &text, bool fileOnly) {
  manager_.Log(text, fileOnly);
}

} // namespace control
