/*
 * Drives one Orlix_ctl command as a phase machine over the client. The constructor routes every
 * client callback to a Handle method, and each of them checks finished_ and phase_ before it acts.
 * Steps chain through two stored continuations: afterLogin_, run when the login is accepted, and
 * afterBarrier_, run when the barrier request is answered. One single-shot timer guards each
 * awaited answer with its own message and exit code. Finish runs only once; it stops the timers,
 * disconnects and calls OnFinished, which RunCtlSession uses to leave its local event loop.
 */
#include "control/ctl/ctl_session.h"

#include "engine/base/password_store.h"

#include "control/protocol/control_codes.h"
#include "control/protocol/control_payloads.h"
#include "engine/base/date_format.h"
#include "engine/base/engine_codes.h"

#include <QDateTime>
#include <QEventLoop>
#include <algorithm>

namespace ctl {

namespace {

// How often channels that are waiting for their new state are asked again,
// in case a change notification was missed.
constexpr std::chrono::milliseconds kPollInterval{500};
// How often an activation or deactivation request is repeated while the
// channels have not reached the new state.
constexpr std::chrono::milliseconds kResendInterval{2000};
// How long a server-role channel must stay active, with its link past the
// opening, before it counts: the engine may still take it back meanwhile.
constexpr std::chrono::milliseconds kServerSettle{1000};

// Log lines with this prefix come from the client, not the engine; they reach standard error only
// with --verbose.
constexpr const char *kClientPrefix = "Control Client: ";
// Seen while connecting, this line means the peer answered but not as an engine.
constexpr const char *kIdentificationFailed = "Control Client: Server identification failed";

} // namespace

TCtlSession::TCtlSession(TCtlOptions options, TCtlIo io)
    : options_(std::move(options)), io_(std::move(io)) {
  // Messages name the time-out; a coarse timer could end it early.
  timeout_.setTimerType(Qt::PreciseTimer);
  timeout_.setSingleShot(true);
  // The one timer serves every wait. ArmTimeout sets the message and exit code that it fails with
  // when it fires.
  QObject::connect(&timeout_, &QTimer::timeout, &timeout_,
                   [this] { Fail(timeoutCode_, timeoutMessage_); });
  waitTimer_.setTimerType(Qt::PreciseTimer);
  waitTimer_.setSingleShot(true);
  QObject::connect(&waitTimer_, &QTimer::timeout, &waitTimer_, [this] { WaitExpired(); });
  // Not set single-shot, so it repeats every 500 ms once ActivateOrDeactivate starts it.
  pollTimer_.setInterval(kPollInterval);
  QObject::connect(&pollTimer_, &QTimer::timeout, &pollTimer_, [this] { PollWaiting(); });

  client_.SetAddress(QString::fromStdString(options_.Address));
  client_.SetPort(options_.Port);
  client_.SetOnLog([this](const QString &text) { HandleLog(text); });
  client_.SetOnHello([this](const control::TServerHello &hello) { HandleHello(hello); });
  client_.SetOnDisconnected([this] { HandleDisconnected(); });
  client_.SetOnConnectError([this] { HandleConnectError(); });
  client_.SetOnListEntry(
      [this](int index, const control::TChannelListEntry &e) { HandleListEntry(index, e); });
  client_.SetOnAuthorize([this](uint16_t reply) { HandleAuthorize(reply); });
  // Shared by the changed and updated notifications. HandleRecord uses them only while fetching or
  // waiting.
  const auto record = [this](int index, const TChannelRecord &r) { HandleRecord(index, r); };
  // Replies go through HandleReply, which handles them itself only while verifying and otherwise
  // passes them to HandleRecord.
  client_.SetOnChannelReply([this](int index, const TChannelRecord &r) { HandleReply(index, r); });
  client_.SetOnChannelAdded([this](int index, const TChannelRecord &r) { HandleAdded(index, r); });
  client_.SetOnChannelRemoved([this](int index, int count) { HandleRemoved(index, count); });
  client_.SetOnChannelChanged(record);
  client_.SetOnChannelUpdated(record);
  client_.SetOnDataFilePath([this](int index, const QString &p) { HandleDataFilePath(index, p); });
}

TCtlSession::~TCtlSession() = default;

void TCtlSession::Start() {
  phase_ = TPhase::Connecting;
  // Armed before connecting, so a greeting that does not arrive within the timeout ends the run as
  // unreachable (exit 4).
  ArmTimeout("no answer from the engine at " + Engine() + " within " + Seconds(options_.Timeout),
             kExitUnreachable);
  client_.Connect();
}

void TCtlSession::Interrupt() {
  if (finished_)
    return;
  // Following the log has no other end, so an interrupt there is a normal exit (0).
  if (phase_ == TPhase::Following)
    Finish(kExitOk);
  else
    Fail(kExitInterrupted, "interrupted");
}

// --- client events -------------------------------------------------------------

void TCtlSession::HandleLog(const QString &text) {
  if (finished_)
    return;
  if (text.startsWith(kClientPrefix)) {
    if (options_.Verbose)
      io_.Err(CleanText(text).toStdString() + "\n");
    if (text == kIdentificationFailed && phase_ == TPhase::Connecting)
      Fail(kExitUnreachable, "the peer at " + Engine() + " is not an Orlix engine");
    return;
  }
  // Engine lines are output only while following the log. In JSON each line carries the time it
  // arrived here.
  if (phase_ == TPhase::Following && options_.Json) {
    io_.Out(FormatLogJson(QDateTime::currentDateTime(), text));
  } else if (phase_ == TPhase::Following) {
    QString line = CleanText(text);
    if (options_.Timestamps)
      line = FormatDate("YYYY-MM-DD HH:NN:SS", QDateTime::currentDateTime()) + "  " + line;
    Print(line);
  } else if (options_.Verbose) {
    io_.Err(CleanText(text).toStdString() + "\n");
  }
}

void TCtlSession::HandleConnectError() {
  // Connect errors after the greeting are ignored; a lost connection arrives as a disconnect
  // instead.
  if (!finished_ && phase_ == TPhase::Connecting)
    Fail(kExitUnreachable,
         "cannot reach the engine at " + Engine() + ": " + client_.LastErrorText());
}

void TCtlSession::HandleDisconnected() {
  if (finished_)
    return;
  // A close before the greeting means no engine was reached (exit 4); a close after it means the
  // command failed (exit 1).
  if (phase_ == TPhase::Connecting)
    Fail(kExitUnreachable,
         "the engine at " + Engine() + " closed the connection before identifying itself");
  else
    Fail(kExitFailed, "the connection to the engine at " + Engine() + " was closed");
}

void TCtlSession::HandleHello(const control::TServerHello &hello) {
  // Only the first greeting, while connecting, counts.
  if (finished_ || phase_ != TPhase::Connecting)
    return;
  timeout_.stop();
  // A negative count is clamped to 0, so every channel number later reads as "does not exist".
  channelCount_ = std::max(0, hello.ChannelCount);
  AfterHello();
}

void TCtlSession::HandleListEntry(int index, const control::TChannelListEntry &entry) {
  if (finished_ || phase_ != TPhase::Listing)
    return;
  // An entry with a negative index adds no row, but its state is still read, so it can end the
  // transfer.
  if (index >= 0)
    rows_.push_back({index, entry.Record, entry.Status});
  // More entries follow. Re-arming the timer here bounds each gap between entries, not the whole
  // list.
  if (entry.State == control::ssListing) {
    ArmTimeout("the engine stopped sending its channel list", kExitFailed);
    return;
  }
  timeout_.stop();
  // check judges the list without logging in and prints one status line.
  if (options_.Command == TCtlCommand::Check) {
    const TCheckResult result = EvaluateCheck(rows_, options_.Check, QDateTime::currentDateTime());
    io_.Out(result.Line);
    Finish(result.Code);
    return;
  }
  LoginIfNeeded([this] { PrintList(); });
}

void TCtlSession::PrintList() {
  const bool counters = options_.Command == TCtlCommand::Counters;
  if (options_.Json)
    io_.Out(FormatRowsJson(rows_, counters ? TRowKeys(kCounterKeys) : TRowKeys(kListKeys)));
  else
    io_.Out(counters ? FormatCounters(rows_, options_.Tab)
                     : FormatChannelTable(rows_, options_.Tab));
  Finish(kExitOk);
}

void TCtlSession::HandleAuthorize(uint16_t reply) {
  if (finished_ || phase_ != TPhase::LoggingIn)
    return;
  timeout_.stop();
  // Only the low byte holds the result. For example, a reply of 0x0102 is compared as 0x02.
  switch (reply & 0xFF) {
  case control::arLoggedIn:
    if (options_.Verbose)
      io_.Err("Orlix_ctl: logged in as administrator\n");
    // The default-password flag was set in LoginIfNeeded when the password was sent.
    if (defaultPassword_)
      io_.Err(std::string("Orlix_ctl: ") + DefaultPasswordWarning + "\n");
    afterLogin_();
    break;
  case control::arRefused:
    Fail(kExitLogin, "login refused: wrong password, or the engine has no administrator password");
    break;
  case control::arOtherLoggedIn:
    Fail(kExitLogin, "login refused: another operator is logged in to the engine");
    break;
  default:
    Fail(kExitLogin, QString("login refused (result %1)").arg(reply & 0xFF));
    break;
  }
}

void TCtlSession::HandleRecord(int index, const TChannelRecord &record) {
  if (finished_)
    return;
  // Records of channels that were not named are ignored. A repeated record replaces the same map
  // entry, so the size counts distinct channels. With indices {2, 5}, Act runs once both have
  // arrived, and for show only once the data path has arrived too.
  if (phase_ == TPhase::Fetching) {
    if (std::find(indices_.begin(), indices_.end(), index) == indices_.end())
      return;
    records_[index] = record;
    if (records_.size() == indices_.size() &&
        (options_.Command != TCtlCommand::Show || dataPath_)) {
      timeout_.stop();
      Act();
    }
    return;
  }
  if (phase_ != TPhase::Waiting)
    return;
  const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                               [index](const TWaiting &w) { return w.Index == index; });
  if (it == waiting_.end())
    return;
  records_[index] = record;
  // Not yet in the wanted state: the settle clock restarts, so the settle time must pass without a
  // break.
  if ((record.Active != 0) != wantActive_) {
    it->ActiveSince.reset();
    return;
  }
  if (wantActive_ && record.Server) {
    // A KB2 server-role channel reads as active from the moment its link
    // opens; whether it listens is decided on the link's worker thread, which
    // may take longer than the settle time on a busy host. Only a link that
    // has left "opened" and has not ended counts.
    if (IsKb2Mode(record.Mode) && (record.State == csIdle || record.State == csServerOpened)) {
      it->ActiveSince.reset();
      return;
    }
    // The first active sighting starts the clock. For example, if it is seen at t, the poll at
    // t+0.5 s returns, and a record at or after t+1 s counts.
    const auto now = std::chrono::steady_clock::now();
    if (!it->ActiveSince)
      it->ActiveSince = now;
    if (now - *it->ActiveSince < kServerSettle)
      return; // the polls bring the next look
  }
  // A confirmed channel leaves the list; the last one ends the run with exit 0.
  waiting_.erase(it);
  Print(Label(index) + (wantActive_ ? ": active" : ": idle"));
  if (waiting_.empty())
    Finish(kExitOk);
}

