// TControlServer: the engine end of the control protocol. It listens on a
// TCP port, keeps one session per connected client (control_session.h),
// greets each client with the server identification and a fresh challenge,
// sends it the channel list on the manager's 100 ms feed, checks
// administrator logins (at most one session is logged in at a time), carries
// out client requests on the channel manager and sends the engine's
// notifications to every client.
//
// Ownership and order: the engine facade owns the server next to the
// channel manager. The manager must outlive every call into the server
// (sockets that close report through it). The destructor does not touch it,
// so the manager may be destroyed first when the server follows at once,
// without the event loop running in between.
// The constructor installs the manager's channel list feed hook
// (OnChannelListFeed); nobody else may set it. It stays harmless after the
// server is gone.
//
// Secrets: a TChannelRecord carries the channel's TEA key or FTP password in
// Pswd. Records reach only the logged-in session with it; every other
// session (list entries, notifications, replies) gets Pswd empty. A complete
// record that arrives with Pswd empty (one fetched before the login) keeps
// the channel's stored secret; a record with the Pswd mark set and an empty
// Pswd does clear it.
//
// Bad input: a frame with a wrong start byte or CRC, one that announces more
// than 1022 message bytes, or a message whose Length disagrees with its frame
// closes that connection; a request whose data does not fit its layout (an
// index list whose count does not match its size, a record of the wrong
// size) is ignored, as are unknown codes and login-only requests from a
// session that is not logged in.
//
// Texts: every text on the wire is UTF-8 (log lines, paths, the fields of
// records and of the greeting, which are cut on a character boundary).
//
// Requests: a ccSetChannel (or an index of ccSetChannels) naming no channel
// changes nothing and is not announced. The notifications carrying records
// must go through the Notify entry points below, not through SendMessage
// with a null connection, which cannot tell the sessions apart.
//
// Limits against a peer that is not logged in (TLimits): failed logins
// from one address are answered ever more slowly after the first few
// (login_throttle.h); at most MaxClients connections are served, more are
// closed at once; a connection that has sent no request for IdleTimeout and
// is not logged in is closed (clients that only watch have asked for the
// list); accepting pauses for AcceptPause when the process runs out of
// descriptors; the output queued for all clients together is capped (a
// client that is behind when the cap is reached is closed) and a client
// behind with reading gets no more log lines queued: they are held, the
// oldest dropped, and sent when it catches up; failed logins, refused and
// closed connections are logged at most once per LogLineInterval, with a
// count of the rest.
//
// Writes are never retried after a pause here: a failed write has already
// closed its connection, so the engine thread is not held up for nothing.
// A broadcast counts as sent when any client got it, so the one repeat of a
// failed send never reaches a client twice. A connection closed for a bad
// frame still sends the replies queued before it.
//
// Threads: everything runs on the thread that created the server (the
// engine thread), which must run a Qt event loop for the sockets and the
// feed timer. Handlers run one at a time; no locks.
#pragma once

#include "control/protocol/control_codes.h"
#include "control/protocol/control_custom.h"
#include "control/protocol/control_payloads.h"
#include "control/protocol/control_records.h"
#include "control/server/control_connection.h"
#include "control/server/control_session.h"
#include "control/server/log_throttle.h"
#include "control/server/login_throttle.h"
#include "engine/base/channel_record.h"
#include "engine/base/password_store.h"

#include <QHostAddress>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class QTcpServer;
class QTimer;
class QSocketNotifier;
class TChannelManager;

namespace control {

class TControlServer : public TControlCustom<TControlConnection> {
public:
  static constexpr int DefaultPort = 1234;
  static constexpr int RandomListenAttempts = 10;
  // ListenRandom draws ports from this range.
  static constexpr int RandomPortFirst = 1024;
  static constexpr int RandomPortLast = 9999;

  // kind: hkStandalone (0) or hkService (1), sent in
  // every challenge. Seeds the port and challenge generator from the clock;
  // not listening yet (the port reads DefaultPort).
  TControlServer(uint8_t kind, TChannelManager &manager);
  // Closes every connection without log lines and stops listening.
  ~TControlServer() override;

