/*
 * TTcps turns the results of TTcpsCustom into events. Operations started on the owner's thread
 * fire OnOpen, OnStart, OnClose or OnError at once, from their return codes. The Do* hooks run on
 * the session thread: each first lets the base class move the state back to 1, then posts a
 * message tagged with Session(). HandleMessage runs on the owner's thread; it drops messages whose
 * tag no longer matches the current session and fires the matching event for the rest.
 */
#include "devobj/tcps/tcps.h"

namespace qvxapi {

namespace {

// Messages from the session thread; the value is the object's module count
// when the message was posted.
enum Message : int {
  kMsgReadDone = 0,
  kMsgReadFailed = 1,
  kMsgWriteDone = 2,
  kMsgWriteFailed = 3,
  kMsgConnected = 4,
  kMsgConnectFailed = 5,
  kMsgCommandDone = 6,
  kMsgCommandFailed = 7,
  kMsgAuthFailed = 8,
};

// These values become Kind in TSdkErrorEventArgs, so they must keep the numbering given in the
// header.
enum Action : uint8_t {
  kActionOpen = 0,
  kActionClose = 1,
  kActionConnect = 2,
  kActionRead = 3,
  kActionWrite = 4,
  kActionCommand = 5,
};

// Holds its own copy of the error record, so it stays valid after the library's callback has
// returned.
struct ErrorPayload : TPayload {
  ErrorPayload(const qv_error_record &rec, uint8_t action) : Error(rec), Action(action) {}
  qv_error_record Error;
  uint8_t Action;
};

} // namespace

TTcps::TTcps(void *owner) : TTcpsCustom(owner) {}

TTcps::~TTcps() {
  // Closing here, while TTcps's event slots still exist, means no queued message can fire a
  // handler during destruction. The base destructor then finds Module already -1.
  Shutdown();
}

void TTcps::FireError(uint8_t action, const qv_error_record &rec) {
  OnError.Fire(TSdkErrorEventArgs(this, action, rec));
}

// ---- owner operations -------------------------------------------------------

int TTcps::Open() {
  // Only -1 fires OnError. Then no module exists, so the record is fetched for module 0; -2 and -3
  // fire nothing.
  const int r = TTcpsCustom::Open();
  if (r == -1) {
    qv_error_record rec{};
    qvquiet_conf_error(0, &rec);
    FireError(kActionOpen, rec);
  } else if (r == 0) {
    OnOpen.Fire(TSdkSimpleEventArgs(this));
  }
  return r;
}

int TTcps::Close() {
  // Read before the base class resets the state, so OnClose reports, for example, 1 after a
  // finished read or 2 for a read that is still running.
  const uint8_t before = GetState();
  const int r = TTcpsCustom::Close();
  if (r == -1)
    FireError(kActionClose, LastError());
  else if (r == 0)
    OnClose.Fire(TTcpsCloseEventArgs(this, Host, ConfigPort, before));
  return r;
}

int TTcps::Read() {
  // Read, Write and SendCommand share this pattern: 0 fires OnStart synchronously, -1 fires
  // OnError with the request's action, and -2 is silent.
  const int r = TTcpsCustom::Read();
  if (r == -1)
    FireError(kActionRead, LastError());
  else if (r == 0)
    OnStart.Fire(TSdkSimpleEventArgs(this));
  return r;
}

int TTcps::Write(const TTcpsConfig &config, bool restart) {
  const int r = TTcpsCustom::Write(config, restart);
  if (r == -1)
    FireError(kActionWrite, LastError());
  else if (r == 0)
    OnStart.Fire(TSdkSimpleEventArgs(this));
  return r;
}

int TTcps::SendCommand() {
  const int r = TTcpsCustom::SendCommand();
  if (r == -1)
    FireError(kActionCommand, LastError());
  else if (r == 0)
    OnStart.Fire(TSdkSimpleEventArgs(this));
  return r;
}

// ---- session thread ---------------------------------------------------------

void TTcps::PostError(int message, const qv_error_record &error, uint8_t action) {
  // The message carries the session at posting time; HandleMessage compares it against the session
  // current at handling time.
  Post(message, intptr_t(Session()), std::make_unique<ErrorPayload>(error, action));
}

void TTcps::DoConnected() {
  // The base hook changes nothing here; the state is tested only when the owner's thread handles
  // the message.
  TTcpsCustom::DoConnected();
  Post(kMsgConnected, intptr_t(Session()));
}

void TTcps::DoConnectFailed(const qv_error_record &error) {
  TTcpsCustom::DoConnectFailed(error);
  PostError(kMsgConnectFailed, error, kActionConnect);
}

void TTcps::DoReadDone() {
  // The base call sets the state back to open before the message is posted. Both this hook and the
  // later owner-thread handler therefore see state 1.
  TTcpsCustom::DoReadDone();
  Post(kMsgReadDone, intptr_t(Session()));
}

void TTcps::DoReadFailed(const qv_error_record &error) {
  TTcpsCustom::DoReadFailed(error);
  PostError(kMsgReadFailed, error, kActionRead);
}

void TTcps::DoWriteDone() {
  TTcpsCustom::DoWriteDone();
  Post(kMsgWriteDone, intptr_t(Session()));
}

void TTcps::DoWriteFailed(const qv_error_record &error) {
  TTcpsCustom::DoWriteFailed(error);
  PostError(kMsgWriteFailed, error, kActionWrite);
}

void TTcps::DoCommandDone() {
  TTcpsCustom::DoCommandDone();
  Post(kMsgCommandDone, intptr_t(Session()));
}

void TTcps::DoCommandFailed(const qv_error_record &error) {
  TTcpsCustom::DoCommandFailed(error);
  PostError(kMsgCommandFailed, error, kActionCommand);
}

void TTcps::DoAuthFailed(const qv_error_record &error, uint8_t action) {
  // The action was chosen by TTcpsCallbacks::AuthFailed from the state of the running request.
  TTcpsCustom::DoAuthFailed(error, action);
  PostError(kMsgAuthFailed, error, action);
}

// ---- owner thread -----------------------------------------------------------

void TTcps::HandleMessage(int message, intptr_t value, TPayload *payload) {
  // Open and Close both advance the session, so anything queued before either one is discarded
  // here.
  if (static_cast<uint32_t>(value) != Session())
    return; // posted for a module that has been closed since
  switch (message) {
  case kMsgReadDone:
    OnRead.Fire(TSdkSimpleEventArgs(this));
    break;
  case kMsgWriteDone:
    OnWrite.Fire(TSdkSimpleEventArgs(this));
    break;
  case kMsgCommandDone:
    OnCommand.Fire(TSdkSimpleEventArgs(this));
    break;
  case kMsgConnected:
    // Tested now: a request that already ended gets no connect event.
    if (GetState() == StateReading)
      OnReadConnect.Fire(TSdkSimpleEventArgs(this));
    else if (GetState() == StateWriting)
      OnWriteConnect.Fire(TSdkSimpleEventArgs(this));
    break;
  case kMsgReadFailed:
  case kMsgWriteFailed:
  case kMsgConnectFailed:
  case kMsgCommandFailed:
  case kMsgAuthFailed:
    // A payload of another type fires nothing.
    if (const auto *p = PayloadAs<ErrorPayload>(payload))
      FireError(p->Action, p->Error);
    break;
  default:
    break;
  }
}

} // namespace qvxapi
