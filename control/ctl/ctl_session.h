// TCtlSession: one run of an Orlix_ctl command against an engine, over a
// TOrlixClient. It connects, waits for the engine's greeting, fetches what
// the command needs (the channel list, or the named channels), logs in when
// the command needs it, sends the request and makes sure the engine has
// handled it before it ends: requests of the protocol have no reply, so a
// harmless request with a reply (a data file path) follows, and the engine
// answers in order. Activation and deactivation are followed until the
// channels report the new state (or the wait runs out); since the engine
// drops such a request while an earlier one is still being worked through,
// it is repeated meanwhile (repeating it is harmless).
//
// `add` waits for the engine to announce the new channel (by its name);
// `set` checks every change against the channels it fetched before it logs
// in, then reads each channel back and names the keys the engine did not
// take; `remove` goes from the highest index down and waits for each
// announcement; `check` judges the channel list (ctl_check.h) and reports
// every failure as its status line.
//
// Every wait is bounded: connecting and each answer by the timeout option,
// the new state of channels by the wait option. The session reports through
// TCtlIo and ends with an exit code (ctl_options.h); it never prints the
// password.
//
// Lives on a thread with a Qt event loop; every step runs there.
#pragma once

#include "control/client/orlix_client.h"
#include "control/ctl/ctl_format.h"
#include "control/ctl/ctl_options.h"

#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ctl {

struct TCtlIo {
  // One or more whole lines for standard output / standard error.
  std::function<void(const std::string &text)> Out;
  std::function<void(const std::string &text)> Err;
  // The administrator password, asked for only when a login is due; nullopt
  // with the reason in `error` when none can be had.
  std::function<std::optional<std::string>(std::string &error)> Password;
};

class TCtlSession {
public:
  TCtlSession(TCtlOptions options, TCtlIo io);
  ~TCtlSession();
  TCtlSession(const TCtlSession &) = delete;
  TCtlSession &operator=(const TCtlSession &) = delete;

  // Connects; the session then runs on the event loop until it finishes.
  void Start();
  // Ctrl+C or SIGTERM: following the log ends normally (exit code 0), any
  // other command ends as interrupted.
  void Interrupt();

  bool Finished() const { return finished_; }
  int ExitCode() const { return exitCode_; }
  // Called once, when the session has finished.
  std::function<void(int exitCode)> OnFinished;

private:
  enum class TPhase {
    Connecting,
    Listing,
    LoggingIn,
    Fetching,
    Waiting,
    Barrier,
    Following,
    Adding,
    Verifying,
    Removing
  };

  // Client events.
  void HandleLog(const QString &text);
  void HandleHello(const control::TServerHello &hello);
  void HandleDisconnected();
  void HandleConnectError();
  void HandleListEntry(int index, const control::TChannelListEntry &entry);
  void HandleAuthorize(uint16_t reply);
  void HandleRecord(int index, const TChannelRecord &record);
  void HandleDataFilePath(int index, const QString &path);
  void HandleReply(int index, const TChannelRecord &record);
  void HandleAdded(int index, const TChannelRecord &record);
  void HandleRemoved(int index, int count);

  // Steps.
  void AfterHello();
  void LoginIfNeeded(std::function<void()> then);
  void FetchChannels();
  void Act();
  void ActivateOrDeactivate(bool activate);
  void DownloadOrDisconnect(bool download);
  void Barrier(std::function<void()> then);
  void SendActivation(const control::TChannelIndexList &indices);
  void PollWaiting();
  void WaitExpired();
  void PrintList();
  // add, set, remove (ctl_session_edit.cpp).
  void SendNewChannel();
  void SendChanges();
  void SendRemovals();

  void ArmTimeout(const QString &what, int exitCode);
  void Print(const QString &text);
  void Report(const QString &text);
  void Fail(int exitCode, const QString &message);
  void Finish(int exitCode);
  QString Engine() const;
  QString Seconds(std::chrono::milliseconds duration) const;
  QString Label(int index) const;

  TCtlOptions options_;
  TCtlIo io_;
  control::TOrlixClient client_;
  TPhase phase_ = TPhase::Connecting;
  bool finished_ = false;
  // The login used the default administrator password: warn once logged in.
  bool defaultPassword_ = false;
  int exitCode_ = kExitFailed;

  QTimer timeout_; // each answer
  int timeoutCode_ = kExitFailed;
  QString timeoutMessage_;
  QTimer waitTimer_; // the new state of activated/deactivated channels
  QTimer pollTimer_;

  int channelCount_ = 0;
  std::vector<int> indices_;              // the channels named, resolved
  std::vector<TChannelRow> rows_;         // list transfer
  std::map<int, TChannelRecord> records_; // fetched channels
  std::optional<QString> dataPath_;       // show
  std::function<void()> afterLogin_;
  std::function<void()> afterBarrier_;
  // A channel whose new state has not been confirmed yet.
  struct TWaiting {
    int Index = 0;
    // A server-role channel shows as active while its listening socket is
    // still being opened; it counts once it has stayed active for a while.
    std::optional<std::chrono::steady_clock::time_point> ActiveSince;
  };
  std::vector<TWaiting> waiting_;
  bool wantActive_ = false;
  std::chrono::steady_clock::time_point lastSent_;
  // set: keys an active channel was not sent, per channel; remove: the
  // indices whose removal has not been announced yet.
  std::map<int, std::vector<const TChannelKey *>> held_;
  std::vector<int> pending_;
  bool partly_ = false;    // set: some key was not applied
  TChannelRecord added_{}; // add: the channel asked for
};

// Runs the session on a local event loop until it finishes; its exit code.
int RunCtlSession(TCtlSession &session);

} // namespace ctl