  uint8_t Kind() const { return kind_; }

  struct TLimits {
    int MaxClients = 64;
    std::chrono::milliseconds IdleTimeout{10 * 60 * 1000};
    std::chrono::milliseconds AcceptPause{1000};
    qint64 MaxTotalPendingBytes = 64 * 1024 * 1024;
    // A client with more than this waiting to go out gets no log line
    // queued; at most MaxHeldLogLines are held for it.
    qint64 LogHoldBytes = 64 * 1024;
    int MaxHeldLogLines = 200;
    std::chrono::milliseconds LogLineInterval{5000};
    TLoginThrottle::TSettings Logins;
  };
  // ListenFromIni also reads "[GENERAL]" ControlMaxClients and
  // ControlIdleTimeout (seconds) into them.
  void SetLimits(const TLimits &limits);
  const TLimits &Limits() const { return limits_; }

  // --- listening -------------------------------------------------------------
  // The local address to listen on: QHostAddress::Any (default) serves
  // remote operator programs; tests use QHostAddress::LocalHost.
  void SetListenAddress(const QHostAddress &address) { listenAddress_ = address; }
  QHostAddress ListenAddress() const { return listenAddress_; }
  // Logs "Control Server: Traying listen on port... <port>" (log file only)
  // and listens on port, closing an earlier listener first; port 0 lets the
  // system choose. false when the port cannot be opened.
  bool Listen(int port);
  // Up to RandomListenAttempts draws of a port in
  // [RandomPortFirst, RandomPortLast]; logs the outcome (log file only).
  bool ListenRandom();
  // Listens on "[GENERAL]" ControlPort (default DefaultPort) of the
  // manager's INI file; logs the file and the outcome (windows and file).
  bool ListenFromIni();
  // The listening port; the last port set (DefaultPort at first) while not
  // listening.
  int GetPort() const;
  bool IsListening() const;
  // Source of ListenRandom's draws, 0..32767 (tests); a clock-seeded
  // generator unless replaced.
  void SetRandom(std::function<uint32_t()> next) { random_ = std::move(next); }

  // --- sessions ----------------------------------------------------------------
  bool HasClients() const { return !sessions_.empty(); }
  int SessionCount() const { return int(sessions_.size()); }

  // --- notifications (to every client) ------------------------------------------
  // ccLog with the text; nothing when no client is connected.
  void BroadcastLog(const QString &text);
  // The manager's events as the facade forwards them: ccAddChannel,
  // ccRemoveChannel (the new count as data), ccChannelChanged,
  // ccChannelStatus. Records go to sessions that are not logged in without
  // their secret.
  void NotifyChannelAdded(int index, const TChannelRecord &record);
  void NotifyChannelRemoved(int index, int count);
  void NotifyChannelChanged(int index, const TChannelRecord &record);
  void NotifyChannelStatus(int index, const TChannelStatus &status);

  // --- administrator password ---------------------------------------------------
  // The stored administrator password ("[GENERAL]" Password of the manager's
  // INI file) into key; true when none is stored (its first byte is 0), as
  // with a stored value that is not a valid encoding: that refuses every
  // login and is logged once (again after it was mended and broke anew).
  bool ReadPasswordKey(TPasswordKey &key) const;
  // The same as text (up to the first zero); the standalone window logs its
  // own client in with it.
  QString GetPasswordText() const;

  // --- channel list transfer ------------------------------------------------------
  // One 100 ms step of the list transfer (the manager's feed timer calls it):
  // every session waiting for the list gets its next entry. Returns whether a
  // session still waits, i.e. whether the timer must go on.
  bool FeedChannelList();

