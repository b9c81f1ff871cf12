// TControlServer: client requests, logins and the channel list transfer.
#include "control/server/control_server.h"

#include "control/protocol/control_records.h"
#include "engine/base/ini_file.h"
#include "engine/channel/channel_setting_table.h"
#include "engine/manager/channel_manager.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <optional>

namespace control {

namespace {

// Equal texts without an early exit, so the time taken tells nothing about
// how much of a guessed answer was right.
bool SameToken(const std::string &a, const std::string &b) {
  // Only the length can end the comparison early; the content never does.
  if (a.size() != b.size())
    return false;
  unsigned diff = 0;
  // Each differing byte leaves bits in diff, as with 'a' ^ 'b' giving 3, and ORing keeps them, so
  // only fully equal texts end at zero.
  for (size_t i = 0; i < a.size(); ++i)
    diff |= unsigned(uint8_t(a[i]) ^ uint8_t(b[i]));
  return diff == 0;
}

} // namespace

// Returns false when the connection has no session, true when a request needing login is dropped,
// and otherwise whether the session still exists after handling.
bool TControlServer::HandleMessage(const TControlMessage &message, TControlConnection *connection) {
  TBusy busy(*this);
  TSessionInfo *session = FindSession(connection);
  if (session == nullptr)
    return false;
  session->Requested = true;
  // A request that needs a login from a session that is not logged in is ignored silently; the
  // connection stays open.
  if (NeedsLogin(message.Code) && !session->LoggedIn())
    return true;
  const int32_t index = message.Param;
  const auto data = message.Data;

  switch (message.Code) {
  case ccActivate:
  case ccDeactivate:
    // An index list that fails to decode is dropped, with no reply.
    if (const auto list = DecodeIndexList(data))
      ActivateChannels(*list, message.Code == ccActivate);
    break;
  case ccGetChannel:
    // RecordFor hides the secret from sessions that are not logged in.
    SendTo(*session, ccGetChannel, index, EncodeImage(RecordFor(*session, index)));
    break;
  case ccSetChannel:
    // A malformed record is dropped and nothing is announced.
    if (const auto record = DecodeImage<TChannelRecord>(data))
      SetChannel(index, *record);
    break;
  case ccAddChannel:
    if (const auto request = DecodeImage<TAddChannelRequest>(data))
      AddChannel(*request);
    break;
  case ccRemoveChannel:
    // The manager logs a missing index; the facade announces a removal.
    manager_.RemoveChannel(index);
    break;
  case ccChannelList:
    manager_.StartChannelListFeed();
    break;
  case ccRequestStatus:
    manager_.RequestStatus(index);
    break;
  case ccSaveSettings:
    manager_.StoreToIni();
    break;
  case ccAuthorize:
    HandleLogin(*session, data);
    break;
  // The one record is applied to each index in list order, and each applied index is announced
  // separately.
  case ccSetChannels:
    if (const auto request = DecodeSetChannels(data))
      for (const int32_t i : request->Indices)
        SetChannel(i, request->Record);
    break;
  case ccCountActive: {
    int32_t count = 0;
    // The manager keeps no count of its own, so every channel is asked in turn.
    for (int i = 0; i < manager_.GetCount(); ++i)
      count += manager_.GetActive(i) ? 1 : 0;
    SendTo(*session, ccCountActive, 0, EncodeCount(count));
    break;
  }
  case ccDownloadNow:
    if (const auto list = DecodeIndexList(data))
      for (const int32_t i : *list)
        manager_.DownloadNow(i);
    break;
  case ccDisconnect:
    if (const auto list = DecodeIndexList(data))
      for (const int32_t i : *list)
        manager_.DisconnectChannel(i);
    break;
  case ccDataFilePath: {
    // For a missing index the manager gives an empty path, which goes out as a zero byte alone.
    const QByteArray path = manager_.GetDataFilePath(index).toUtf8();
    SendTo(*session, ccDataFilePath, index, EncodeText({path.constData(), size_t(path.size())}));
    break;
  }
  default:
    break; // codes the server does not handle
  }
  // Handling can close this connection, for example when a reply fails to write, so the session is
  // looked up again.
  return FindSession(connection) != nullptr;
}

// --- logins ------------------------------------------------------------------------------

bool TControlServer::ReadPasswordKey(TPasswordKey &key) const {
  // The file is read on every call, so a password changed on disk applies to the next login.
  const IniFile ini(manager_.GetIniFileName());
  key = ReadPassword(ini);
  const bool invalid = StoredPasswordState(ini) == TStoredSecret::Invalid;
  // The warning is logged once per stretch of invalid state; the flag clears when the password
  // becomes valid, so a later invalid password is reported again.
  if (invalid && !invalidPasswordLogged_)
    Log("Control Server: The stored administrator password ([GENERAL] Password in " +
            ini.FileName() +
            ") is not valid; every login is refused. Set it with Orlix_passwd --ini " +
            ini.FileName(),
        false);
  invalidPasswordLogged_ = invalid;
  // Authorize refuses every login when this returns true.
  return key[0] == 0;
}

QString TControlServer::GetPasswordText() const {
  TPasswordKey key{};
  ReadPasswordKey(key);
  return QString::fromUtf8(PasswordKeyText(key));
}

void TControlServer::HandleLogin(TSessionInfo &session, std::span<const uint8_t> response) {
  // A held login is already waiting for its delay; a second one during that time is refused
  // without checking.
  if (session.HeldLogin) {
    // One login waits already; another is refused unchecked.
    SendTo(session, ccAuthorize, 0, EncodeAuthorizeReply({arRefused, uint8_t(session.State)}));
    return;
  }
  const QString address = session.Connection->PeerAddress();
  // A delay is in force for this address, so the response is kept and answered by
  // ReleaseHeldLogins once the delay ends.
  if (logins_.NotBefore(address, std::chrono::steady_clock::now())) {
    session.HeldLogin.emplace(response.begin(), response.end());
    // Only the first delay for an address is logged, so repeated tries do not flood the log.
    if (logins_.FirstDelay(address))
      Log("Control Server: Logins from " + address +
              " are answered after a delay (too many failed logins)",
          false);
    ArmLoginTimer();
    return;
  }
  AnswerLogin(session, response);
}

void TControlServer::AnswerLogin(TSessionInfo &session, std::span<const uint8_t> response) {
  const uint8_t result = Authorize(session, response);
  SendTo(session, ccAuthorize, 0, EncodeAuthorizeReply({result, uint8_t(session.State)}));
}

// Answers each held login whose delay has passed, then arms the timer for those still waiting.
void TControlServer::ReleaseHeldLogins() {
  TBusy busy(*this);
  for (TControlConnection *target : Connections()) {
    TSessionInfo *session = FindSession(target);
    if (session == nullptr || !session->HeldLogin ||
        logins_.NotBefore(session->Connection->PeerAddress(), std::chrono::steady_clock::now()))
      continue;
    // The response is moved out and the slot cleared before answering, so the session can hold a
    // new login again.
    const std::vector<uint8_t> response = std::move(*session->HeldLogin);
    session->HeldLogin.reset();
    AnswerLogin(*session, response);
  }
  ArmLoginTimer();
}

// Sets the timer to the earliest moment a held login may be answered, and stops it when none is
// held.
void TControlServer::ArmLoginTimer() {
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> first;
  for (const auto &session : sessions_) {
    if (!session->HeldLogin)
      continue;
    // An address whose delay has already passed counts as now, which gives a zero timeout.
    const auto when = logins_.NotBefore(session->Connection->PeerAddress(), now).value_or(now);
    first = first ? std::min(*first, when) : when;
  }
  if (!first) {
    loginTimer_->stop();
    return;
  }
  // Rounding up means the timer never fires before the moment; a 1.2 ms wait becomes 2 ms.
  loginTimer_->start(std::chrono::ceil<std::chrono::milliseconds>(*first - now));
}

// Every failed check counts toward the address's delay; a correct answer clears that count, even
// when another session is already logged in.
uint8_t TControlServer::Authorize(TSessionInfo &session, std::span<const uint8_t> response) {
  TPasswordKey key{};
  const bool noPassword = ReadPasswordKey(key);
  const std::optional<std::string> received = DecodeAuthorizeRequest(response);
  const std::optional<std::string> expected = AnswerToken(session.Challenge, key);
  const QString address = session.Connection->PeerAddress();
  // No password, an undecodable response or no expected token all fail in the same way as a wrong
  // answer.
  if (noPassword || !received || !expected || !SameToken(*received, *expected)) {
    logins_.Failed(address, std::chrono::steady_clock::now());
    failedLogins_->Line("Control Server: Authorization error " + session.Peer());
    return arRefused;
  }
  logins_.Succeeded(address);
  // Only one session may be logged in at a time; a second correct login is refused with its own
  // result code.
  if (loggedIn_ != nullptr) {
    Log("Control Server: Multiple authorization error " + session.Peer() +
            " (current authorized client " + loggedIn_->Peer() + ")",
        false);
    return arOtherLoggedIn;
  }
  // The session state and loggedIn_ change together, so replies and records from here on carry
  // secrets for this session.
  session.State = ssLoggedIn;
  loggedIn_ = &session;
  Log("Control Server: Authorize successfull " + session.Peer(), false);
  if (IsDefaultPassword(key))
    Log(DefaultPasswordWarning, false);
  return arLoggedIn;
}

// --- channel requests ------------------------------------------------------------------------

TChannelRecord TControlServer::RecordFor(const TSessionInfo &session, int index) const {
  TChannelRecord record;
  manager_.GetChannelRecord(record, index);
  if (!session.LoggedIn())
    ClearSecrets(record);
  return record;
}

// Activation and deactivation share one path; the manager's flag is the opposite of activate.
void TControlServer::ActivateChannels(const TChannelIndexList &list, bool activate) {
  // A list that arrives while the previous one is still worked through is
  // dropped, as the manager would drop it.
  if (manager_.ActivatorRunning())
    return;
  manager_.SubmitActivationList(std::vector<int>(list.begin(), list.end()), !activate);
}

void TControlServer::ApplyRecord(int index, TChannelRecord record) {
  // A complete record without its secret keeps the stored one.
  KeepStoredSecrets(record);
  // The manager decides which fields apply; an active channel keeps its name and port.
  manager_.ApplyChannelRecord(index, record);
}

// Announces the record as read back after the change, not the record sent, so clients see what was
// actually kept.
void TControlServer::SetChannel(int index, const TChannelRecord &record) {
  // No channel, nothing changed: nothing to announce either.
  if (manager_.GetChannel(index) == nullptr)
    return;
  ApplyRecord(index, record);
  TChannelRecord fresh;
  manager_.GetChannelRecord(fresh, index);
  BroadcastRecord(ccSetChannel, index, fresh);
}

void TControlServer::AddChannel(const TAddChannelRequest &request) {
  // The manager logs the new channel and announces it (OnChannelAdded).
  const int index = manager_.AddChannel(request.Record);
  TChannel *channel = manager_.GetChannel(index);
  if (channel == nullptr)
    return;
  // The download flag is set before activation so that this very activation downloads once.
  channel->SetDownloadOnActivation(request.DownloadOnce != 0);
  if (request.Activate != 0)
    ActivateChannels({index}, true);
}

// --- channel list transfer -------------------------------------------------------------------

bool TControlServer::FeedChannelList() {
  TBusy busy(*this);
  for (TControlConnection *target : Connections()) {
    TSessionInfo *session = FindSession(target);
    if (session == nullptr)
      continue;
    if (session->State == ssNew) {
      session->State = ssListing;
      session->ListPosition = 0;
    } else if (session->State != ssListing) {
      continue;
    }
    const int count = manager_.GetCount();
    auto entry = ZeroImage<TChannelListEntry>();
    int32_t index = -1;
    // With two channels, the first call sends index 0 and the second sends index 1 and ends the
    // listing; with none, one closing entry with index -1 and a zeroed record goes out.
    if (session->ListPosition >= 0 && session->ListPosition < count) {
      index = session->ListPosition;
      entry.Record = RecordFor(*session, index);
      entry.Status = manager_.GetStatus(index);
      if (++session->ListPosition >= count)
        session->State = ssReadOnly;
    } else {
      // No channels, or fewer than when the transfer began: the closing
      // entry carries none.
      session->ListPosition = -1;
      session->State = ssReadOnly;
    }
    // The entry carries the state after this step, so the last entry already tells the client that
    // the listing is over.
    entry.State = uint8_t(session->State);
    SendTo(*session, ccChannelList, index, EncodeImage(entry));
  }

  // True while any session is still new or listing, so the caller must call again.
  for (const auto &session : sessions_)
    if (session->State == ssNew || session->State == ssListing)
      return true;
  return false;
}

} // namespace control
