// TControlServer: listening, sessions, sending and notifications.
#include "control/server/control_server.h"

#include "control/protocol/control_records.h"
#include "control/server/socket_connection.h"
#include "engine/base/ini_file.h"
#include "engine/channel/channel_setting_table.h"
#include "engine/manager/channel_manager.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace control {

// The generator sits behind a shared_ptr, so copies of random_ share one state. Replaced by
// SetRandom in tests.
TControlServer::TControlServer(uint8_t kind, TChannelManager &manager)
    : kind_(kind), manager_(manager) {
  auto rng = std::make_shared<std::minstd_rand>(
      uint32_t(std::chrono::system_clock::now().time_since_epoch().count()));
  // The modulo gives 0..32767, the range ListenRandom's formula expects.
  random_ = [rng] { return uint32_t((*rng)() % 32768); };
  const auto log = [this](const QString &text) { Log(text, false); };
  // Each throttle gets the log sink and a builder for the summary line that counts the n lines it
  // held back within one LogLineInterval.
  failedLogins_ = std::make_unique<TLogThrottle>(log, [](int n) {
    return "Control Server: Authorization error: " + QString::number(n) + " more failed logins";
  });
  // The summary reads limits_.MaxClients when the line is built, so it reports the limit in force
  // at that moment.
  refusedClients_ = std::make_unique<TLogThrottle>(log, [this](int n) {
    return "Control Server: " + QString::number(n) + " more clients refused (at most " +
           QString::number(limits_.MaxClients) + " clients)";
  });
  closedClients_ = std::make_unique<TLogThrottle>(
      log, [](int n) { return "Control Server: " + QString::number(n) + " more clients closed"; });
  // The timer is its own context object, so resetting it in the destructor also cuts the
  // connection to ReleaseHeldLogins.
  loginTimer_ = std::make_unique<QTimer>();
  loginTimer_->setSingleShot(true);
  loginTimer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(loginTimer_.get(), &QTimer::timeout, loginTimer_.get(),
                   [this] { ReleaseHeldLogins(); });
  // Not single-shot: it repeats at the interval SetLimits gives it, while any session exists.
  idleTimer_ = std::make_unique<QTimer>();
  QObject::connect(idleTimer_.get(), &QTimer::timeout, idleTimer_.get(),
                   [this] { CloseSilentClients(); });
  // This must come after the throttles and timers exist, because SetLimits dereferences all of
  // them.
  SetLimits(limits_);
  // The hook holds only a weak_ptr to alive_. Once the destructor resets alive_, a later feed call
  // returns false without touching the server.
  manager_.OnChannelListFeed = [this, alive = std::weak_ptr<int>(alive_)] {
    return !alive.expired() && FeedChannelList();
  };
}

TControlServer::~TControlServer() {
  // Teardown order: the hook goes dead first. Then the timers and the notifier go, so no handler
  // can fire. Then the listener goes.
  alive_.reset();
  loginTimer_.reset();
  idleTimer_.reset();
  acceptNotifier_.reset();
  listener_.reset();
  // Connections close without reporting back: the manager may be gone.
  busy_ = 1;
  sessions_.clear();
  closed_.clear();
}

// Example: IdleTimeout 600 s gives 150000 ms, clamped to 10000 ms. IdleTimeout 20 ms gives 5 ms,
// raised to 10 ms.
void TControlServer::SetLimits(const TLimits &limits) {
  limits_ = limits;
  logins_.SetSettings(limits.Logins);
  for (TLogThrottle *t : {failedLogins_.get(), refusedClients_.get(), closedClients_.get()})
    t->SetInterval(limits.LogLineInterval);
  // Silence is checked a few times per time-out.
  idleTimer_->setInterval(std::clamp(limits.IdleTimeout / 4, std::chrono::milliseconds(10),
                                     std::chrono::milliseconds(10000)));
}

// --- listening -----------------------------------------------------------------------