void TCtlSession::HandleReply(int index, const TChannelRecord &record) {
  // Outside verification, replies are treated like change notifications.
  if (finished_ || phase_ != TPhase::Verifying) {
    HandleRecord(index, record);
    return;
  }
  // A reply for an index that is no longer pending, such as a repeat, is ignored.
  const auto it = std::find(pending_.begin(), pending_.end(), index);
  if (it == pending_.end())
    return;
  pending_.erase(it);
  records_[index] = record;
  // Keys held back because the channel was active are merged, without duplicates, with the keys
  // the engine did not take.
  std::vector<const TChannelKey *> missing = held_[index];
  for (const TChannelKey *key : KeysNotTaken(options_.Edit, record))
    if (std::find(missing.begin(), missing.end(), key) == missing.end())
      missing.push_back(key);
  if (missing.empty()) {
    Print(Label(index) + ": changed");
  } else {
    QStringList names;
    for (const TChannelKey *key : missing)
      names << key->Name;
    Report(Label(index) + ": not applied: " + names.join(", ") +
           (record.Active ? " (the channel is active; deactivate it first)" : ""));
    partly_ = true;
  }
  // Ends once every pending channel has answered; any channel with a key not applied makes the
  // exit code 1.
  if (pending_.empty())
    Finish(partly_ ? kExitFailed : kExitOk);
}

