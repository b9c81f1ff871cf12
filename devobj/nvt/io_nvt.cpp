/*
 * TIoNvt sits on TIoNvtCustom and turns its results and library callbacks into events. Owner
 * operations call the base and, on a -1 result, read the library error record and fire OnError
 * with a kind number fixed per operation. Worker callbacks set the state and handle at once and
 * Post a message id, with an optional payload. HandleMessage then fires the matching event on the
 * owner's thread. The only timer in use is the TEA wait, started and stopped under actionLock_;
 * when it runs out, TimerTick ends a client's TEA wait as connected.
 */
#include "devobj/nvt/io_nvt.h"

namespace qvxapi {

namespace {

// Messages to the owner's thread.
enum : int {
  // Payloads by message: MsgConnectFailed, MsgLost, MsgTeaFailed and MsgListenFailed carry an
  // ErrorPayload, MsgInputs an InputPayload, and MsgReceive has none, its byte count travelling in
  // the value.
  MsgDevice = 0,
  MsgConnectFailed = 1,
  MsgLost = 2,
  MsgInputs = 3,
  MsgReceive = 4,
  MsgListen = 5,
  MsgConnecting = 6,
  MsgTeaFailed = 7,
  MsgListenFailed = 8,
};

// Keeps its own copy of the library record, so the posted message does not depend on the
// callback's argument once Post has returned.
struct ErrorPayload : TPayload {
  explicit ErrorPayload(const qv_error_record &r) : rec(r) {}
  qv_error_record rec;
};

struct InputPayload : TPayload {
  explicit InputPayload(const qvnvt_inputs &i) : in(i) {}
  qvnvt_inputs in;
};

std::unique_ptr<TPayload> errorPayload(const qv_error_record &rec) {
  return std::make_unique<ErrorPayload>(rec);
}

} // namespace

TIoNvt::TIoNvt(void *owner) : TIoNvtCustom(owner) {}

TIoNvt::~TIoNvt() {
  // Delivery is stopped before the base shutdown, so no message still queued is handled while the
  // object is being torn down.
  StopDelivery();
  Shutdown();
}

void TIoNvt::StopActions() {
  // Stops every action timer, indices 0 to ActionCount-1, under the same lock DoConnected and
  // TimerTick take around their timer calls.
  std::lock_guard l(actionLock_);
  for (int i = 0; i < ActionCount; ++i)
    StopTimer(i);
}

void TIoNvt::FireError(uint8_t kind, const qv_error_record &rec) {
  OnError.Fire(TSdkErrorEventArgs(this, kind, rec));
}

void TIoNvt::FireDevice(TEventSlot<TIoNvtDeviceEventArgs> &slot) {
  slot.Fire(TIoNvtDeviceEventArgs(this, Address, Port));
}

// ---- owner operations ----------------------------------------------------------

int TIoNvt::Open() {
  const int r = TIoNvtCustom::Open();
  // The error is read for handle 0, since nothing is open yet. A port already in use gives kind
  // 12, any other refusal kind 0. Only a client fires OnConnecting here; a server reports later
  // through DoListen.
  if (r == -1) {
    qv_error_record rec;
    qvnvt_error(0, &rec);
    FireError(rec.code == QV_ERR_IP_PORT_IN_USE ? 12 : 0, rec);
  } else if (r == 0 && !Server) {
    OnConnecting.Fire(TSdkSimpleEventArgs(this));
  }
  return r;
}

int TIoNvt::Close() {
  StopActions();
  // Role and handle are taken before the base Close, because the error lookup needs the handle
  // that was open and Close leaves it at -1.
  const bool server = Server;
  const int h = Handle();
  const int r = TIoNvtCustom::Close();
  if (r == -1) {
    qv_error_record rec;
    qvnvt_error(h, &rec);
    FireError(1, rec);
  } else if (r == 0) {
    // A server reports OnServerClose and a client OnDisconnect, with Address and Port.
    if (server)
      OnServerClose.Fire(TSdkSimpleEventArgs(this));
    else
      FireDevice(OnDisconnect);
  }
  return r;
}

int TIoNvt::ClientClose() {
  StopActions();
  const int r = TIoNvtCustom::ClientClose();
  if (r == -1) {
    qv_error_record rec;
    qvnvt_error(Handle(), &rec);
    // A failed ClientClose raises kind 11; the link itself is left as it was.
    FireError(11, rec);
  }
  return r;
}

int TIoNvt::Write(const void *bytes, int count) {
  const int r = TIoNvtCustom::Write(bytes, count);
  if (r == -1) {
    qv_error_record rec;
    // The error is looked up for the open handle, or for 0 when there is none, and raised as kind
    // 6.
    qvnvt_error(Handle() != -1 ? Handle() : 0, &rec);
    FireError(6, rec);
  }
  return r;
}

// ---- library callbacks (worker thread) -------------------------------------------

void TIoNvt::DoInputChange(const qvnvt_inputs &inputs) {
  Post(MsgInputs, 0, std::make_unique<InputPayload>(inputs));
}

void TIoNvt::DoConnectFailed(const qv_error_record &error) {
  SetState(StateClosed);
  SetHandle(-1); // the loss reported after it is then not this object's business
  Post(MsgConnectFailed, 0, errorPayload(error));
}

void TIoNvt::DoConnected() {
  // Without TEA the link counts as connected at once. With TEA a server posts MsgConnecting and
  // waits for DoTeaOk or DoTeaFailed. A client arms the TeaWait timer instead, in milliseconds
  // (TeaWait * 1000); its first data or TimerTick ends the wait.
  if (!Tea) {
    SetState(StateConnected);
    Post(MsgDevice);
    return;
  }
  SetState(StateTeaWait);
  if (Server) {
    Post(MsgConnecting);
    return;
  }
  std::lock_guard l(actionLock_);
  StartTimer(ActionTeaWait, TeaWait * 1000);
}

void TIoNvt::DoLost(const qv_error_record &error) {
  StopActions();
  // A server goes back to listening and keeps its handle, while a client closes and drops its
  // handle.
  if (Server) {
    SetState(StateListening);
  } else {
    SetState(StateClosed);
    SetHandle(-1);
  }
  Post(MsgLost, 0, errorPayload(error));
}

void TIoNvt::DoReceive(const uint8_t *bytes, int count) {
  // The first data of a client waiting for the TEA exchange: the device took
  // our answer (or never asked), so it is there.
  if (Tea && !Server && State() == StateTeaWait) {
    StopActions();
    SetState(StateConnected);
    Post(MsgDevice);
  }
  // The bytes are stored before the message is posted, so the OnReceive handler can already read
  // all count of them.
  StoreReceived(bytes, count);
  Post(MsgReceive, count);
}

void TIoNvt::DoClient() {
  DoConnected();
}

void TIoNvt::DoClientFailed() {}

void TIoNvt::DoListen() {
  SetState(StateListening);
  Post(MsgListen);
}

// A failed listen closes the object; the error is raised later as kind 12.
void TIoNvt::DoListenFailed(const qv_error_record &error) {
  SetState(StateClosed);
  SetHandle(-1);
  Post(MsgListenFailed, 0, errorPayload(error));
}

void TIoNvt::DoTeaFailed(const qv_error_record &error) {
  // A failed TEA exchange on a server returns it to listening, and the error follows as kind 9.
  SetState(StateListening);
  Post(MsgTeaFailed, 0, errorPayload(error));
}

void TIoNvt::DoTeaOk() {
  SetState(StateConnected);
  Post(MsgDevice);
}

// ---- owner thread -------------------------------------------------------------------

void TIoNvt::HandleMessage(int message, intptr_t value, TPayload *payload) {
  // err is null for messages without an error payload; each case checks it before using the
  // record.
  const auto *err = PayloadAs<ErrorPayload>(payload);
  switch (message) {
  case MsgDevice:
    FireDevice(OnDevice);
    break;
  case MsgConnecting:
    OnConnecting.Fire(TSdkSimpleEventArgs(this));
    break;
  case MsgConnectFailed:
    if (err != nullptr)
      FireError(0, err->rec);
    break;
  case MsgLost:
    if (err == nullptr)
      break;
    // Code 0 and socket connect failures raise no event. Receive or send failures count as an
    // ordinary disconnect, a TEA authentication failure becomes kind 9, and any other code kind
    // 10.
    switch (err->rec.code) {
    case 0:
    case QV_ERR_SOCKET_CONNECT:
      break;
    case QV_ERR_RECV:
    case QV_ERR_SEND:
      FireDevice(OnDisconnect);
      break;
    case QV_ERR_TEA_AUTH:
      FireError(9, err->rec);
      break;
    default:
      FireError(10, err->rec);
    }
    break;
  case MsgInputs:
    if (const auto *p = PayloadAs<InputPayload>(payload)) {
      TIoNvtInputEventArgs a(this);
      a.Time = p->in.time;
      a.Value = p->in.value;
      a.Width = p->in.width;
      a.Flags = p->in.flags;
      a.Changes = p->in.changes;
      a.Changed = p->in.changed;
      OnInputChange.Fire(a);
    }
    break;
  case MsgReceive:
    OnReceive.Fire(TIoNvtReceiveEventArgs(this, int32_t(value)));
    break;
  case MsgListen:
    OnListen.Fire(TSdkSimpleEventArgs(this));
    break;
  case MsgTeaFailed:
    if (err != nullptr)
      FireError(9, err->rec);
    break;
  case MsgListenFailed:
    if (err != nullptr)
      FireError(12, err->rec);
    break;
  default:
    break;
  }
}

void TIoNvt::TimerTick(int timer) {
  // The timer is stopped first, under the lock, so it acts at most once. If first data already
  // moved the state past StateTeaWait, nothing more happens.
  if (timer != ActionTeaWait)
    return;
  {
    std::lock_guard l(actionLock_);
    StopTimer(ActionTeaWait);
  }
  if (State() != StateTeaWait)
    return;
  SetState(StateConnected);
  FireDevice(OnDevice);
}

} // namespace qvxapi