  // --- transport ---------------------------------------------------------------------
  // The listener calls these for its sockets; other transports (tests, the
  // fuzz target) may call them too.
  // A new client: creates its session and sends the greeting.
  void ClientConnected(std::unique_ptr<TControlConnection> connection);
  // Bytes that arrived on a connection: every complete message is handled
  // in order; a framing error closes the connection. Bytes of a connection
  // without a session are dropped.
  void ClientRead(TControlConnection *connection, std::span<const uint8_t> bytes);
  // The connection has ended: its session goes (and with it the login it
  // held). Calls for a connection without a session do nothing.
  void ClientDisconnected(TControlConnection *connection);
  // Queued bytes of the connection went out: held log lines may follow.
  void ClientDrained(TControlConnection *connection);

protected:
  // One connection, or every connection for nullptr. A failed write closes
  // its connection and gives -1; for every connection the result is -1 only
  // when no write succeeded, so that the one repeat of a failed send never
  // reaches a client twice.
  int SendBuffer(std::span<const uint8_t> bytes, TControlConnection *connection) override;
  bool HandleMessage(const TControlMessage &message, TControlConnection *connection) override;
  void WaitBeforeRetry() override {}

private:
  // Marks a handler on the stack. Sessions of closed connections are freed
  // only when the outermost handler returns: a message being handled points
  // into its session's reader, and a socket may still be emitting.
  class TBusy {
  public:
    explicit TBusy(TControlServer &server) : server_(server) { ++server_.busy_; }
    ~TBusy() {
      if (--server_.busy_ == 0 && !server_.closed_.empty()) {
        const auto closed = std::move(server_.closed_);
        server_.closed_.clear();
      }
    }
    TBusy(const TBusy &) = delete;
    TBusy &operator=(const TBusy &) = delete;

  private:
    TControlServer &server_;
  };

  TSessionInfo *FindSession(const TControlConnection *connection) const;
  // The current connections, for loops during which sessions may go.
  std::vector<TControlConnection *> Connections() const;
  // Closes the connection and removes its session (also when the transport
  // reports the end only later).
  void DropConnection(TControlConnection *connection);
  void Accept();
  // Sends to one session; false when that closed it.
  bool SendTo(TSessionInfo &session, int32_t code, int32_t param, std::span<const uint8_t> data);
  // To every session; a record is sent without its secret to those that
  // are not logged in.
  void Broadcast(int32_t code, int32_t param, std::span<const uint8_t> data);
  void BroadcastRecord(int32_t code, int32_t index, const TChannelRecord &record);
  TChannelRecord RecordFor(const TSessionInfo &session, int index) const;
  void Log(const QString &text, bool fileOnly) const;

  // Requests.
  void HandleLogin(TSessionInfo &session, std::span<const uint8_t> response);
  void AnswerLogin(TSessionInfo &session, std::span<const uint8_t> response);
  void ReleaseHeldLogins();
  void ArmLoginTimer();
  uint8_t Authorize(TSessionInfo &session, std::span<const uint8_t> response);
  void CloseSilentClients();
  void SendLog(TSessionInfo &session, const QByteArray &utf8);
  qint64 TotalPending() const;
  void AcceptFailed(int error);
  void ActivateChannels(const TChannelIndexList &list, bool activate);
  void ApplyRecord(int index, TChannelRecord record);
  void SetChannel(int index, const TChannelRecord &record);
  void AddChannel(const TAddChannelRequest &request);

  const uint8_t kind_;
  TChannelManager &manager_;
  QHostAddress listenAddress_ = QHostAddress::Any;
  int port_ = DefaultPort;
  std::unique_ptr<QTcpServer> listener_;
  std::unique_ptr<QSocketNotifier> acceptNotifier_;
  std::function<uint32_t()> random_;

  std::vector<std::unique_ptr<TSessionInfo>> sessions_; // in connection order
  TSessionInfo *loggedIn_ = nullptr;
  // Sessions whose connection has closed, freed once no handler runs.
  std::vector<std::unique_ptr<TSessionInfo>> closed_;
  int busy_ = 0;
  TLimits limits_;
  TLoginThrottle logins_;
  std::unique_ptr<QTimer> loginTimer_;
  std::unique_ptr<QTimer> idleTimer_;
  std::unique_ptr<TLogThrottle> failedLogins_;
  std::unique_ptr<TLogThrottle> refusedClients_;
  std::unique_ptr<TLogThrottle> closedClients_;
  bool acceptPaused_ = false;
  mutable bool invalidPasswordLogged_ = false;
  // Lets the manager's feed hook see whether the server is still there.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace control