void TCtlSession::HandleDataFilePath(int index, const QString &path) {
  if (finished_)
    return;
  // Index -1 is the barrier's marker request. The engine answers in order, so this answer means
  // every earlier request has been handled.
  if (phase_ == TPhase::Barrier && index == -1) {
    timeout_.stop();
    afterBarrier_();
  } else if (phase_ == TPhase::Fetching && options_.Command == TCtlCommand::Show &&
             index == indices_.front()) {
    dataPath_ = path;
    if (records_.size() == indices_.size()) {
      timeout_.stop();
      Act();
    }
  }
}

// --- steps ---------------------------------------------------------------------

void TCtlSession::AfterHello() {
  switch (options_.Command) {
  case TCtlCommand::Log:
    // Following is set before a possible login. During the login engine lines only go to verbose
    // output; the continuation then sets Following again.
    phase_ = TPhase::Following;
    if (options_.Verbose)
      io_.Err("Orlix_ctl: following the log of the engine at " + Engine().toStdString() +
              " (Ctrl+C ends)\n");
    if (options_.Login)
      LoginIfNeeded([this] { phase_ = TPhase::Following; });
    return;
  case TCtlCommand::List:
  case TCtlCommand::Counters:
  case TCtlCommand::Check:
    phase_ = TPhase::Listing;
    client_.RequestChannelList();
    ArmTimeout("the engine did not send its channel list within " + Seconds(options_.Timeout),
               kExitFailed);
    return;
  case TCtlCommand::Save:
    // save and add name no channels, so neither needs the range checks below.
    LoginIfNeeded([this] { Act(); });
    return;
  case TCtlCommand::Add:
    LoginIfNeeded([this] { SendNewChannel(); });
    return;
  default:
    break;
  }

  // With all channels, 3 channels give the indices 0, 1, 2.
  if (options_.Channels.All) {
    for (int i = 0; i < channelCount_; ++i)
      indices_.push_back(i);
    if (indices_.empty()) {
      Report("the engine has no channels");
      Finish(kExitOk);
      return;
    }
  } else {
    indices_ = options_.Channels.Indices;
  }
  // Checked only now, because the channel count comes with the greeting. Channel 5 with 3 channels
  // reports "channels 0 to 2".
  for (const int index : indices_)
    if (index >= channelCount_) {
      Fail(kExitUsage,
           channelCount_ == 0
               ? QString("channel %1 does not exist: the engine has no channels").arg(index)
               : QString("channel %1 does not exist: the engine has channels 0 to %2")
                     .arg(index)
                     .arg(channelCount_ - 1));
      return;
    }
  if (indices_.size() > control::kMaxIndexListCount) {
    Fail(kExitUsage, QString("at most %1 channels at once").arg(control::kMaxIndexListCount));
    return;
  }
  // A change is checked against the channels before anything is sent; the
  // login waits until then.
  if (options_.Command == TCtlCommand::Set || options_.Command == TCtlCommand::Remove)
    FetchChannels();
  else
    LoginIfNeeded([this] { FetchChannels(); });
}