bool TControlServer::Listen(int port) {
  Log("Control Server: Traying listen on port... " + QString::number(port), true);
  // port_ is kept even when the attempt fails, so GetPort reports the port that was tried.
  port_ = port;
  // The old notifier goes before its listener, so it never watches a closed descriptor.
  acceptNotifier_.reset();
  listener_.reset();
  if (port < 0 || port > 65535)
    return false;
  auto listener = std::make_unique<QTcpServer>();
  if (!listener->listen(listenAddress_, quint16(port)))
    return false;
  // The listener only binds; accepting is done here, so that running out of
  // descriptors pauses it instead of making the notifier fire again at once
  // for the connection that cannot be taken (an engine thread at 100 %).
  listener->pauseAccepting();
  // Readiness on the listening socket means a connection waits. Accept drains the waiting
  // connections.
  acceptNotifier_ =
      std::make_unique<QSocketNotifier>(listener->socketDescriptor(), QSocketNotifier::Read);
  QObject::connect(acceptNotifier_.get(), &QSocketNotifier::activated, acceptNotifier_.get(),
                   [this] { Accept(); });
  listener_ = std::move(listener);
  return true;
}

bool TControlServer::ListenRandom() {
  int port = 0;
  // Example: r=0 gives port 1024, r=32767 gives 9999, and r=16384 gives 1024 + 147046400/32767 =
  // 1024 + 4487 = 5511. The product stays below 2^32.
  for (int attempt = 0; attempt < RandomListenAttempts; ++attempt) {
    const uint32_t r = random_() % 32768;
    port = int(uint32_t(RandomPortFirst) + r * uint32_t(RandomPortLast - RandomPortFirst) / 32767);
    if (Listen(port)) {
      Log("Control Server: Listen on port " + QString::number(port), true);
      return true;
    }
  }
  // The port in the failure line is the last one drawn.
  Log("Control Server: Error listen on port " + QString::number(port), true);
  return false;
}

bool TControlServer::ListenFromIni() {
  const QString fileName = manager_.GetIniFileName();
  Log("Loading INI file: " + fileName, false);
  const IniFile ini(fileName);
  const int port = ini.ReadInteger("GENERAL", "ControlPort", DefaultPort);
  TLimits limits = limits_;
  // A value below 1 from the file becomes 1. The current limits serve as defaults, so missing keys
  // change nothing.
  limits.MaxClients =
      std::max(1, ini.ReadInteger("GENERAL", "ControlMaxClients", limits.MaxClients));
  const int idle =
      ini.ReadInteger("GENERAL", "ControlIdleTimeout", int(limits.IdleTimeout.count() / 1000));
  // The file gives seconds. The default is the current time-out converted back, for example 600. A
  // value of 0 becomes 1 s.
  limits.IdleTimeout = std::chrono::seconds(std::max(1, idle));
  // The limits are applied before Listen, so the first client already sees them.
  SetLimits(limits);
  if (Listen(port)) {
    // GetPort is logged instead of port, so with port 0 the log shows the port the system chose.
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
  // One TBusy covers the whole batch, so sessions dropped while it runs are freed only once the
  // batch ends.
  TBusy busy(*this);
  // The loop takes every waiting connection. It stops once the listener or notifier is gone or
  // disabled.
  while (listener_ && acceptNotifier_ && acceptNotifier_->isEnabled()) {
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const int fd =
        ::accept4(int(listener_->socketDescriptor()), reinterpret_cast<sockaddr *>(&from),
                  &fromLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Transient failures retry at once. Resource exhaustion pauses accepting. Anything else,
      // including EAGAIN, ends the batch.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
        continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        AcceptFailed(errno);
      return; // EAGAIN: nothing waits any more
    }
    if (acceptPaused_)
      Log("Control Server: Accepting clients again", false);
    acceptPaused_ = false;
    // The client is refused only after it is accepted, so its address and port are still known for
    // the log line.
    if (int(sessions_.size()) >= limits_.MaxClients) {
      const QHostAddress address(reinterpret_cast<const sockaddr *>(&from));
      ::close(fd);
      bool isV4 = false;
      // An IPv4-mapped IPv6 peer is shown in dotted form.
      const quint32 v4 = address.toIPv4Address(&isV4);
      const quint16 port = from.ss_family == AF_INET6
                               ? ntohs(reinterpret_cast<const sockaddr_in6 &>(from).sin6_port)
                               : ntohs(reinterpret_cast<const sockaddr_in &>(from).sin_port);
      refusedClients_->Line("Control Server: Client refused " +
                            (isV4 ? QHostAddress(v4).toString() : address.toString()) + ":" +
                            QString::number(port) + " (at most " +
                            QString::number(limits_.MaxClients) + " clients)");
      continue;
    }
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->setSocketDescriptor(fd)) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_unique<TSocketConnection>(std::move(socket), *this);
    // The raw pointer is kept because the unique_ptr moves into the session.
    TSocketConnection *accepted = connection.get();
    ClientConnected(std::move(connection));
    // A peer that has gone before it was accepted reports no close by itself.
    if (FindSession(accepted) != nullptr && !accepted->IsOpen())
      ClientDisconnected(accepted);
  }
}

