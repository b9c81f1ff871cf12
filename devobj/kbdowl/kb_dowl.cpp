/*
 * Turns the library's worker-thread callbacks into owner-thread events. Each Do* override lets the
 * base class update state, then posts a message whose heap payload carries what the event needs;
 * PostEvent first calls ReceiveBoundary so bytes stored earlier are reported before that event.
 * Received bytes are announced by report number, and HandleMessage or Close fires one OnReceive
 * for everything not yet reported. The inactivity timer starts on connect, is restarted by
 * received chunks and stops on stop, disconnect or close; its tick closes the link.
 */
#include "devobj/kbdowl/kb_dowl.h"

#include <chrono>
#include <cstring>

namespace qvxapi {

namespace {

constexpr int kInactivityTimer = 0;
// Received data restarts the inactivity timer at most this often (and at
// most every eighth of the time-out), not for every chunk.
constexpr int64_t kTimerRestartMs = 250;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Messages from the worker thread, in the order of the library callbacks.
enum Message : int {
  kMsgDevice = 0,
  kMsgStop = 1,
  kMsgReceive = 2, // bytes were stored
  kMsgDetect = 3,
  kMsgFinish = 4,
  kMsgDisconnect = 5,
  kMsgListen = 6,
  kMsgServerError = 7,
};

struct PeerPayload : TPayload {
  PeerPayload(std::string ip, int port, uint8_t state)
      : Ip(std::move(ip)), Port(port), State(state) {}
  std::string Ip;
  int Port;
  uint8_t State;
};

struct ErrorPayload : TPayload {
  ErrorPayload(const qv_error_record &rec, uint8_t state) : Error(rec), State(state) {}
  qv_error_record Error;
  uint8_t State;
};

struct DetectPayload : TPayload {
  DetectPayload(int nvt, int tea, int repbuf) : Nvt(nvt), Tea(tea), RepBuf(repbuf) {}
  int Nvt, Tea, RepBuf;
};

// Peer addresses are dotted IPv4 texts (at most 15 characters).
std::string ipText(const char *ip) {
  return std::string(ip, strnlen(ip, 15));
}

} // namespace

TKbDowl::TKbDowl(void *owner) : TKbDowlCustom(owner) {}

TKbDowl::~TKbDowl() {
  Shutdown();
}

void TKbDowl::FireError(uint8_t kind, const qv_error_record &rec) {
  onError_.Fire(TSdkErrorEventArgs(this, kind, rec));
}

void TKbDowl::FireHandleError(uint8_t kind, bool module) {
  qv_error_record rec{};
  const int32_t h = Handle();
  // Handle 0 is asked when module is set or no handle is held (-1).
  qvdowtty_error(module || h == -1 ? 0 : h, &rec);
  FireError(kind, rec);
}

// ---- owner operations -------------------------------------------------------

int TKbDowl::Open() {
  const int r = TKbDowlCustom::Open();
  // Only -1 fires OnError; other negative results of the base checks, such as -3 for a malformed
  // TeaKey, return without an event.
  if (r == -1)
    FireHandleError(0, true);
  else if (r == 0 && !Server)
    onConnecting_.Fire(TSdkSimpleEventArgs(this));
  return r;
}

int TKbDowl::Close() {
  StopTimer(kInactivityTimer);
  // Read before the base Close sets StateClosed: the disconnect reports the state the link had,
  // with Connected 0 if it was still connecting.
  const uint8_t before = State();
  const int r = TKbDowlCustom::Close();
  if (r == -1) {
    FireHandleError(1, false);
    return r;
  }
  // The worker has ended: bytes it stored are reported before the link's end,
  // so the owner has them all when it hears of the disconnect.
  const auto alive = LifeToken();
  FireUnreported(UINT64_MAX);
  // A receive handler may destroy this object; an expired token means no member may be touched.
  if (alive.expired())
    return r;
  // When the worker's own stop already reported the end, its message fires the event, not this
  // close.
  if (r == 0 && !CloseFoundLinkEnded()) {
    if (Server)
      onServerClose_.Fire(TSdkSimpleEventArgs(this));
    else
      onDisconnect_.Fire(TKbDowlDisconnectEventArgs(this, Address, Port, before,
                                                    before == StateConnecting ? 0 : 1));
  }
  return r;
}

int TKbDowl::ClientClose() {
  StopTimer(kInactivityTimer);
  const int r = TKbDowlCustom::ClientClose();
  if (r == -1)
    FireHandleError(1, false);
  return r;
}

// ---- worker thread ----------------------------------------------------------

bool TKbDowl::DoConnect(const char *ip, int port) {
  if (!TKbDowlCustom::DoConnect(ip, port))
    return false;
  PostEvent(kMsgDevice, std::make_unique<PeerPayload>(ipText(ip), port, State()));
  // Zero means no timer; the start time feeds the restart throttle in DoReceive.
  if (TimerInterval() != 0) {
    StartTimer(kInactivityTimer, TimerInterval());
    timerStartedMs_ = NowMs();
  }
  return true;
}

bool TKbDowl::DoStop(const qv_error_record &error) {
  // Taken before the base DoStop sets StateClosed, so the owner learns which state ended.
  const uint8_t before = State();
  TKbDowlCustom::DoStop(error);
  StopTimer(kInactivityTimer);
  PostEvent(kMsgStop, std::make_unique<ErrorPayload>(error, before));
  return true;
}

bool TKbDowl::DoReceive(const uint8_t *bytes, int count) {
  const int interval = TimerInterval();
  // With REPBUF, outside the read-all state only chunks over 900 bytes restart the timer.
  if (interval != 0 && (!RepBufInEffect() || count > 900 || State() == StateReadAll)) {
    const int64_t now = NowMs();
    // Example: a 15000 ms time-out restarts at most every min(250, 1875) = 250 ms; a 1000 ms one
    // every min(250, 125) = 125 ms.
    if (now - timerStartedMs_ >= std::min<int64_t>(kTimerRestartMs, interval / 8)) {
      StartTimer(kInactivityTimer, interval);
      timerStartedMs_ = now;
    }
  }
  // StoreReceived calls the lambda only when the unreported count rises from zero, so a burst of
  // chunks posts one receive message carrying the current report number.
  StoreReceived(bytes, size_t(count),
                [this](uint64_t report) { Post(kMsgReceive, intptr_t(report)); });
  return true;
}

void TKbDowl::PostEvent(int message, std::unique_ptr<TPayload> payload) {
  // Closes the current report number: bytes stored so far stay tied to it, and bytes after this
  // message count under the next.
  ReceiveBoundary();
  Post(message, 0, std::move(payload));
}

bool TKbDowl::DoDetect(int nvt, int tea, int repbuf) {
  TKbDowlCustom::DoDetect(nvt, tea, repbuf);
  PostEvent(kMsgDetect, std::make_unique<DetectPayload>(nvt, tea, repbuf));
  return true;
}

bool TKbDowl::DoFinish() {
  const uint8_t before = State();
  TKbDowlCustom::DoFinish();
  PostEvent(kMsgFinish, std::make_unique<PeerPayload>(OpenAddress(), OpenPort(), before));
  return true;
}

bool TKbDowl::DoDisconnect(const char *ip, int port) {
  // A late disconnect comes from an ended handle, so its state is the one saved at the stop, and
  // the timer, which may serve a newer link, is left running.
  const uint8_t before = CallbackIsLate() ? EndedState() : State();
  if (!TKbDowlCustom::DoDisconnect(ip, port))
    return false;
  if (!CallbackIsLate())
    StopTimer(kInactivityTimer);
  PostEvent(kMsgDisconnect, std::make_unique<PeerPayload>(ipText(ip), port, before));
  return true;
}

bool TKbDowl::DoListen() {
  TKbDowlCustom::DoListen();
  PostEvent(kMsgListen);
  return true;
}

bool TKbDowl::DoServerError(const qv_error_record &error) {
  TKbDowlCustom::DoServerError(error);
  PostEvent(kMsgServerError, std::make_unique<ErrorPayload>(error, State()));
  return true;
}

// ---- owner thread -----------------------------------------------------------

void TKbDowl::HandleMessage(int message, intptr_t value, TPayload *payload) {
  switch (message) {
  case kMsgDevice:
    if (const auto *p = PayloadAs<PeerPayload>(payload))
      onDevice_.Fire(TKbDowlDeviceEventArgs(this, p->Ip, p->Port));
    break;
  case kMsgStop:
    if (const auto *p = PayloadAs<ErrorPayload>(payload)) {
      // Stop codes map to OnError kinds; QV_ERR_NULL fires nothing and QV_ERR_RECV reports a
      // disconnect instead.
      switch (p->Error.code) {
      case QV_ERR_NULL:
        break;
      case QV_ERR_RECV: // the device closed the link
        onDisconnect_.Fire(TKbDowlDisconnectEventArgs(this, Address, Port, p->State, 1));
        break;
      case QV_ERR_PAGE_ALLOC: {
        const auto alive = LifeToken();
        FireError(6, p->Error);
        // The error handler may destroy this object, hence the token check before OnServerClose.
        if (!alive.expired() && Server)
          onServerClose_.Fire(TSdkSimpleEventArgs(this));
        break;
      }
      case QV_ERR_TEA_AUTH:
        FireError(4, p->Error);
        break;
      case QV_ERR_SERVER_CREATE:
        FireError(3, p->Error);
        break;
      case QV_ERR_CLIENT_CONNECT:
        FireError(2, p->Error);
        break;
      default:
        FireError(5, p->Error);
      }
    }
    break;
  case kMsgReceive:
    // value is the report number given to the announce lambda in DoReceive.
    FireUnreported(uint64_t(value));
    break;
  case kMsgDetect:
    if (const auto *p = PayloadAs<DetectPayload>(payload))
      onAutoDetect_.Fire(TKbDowlAutoDetectEventArgs(this, p->Nvt, p->Tea, p->RepBuf));
    break;
  case kMsgFinish:
    // The worker ends by itself after a delete. Only the timer is left to
    // stop, unless a handler has already started the next action.
    if (State() == StateClosed)
      StopTimer(kInactivityTimer);
    if (const auto *p = PayloadAs<PeerPayload>(payload))
      onDisconnect_.Fire(TKbDowlDisconnectEventArgs(this, p->Ip, p->Port, p->State, 1));
    break;
  case kMsgDisconnect:
    if (const auto *p = PayloadAs<PeerPayload>(payload))
      onDisconnect_.Fire(TKbDowlDisconnectEventArgs(this, p->Ip, p->Port, p->State, 1));
    break;
  case kMsgListen:
    onListen_.Fire(TSdkSimpleEventArgs(this));
    break;
  case kMsgServerError:
    if (const auto *p = PayloadAs<ErrorPayload>(payload))
      FireError(4, p->Error);
    break;
  default:
    break;
  }
}

// One event for everything the announcement covers that is not yet
// reported; a message whose bytes an earlier event (or a close) already
// covered fires nothing.
void TKbDowl::FireUnreported(uint64_t report) {
  // Example: earlier_ holding (3, 100) and (5, 40), report 5 and report_ 6 gives 140; the
  // unreported bytes of report 6 wait for a later message.
  const size_t n = TakeUnreported(report);
  if (n > 0)
    onReceive_.Fire(TKbDowlReceiveEventArgs(this, int32_t(n)));
}

void TKbDowl::TimerTick(int timer) {
  if (timer != kInactivityTimer)
    return;
  // The server role drops only the current device; the client role closes the whole link.
  if (Server)
    ClientClose();
  else
    Close();
}

} // namespace qvxapi