void TCtlSession::LoginIfNeeded(std::function<void()> then) {
  if (!options_.Login && !CommandNeedsLogin(options_.Command)) {
    then();
    return;
  }
  std::string error;
  // Without a Password callback the error stays empty, and the message becomes "no password
  // given".
  std::optional<std::string> password =
      io_.Password ? io_.Password(error) : std::optional<std::string>();
  if (finished_)
    return; // interrupted while the prompt was open
  if (!password) {
    Fail(kExitLogin, QString::fromStdString(error.empty() ? "no password given" : error));
    return;
  }
  phase_ = TPhase::LoggingIn;
  afterLogin_ = std::move(then);
  client_.Authorize(QString::fromUtf8(*password));
  // Only this flag is kept. The local copy is overwritten right after it is sent and checked.
  defaultPassword_ = IsDefaultPassword(PasswordKeyFromText(QByteArray::fromStdString(*password)));
  std::fill(password->begin(), password->end(), '\0');
  ArmTimeout("the engine did not answer the login within " + Seconds(options_.Timeout),
             kExitFailed);
}

void TCtlSession::FetchChannels() {
  // Cleared so that the completion count in HandleRecord counts only the records of this fetch.
  phase_ = TPhase::Fetching;
  records_.clear();
  for (const int index : indices_)
    client_.GetChannel(index);
  if (options_.Command == TCtlCommand::Show)
    client_.GetDataFilePath(indices_.front());
  ArmTimeout("the engine did not send the channels within " + Seconds(options_.Timeout),
             kExitFailed);
}