void TControlServer::AcceptFailed(int error) {
  // Out of descriptors (or memory): the waiting connection cannot be taken
  // now. Try again after a pause rather than at once, which would only spin.
  acceptNotifier_->setEnabled(false);
  // Only the first failure of a pause is logged. acceptPaused_ stays set until the next successful
  // accept.
  if (!acceptPaused_)
    Log("Control Server: Accepting clients paused: " + QString::fromLocal8Bit(std::strerror(error)),
        false);
  acceptPaused_ = true;
  // The notifier is the context object, so the retry is dropped if Listen or the destructor resets
  // the notifier first.
  QTimer::singleShot(limits_.AcceptPause, acceptNotifier_.get(), [this] {
    acceptNotifier_->setEnabled(true);
    Accept();
  });
}

void TControlServer::CloseSilentClients() {
  TBusy busy(*this);
  const auto now = std::chrono::steady_clock::now();
  // A snapshot of the connections is used because DropConnection removes sessions. FindSession
  // skips any session already gone.
  for (TControlConnection *target : Connections()) {
    TSessionInfo *session = FindSession(target);
    if (session == nullptr || session->Requested || session->LoggedIn() ||
        now - session->ConnectedAt < limits_.IdleTimeout)
      continue;
    // The peer text is read before the drop moves the session to closed_.
    const QString peer = session->Peer();
    DropConnection(target);
    // Example: an IdleTimeout of 600000 ms is printed as "600 s".
    closedClients_->Line("Control Server: Client closed " + peer + " (no request for " +
                         QString::number(limits_.IdleTimeout.count() / 1000.0) + " s)");
  }
  // ClientConnected restarts the idle timer for the next client.
  if (sessions_.empty())
    idleTimer_->stop();
}

// --- sessions --------------------------------------------------------------------------

void TControlServer::ClientConnected(std::unique_ptr<TControlConnection> connection) {
  TBusy busy(*this);
  auto session = std::make_unique<TSessionInfo>();
  session->Connection = std::move(connection);
  // Each session gets its own challenge, which Authorize later checks.
  session->Challenge = MakeToken(kVersionMajor, kVersionMinor, kind_);
  const QByteArray src = manager_.DefaultSrcDir().toUtf8();
  const QByteArray dest = manager_.DefaultDestDir().toUtf8();
  const TServerHello hello = MakeServerHello(manager_.GetCount(), session->Challenge,
                                             {src.constData(), size_t(src.size())},
                                             {dest.constData(), size_t(dest.size())});
  // The reference stays valid after push_back because the session lives behind a unique_ptr. If
  // the greeting fails, TBusy keeps the session alive in closed_.
  TSessionInfo &s = *session;
  sessions_.push_back(std::move(session));
  if (!idleTimer_->isActive())
    idleTimer_->start();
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
  // Any framing error ends the connection. Complete messages before the error are handled by
  // SocketRead.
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
  // The session is moved to closed_ rather than destroyed, because a handler further up the stack
  // may still use it or its reader.
  std::unique_ptr<TSessionInfo> session = std::move(*it);
  sessions_.erase(it);
  // A disconnect frees the single login slot.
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
  // ClientDisconnected is called directly because the transport may report the end later. That
  // later report finds no session and does nothing.
  connection->Close();
  ClientDisconnected(connection);
}