void TCtlSession::Act() {
  switch (options_.Command) {
  case TCtlCommand::Show:
    // dataPath_ is set here, since HandleRecord and HandleDataFilePath call Act for show only
    // after the path has arrived.
    io_.Out(options_.Json
                ? FormatChannelJson(indices_.front(), records_[indices_.front()], *dataPath_)
                : FormatChannelDetails(indices_.front(), records_[indices_.front()], *dataPath_));
    Finish(kExitOk);
    break;
  case TCtlCommand::Set:
    SendChanges();
    break;
  case TCtlCommand::Remove:
    // remove logs in only after its channels were fetched.
    LoginIfNeeded([this] { SendRemovals(); });
    break;
  case TCtlCommand::Activate:
  case TCtlCommand::Deactivate:
    ActivateOrDeactivate(options_.Command == TCtlCommand::Activate);
    break;
  case TCtlCommand::Download:
  case TCtlCommand::Disconnect:
    DownloadOrDisconnect(options_.Command == TCtlCommand::Download);
    break;
  case TCtlCommand::Save:
    client_.SaveSettings();
    // The save request has no reply, so the barrier confirms that the engine handled it.
    Barrier([this] {
      Print("settings saved");
      Finish(kExitOk);
    });
    break;
  default:
    Finish(kExitOk);
    break;
  }
}

void TCtlSession::ActivateOrDeactivate(bool activate) {
  wantActive_ = activate;
  control::TChannelIndexList targets;
  for (const int index : indices_) {
    // Channels already in the wanted state are reported and left out; if none remain, the run ends
    // with exit 0.
    if ((records_[index].Active != 0) == activate)
      Print(Label(index) + (activate ? ": already active" : ": already idle"));
    else
      targets.push_back(index);
  }
  if (targets.empty()) {
    Finish(kExitOk);
    return;
  }
  SendActivation(targets);
  // A wait of 0 means the barrier only confirms that the engine received the request, and the
  // output says "requested".
  if (options_.Wait.count() == 0) {
    Barrier([this, targets, activate] {
      for (const int index : targets)
        Print(Label(index) + (activate ? ": activation requested" : ": deactivation requested"));
      Finish(kExitOk);
    });
    return;
  }
  phase_ = TPhase::Waiting;
  waiting_.clear();
  for (const int index : targets)
    waiting_.push_back({index, std::nullopt});
  // waitTimer_ bounds the whole wait, and pollTimer_ asks again every 500 ms.
  waitTimer_.start(options_.Wait);
  pollTimer_.start();
}

void TCtlSession::DownloadOrDisconnect(bool download) {
  control::TChannelIndexList targets;
  bool skipped = false;
  for (const int index : indices_) {
    // Only active channels are sent. Any skipped channel makes the exit code 1 even when others
    // were sent, and if all are skipped nothing is sent.
    if (records_[index].Active != 0) {
      targets.push_back(index);
    } else {
      Report(Label(index) + " is not active; skipped");
      skipped = true;
    }
  }
  if (targets.empty()) {
    Finish(kExitFailed);
    return;
  }
  if (download)
    client_.DownloadNow(targets);
  else
    client_.DisconnectChannels(targets);
  Barrier([this, targets, download, skipped] {
    for (const int index : targets)
      Print(Label(index) + (download ? ": download requested" : ": disconnect requested"));
    Finish(skipped ? kExitFailed : kExitOk);
  });
}

void TCtlSession::Barrier(std::function<void()> then) {
  phase_ = TPhase::Barrier;
  afterBarrier_ = std::move(then);
  client_.GetDataFilePath(-1);
  ArmTimeout("the engine did not confirm the request within " + Seconds(options_.Timeout),
             kExitFailed);
}

void TCtlSession::SendActivation(const control::TChannelIndexList &indices) {
  if (wantActive_)
    client_.ActivateChannels(indices);
  else
    client_.DeactivateChannels(indices);
  // Kept so that PollWaiting repeats the request at most every 2 s.
  lastSent_ = std::chrono::steady_clock::now();
}

void TCtlSession::PollWaiting() {
  if (phase_ != TPhase::Waiting)
    return;
  // Channels that already have a settle clock are not asked again. For example, after a send at t,
  // the polls at t+0.5, 1.0 and 1.5 s only fetch records, and the poll at t+2 s resends.
  control::TChannelIndexList again;
  for (const TWaiting &w : waiting_)
    if (!w.ActiveSince)
      again.push_back(w.Index);
  if (!again.empty() && std::chrono::steady_clock::now() - lastSent_ >= kResendInterval)
    SendActivation(again);
  // Every waiting channel is fetched again, which makes up for a missed change notification.
  for (const TWaiting &w : waiting_)
    client_.GetChannel(w.Index);
}

void TCtlSession::WaitExpired() {
  if (finished_ || phase_ != TPhase::Waiting)
    return;
  for (const TWaiting &w : waiting_)
    Report(Label(w.Index) + (wantActive_ ? " is not active" : " is still active") + " after " +
           Seconds(options_.Wait) + "; see the engine log");
  Finish(kExitFailed);
}

// --- helpers -------------------------------------------------------------------

void TCtlSession::ArmTimeout(const QString &what, int exitCode) {
  // Re-arming replaces the previous message and exit code and restarts the full timeout.
  timeoutMessage_ = what;
  timeoutCode_ = exitCode;
  timeout_.start(options_.Timeout);
}

void TCtlSession::Print(const QString &text) {
  io_.Out(text.toStdString() + "\n");
}

void TCtlSession::Report(const QString &text) {
  io_.Err("Orlix_ctl: " + text.toStdString() + "\n");
}

void TCtlSession::Fail(int exitCode, const QString &message) {
  if (finished_)
    return;
  // check maps the exit codes: for example, a refused login (3) becomes unknown, and a lost
  // connection (1) becomes critical.
  if (options_.Command == TCtlCommand::Check) {
    // A probe that got no judgement: an engine that cannot be reached or
    // does not answer is critical, anything else unknown.
    const int code =
        exitCode == kExitUnreachable || exitCode == kExitFailed ? kCheckCritical : kCheckUnknown;
    io_.Out(CheckFailure(code, message).Line);
    Finish(code);
    return;
  }
  Report(message);
  Finish(exitCode);
}

void TCtlSession::Finish(int exitCode) {
  if (finished_)
    return;
  finished_ = true;
  exitCode_ = exitCode;
  timeout_.stop();
  waitTimer_.stop();
  pollTimer_.stop();
  // Later events are ignored through finished_, and OnFinished is called at most once.
  client_.Disconnect(); // sends what is still buffered, then closes
  if (OnFinished)
    OnFinished(exitCode);
}

QString TCtlSession::Engine() const {
  return QString::fromStdString(options_.Address) + ":" + QString::number(options_.Port);
}

QString TCtlSession::Seconds(std::chrono::milliseconds duration) const {
  // 5000 ms gives "5 s", and 1500 ms gives "1.5 s".
  return QString::number(double(duration.count()) / 1000.0) + " s";
}

QString TCtlSession::Label(int index) const {
  const auto it = records_.find(index);
  // Uses the fetched record when there is one, and otherwise plain "channel N".
  return it != records_.end() ? ChannelLabel(index, it->second) : QString("channel %1").arg(index);
}

int RunCtlSession(TCtlSession &session) {
  QEventLoop loop;
  session.OnFinished = [&loop](int) { loop.quit(); };
  session.Start();
  // The session may already have finished inside Start; entering exec then would leave no one to
  // quit the loop.
  if (!session.Finished())
    loop.exec();
  // Cleared so the callback no longer refers to the loop, which ends with this function.
  session.OnFinished = nullptr;
  return session.ExitCode();
}

} // namespace ctl