void TControlServer::ClientDrained(TControlConnection *connection) {
  TBusy busy(*this);
  TSessionInfo *session = FindSession(connection);
  // Sending stops as soon as the client is over LogHoldBytes again. The remaining lines wait for
  // the next drain.
  while (session != nullptr && !session->HeldLogs.empty() &&
         connection->PendingBytes() <= limits_.LogHoldBytes) {
    QByteArray text;
    // The drop notice goes out before the held lines. Example: 3 dropped and 2 held gives the
    // notice, then the two lines, while the backlog allows.
    if (session->DroppedLogs > 0) {
      text = ("Control Server: " + QString::number(session->DroppedLogs) +
              " log lines were dropped for this client (it read too slowly)")
                 .toUtf8();
      session->DroppedLogs = 0;
    } else {
      text = session->HeldLogs.front();
      session->HeldLogs.pop_front();
    }
    SendTo(*session, ccLog, 0, EncodeText({text.constData(), size_t(text.size())}));
    // The session is looked up again because SendTo may have closed the connection.
    session = FindSession(connection);
  }
}

// --- sending -------------------------------------------------------------------------------

qint64 TControlServer::TotalPending() const {
  qint64 total = 0;
  for (const auto &session : sessions_)
    total += session->Connection->PendingBytes();
  return total;
}

int TControlServer::SendBuffer(std::span<const uint8_t> bytes, TControlConnection *connection) {
  TBusy busy(*this);
  if (connection != nullptr) {
    TSessionInfo *session = FindSession(connection);
    if (session == nullptr)
      return -1;
    // All clients together may not hold more than the cap: one that is
    // behind when it is reached goes.
    if (connection->PendingBytes() > 0 &&
        TotalPending() + qint64(bytes.size()) > limits_.MaxTotalPendingBytes) {
      const QString peer = session->Peer();
      DropConnection(connection);
      closedClients_->Line("Control Server: Client closed " + peer +
                           " (too much output waiting for the clients)");
      return -1;
    }
    if (connection->Write(bytes))
      return int(bytes.size());
    DropConnection(connection);
    return -1;
  }
  // Every connection in turn; a failed write closes only its own. -1 only
  // when nobody got the bytes: a repeat would reach the others twice.
  int result = -1;
  // Each call recurses with one connection, so the cap and failure rules apply per client.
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
  // SendMessage (base class) builds the frame and calls SendBuffer with this session's connection.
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
  // Both encodings are built once, the second from a copy whose secrets are cleared.
  TChannelRecord hidden = record;
  ClearSecrets(hidden);
  const auto full = EncodeImage(record);
  const auto reduced = EncodeImage(hidden);
  for (TControlConnection *target : Connections())
    if (TSessionInfo *session = FindSession(target))
      SendTo(*session, code, index, session->LoggedIn() ? full : reduced);
}

// --- notifications ---------------------------------------------------------------------------

void TControlServer::BroadcastLog(const QString &text) {
  // This returns before the UTF-8 conversion when nobody listens.
  if (!HasClients())
    return;
  TBusy busy(*this);
  const QByteArray utf8 = text.toUtf8();
  for (TControlConnection *target : Connections())
    if (TSessionInfo *session = FindSession(target))
      SendLog(*session, utf8);
}

void TControlServer::SendLog(TSessionInfo &session, const QByteArray &utf8) {
  // A client behind with reading: hold the line instead of queueing it, and
  // let the oldest held lines go.
  if (!session.HeldLogs.empty() || session.Connection->PendingBytes() > limits_.LogHoldBytes) {
    session.HeldLogs.push_back(utf8);
    while (int(session.HeldLogs.size()) > limits_.MaxHeldLogLines) {
      session.HeldLogs.pop_front();
      ++session.DroppedLogs;
    }
    return;
  }
  SendTo(session, ccLog, 0, EncodeText({utf8.constData(), size_t(utf8.size())}));
}

void TControlServer::NotifyChannelAdded(int index, const TChannelRecord &record) {
  BroadcastRecord(ccAddChannel, index, record);
}

void TControlServer::NotifyChannelRemoved(int index, int count) {
  // The data is the channel count after the removal, not the removed count.
  Broadcast(ccRemoveChannel, index, EncodeCount(count));
}

void TControlServer::NotifyChannelChanged(int index, const TChannelRecord &record) {
  BroadcastRecord(ccChannelChanged, index, record);
}

void TControlServer::NotifyChannelStatus(int index, const TChannelStatus &status) {
  Broadcast(ccChannelStatus, index, EncodeImage(status));
}

void TControlServer::Log(const QString &text, bool fileOnly) const {
  // fileOnly is passed on unchanged. The manager decides where the line appears.
  manager_.Log(text, fileOnly);
}

} // namespace control
