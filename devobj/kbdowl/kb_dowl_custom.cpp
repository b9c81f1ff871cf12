#include "devobj/kbdowl/kb_dowl_custom.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace qvxapi {

namespace {

// How often a worker waiting for room looks at its link's stop flag.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

// The handle's run flag, cleared by qvdowtty_close (and by a worker that
// gives up); once it is down the worker receives nothing more.
bool linkRunning(int h) {
  return qvdowtty_active(h) != 0;
}

} // namespace

// The library's callbacks. Each enters the instance named by the owner token
// under its callback gate and hands over to the Do* handler when the
// callback belongs to the handle the object holds. The one exception: a
// server worker that ended on its own reports the device it still had after
// its stop, so a disconnect from that ended handle is let through as "late".
struct TKbDowlCallbacks {
  template <class F> static void Run(int h, void *owner, bool allowLate, F &&f) {
    TKbDowlCustom::Class().WithInstance<TKbDowlCustom>(owner, [&](TKbDowlCustom &o) {
      if (h != -1 && h == o.handle_.load()) {
        f(o);
      } else if (allowLate && h != -1 && h == o.endedHandle_) {
        o.late_ = true;
        f(o);
        o.late_ = false;
      }
    });
  }

  static void OnData(int h, void *owner, const unsigned char *bytes, int count, uint32_t end) {
    if (bytes != nullptr && count > 0)
      Run(h, owner, false, [&](TKbDowlCustom &o) {
        o.chunkEnd_ = end;
        o.DoReceive(bytes, count);
      });
  }
  static int OnCommit(int h, void *owner, uint32_t *pointer) {
    // An object that is gone cannot say what it stored: confirm nothing.
    int r = -1;
    Run(h, owner, false, [&](TKbDowlCustom &o) { r = o.DoCommit(*pointer); });
    return r;
  }
  static void OnStop(int h, void *owner, const qv_error_record *error) {
    qv_error_record none{};
    Run(h, owner, false, [&](TKbDowlCustom &o) { o.DoStop(error ? *error : none); });
  }
  static void OnConnect(int h, void *owner, const char *ip, int port) {
    Run(h, owner, false, [&](TKbDowlCustom &o) { o.DoConnect(ip ? ip : "", port); });
  }
  static void OnDisconnect(int h, void *owner, const char *ip, int port) {
    Run(h, owner, true, [&](TKbDowlCustom &o) { o.DoDisconnect(ip ? ip : "", port); });
  }
  static void OnFinish(int h, void *owner) {
    Run(h, owner, false, [&](TKbDowlCustom &o) { o.DoFinish(); });
  }
  static void OnDetect(int h, void *owner, int telnet, int tea, int repbuf) {
    Run(h, owner, false, [&](TKbDowlCustom &o) { o.DoDetect(telnet, tea, repbuf); });
  }
  static void OnListen(int h, void *owner) {
    Run(h, owner, false, [&](TKbDowlCustom &o) { o.DoListen(); });
  }
  static void OnServerError(int h, void *owner, const qv_error_record *error) {
    qv_error_record none{};
    Run(h, owner, false, [&](TKbDowlCustom &o) { o.DoServerError(error ? *error : none); });
  }
};

TDeviceClass &TKbDowlCustom::Class() {
  static TDeviceClass cls("TKbDowl", qvdowtty_init, qvdowtty_uninit);
  return cls;
}

TKbDowlCustom::TKbDowlCustom(void *owner) : TDeviceObject(Class(), owner) {
  qvdowtty_clr_settings_struct(&settings_);
  settings_.owner = CallbackToken();
  settings_.reconnect = 0;
  settings_.idle_timeout = 0;
  settings_.on_connect = TKbDowlCallbacks::OnConnect;
  settings_.on_disconnect = TKbDowlCallbacks::OnDisconnect;
  settings_.on_stop = TKbDowlCallbacks::OnStop;
  settings_.on_server_error = TKbDowlCallbacks::OnServerError;
  settings_.on_data = TKbDowlCallbacks::OnData;
  settings_.on_finish = TKbDowlCallbacks::OnFinish;
  settings_.on_detect = TKbDowlCallbacks::OnDetect;
  settings_.on_listen = TKbDowlCallbacks::OnListen;
  settings_.on_commit = TKbDowlCallbacks::OnCommit;
}

TKbDowlCustom::~TKbDowlCustom() {
  Shutdown();
}

void TKbDowlCustom::Shutdown() {
  {
    std::lock_guard lock(rxLock_);
    destroying_ = true;
  }
  rxRoom_.notify_all();
  StopDelivery();
  const int32_t h = handle_.exchange(-1);
  if (h != -1)
    qvdowtty_close(h);
  state_ = StateClosed;
}

// ---- owner operations -------------------------------------------------------

int TKbDowlCustom::Open() {
  repbuf_ = false;
  char key[4][9] = {};
  if (Tea && !TeaKey.empty()) {
    if (TeaKey.size() != 35 || TeaKey[8] != ':' || TeaKey[17] != ':' || TeaKey[26] != ':')
      return -3;
    for (int g = 0; g < 4; ++g)
      std::memcpy(key[g], TeaKey.data() + g * 9, 8);
  }
  // A worker that ended by itself may still report its device (see
  // TKbDowlCallbacks); it reads these under the gate.
  auto gate = LockCallbacks();
  std::memcpy(settings_.tea_key, key, sizeof key);
  settings_.read_all = wantReadAll_ ? 1 : 0;
  settings_.delete_buffer = wantDelete_ ? 1 : 0;
  settings_.server = Server ? 1 : 0;
  settings_.tea = Tea ? 1 : 0;
  settings_.telnet = Nvt ? 1 : 0;
  if (Mode == 1) {
    settings_.repbuf = 1;
    settings_.auto_detect = 0;
    repbuf_ = true;
  } else {
    settings_.repbuf = 0;
    settings_.auto_detect = Mode == 2 ? 1 : 0;
  }
  openTimeout_ = Timeout;
  timerInterval_ = Timeout >= 0 ? Timeout : (Mode == 1 ? 15000 : 25000);
  openAddress_ = Server ? "0.0.0.0" : Address;
  openPort_ = Port;
  behind_ = false; // no worker runs now
  // Callbacks of the new worker wait until the handle is known here.
  const int h = qvdowtty_open(openAddress_.c_str(), Port, &settings_);
  if (h < 0)
    return -1;
  handle_ = h;
  state_ = Server ? StateServer : StateConnecting;
  detectDone_ = false;
  return 0;
}

int TKbDowlCustom::Download() {
  if (state_ != StateClosed)
    return -2;
  wantReadAll_ = false;
  wantDelete_ = false;
  return Open();
}

int TKbDowlCustom::OpenRepbufPass(bool readAll, bool erase) {
  if (state_ != StateClosed)
    return -2;
  if (Mode != 1)
    return -4;
  if (Server)
    return -5;
  wantReadAll_ = readAll;
  wantDelete_ = erase;
  return Open();
}

int TKbDowlCustom::DownloadAll() {
  return OpenRepbufPass(true, false);
}

int TKbDowlCustom::DeleteBuffer() {
  return OpenRepbufPass(false, true);
}

int TKbDowlCustom::Listen() {
  if (state_ != StateClosed)
    return -2;
  if (Mode == 2)
    return -4;
  if (!Server)
    return -5;
  wantReadAll_ = false;
  wantDelete_ = false;
  return Open();
}

int TKbDowlCustom::Close() {
  closeFoundEnded_ = false;
  if (state_ == StateClosed)
    return -2;
  const int32_t h = handle_.load();
  if (h == -1) {
    // The worker ended on its own since the state was read: its stop
    // message reports the end, so this close must not report it again.
    closeFoundEnded_ = true;
    return 0;
  }
  const int r = qvdowtty_close(h);
  if (r != 0)
    return r;
  auto gate = LockCallbacks();
  if (handle_ == h) {
    handle_ = -1;
    state_ = StateClosed;
  } else {
    closeFoundEnded_ = true; // its worker reported the end on its own first
  }
  return 0;
}

int TKbDowlCustom::ClientClose() {
  return qvdowtty_client_close(handle_);
}

int TKbDowlCustom::Read(void *buffer, int size) {
  if (buffer == nullptr || size <= 0)
    return 0;
  size_t n = 0;
  {
    std::lock_guard lock(rxLock_);
    auto *out = static_cast<uint8_t *>(buffer);
    n = rx_.Read(out, size_t(size));
    if (!spill_.empty()) {
      const size_t moved = rx_.Write(spill_.data(), spill_.size());
      spill_.erase(spill_.begin(), spill_.begin() + long(moved));
      n += rx_.Read(out + n, size_t(size) - n);
    }
  }
  if (n > 0)
    rxRoom_.notify_all();
  return int(n);
}

void TKbDowlCustom::ReceiveBoundary() {
  std::lock_guard lock(rxLock_);
  if (unreported_ > 0)
    earlier_.emplace_back(report_, std::exchange(unreported_, 0));
  ++report_;
}

size_t TKbDowlCustom::TakeUnreported(uint64_t report) {
  std::lock_guard lock(rxLock_);
  size_t n = 0;
  auto it = earlier_.begin();
  for (; it != earlier_.end() && it->first <= report; ++it)
    n += it->second;
  earlier_.erase(earlier_.begin(), it);
  if (report >= report_)
    n += std::exchange(unreported_, 0);
  return n;
}

int TKbDowlCustom::Available() const {
  std::lock_guard lock(rxLock_);
  return int(rx_.Count() + spill_.size());
}

int TKbDowlCustom::GetError(TSdkError &error, bool module) {
  qv_error_record rec{};
  const int32_t h = handle_.load();
  const int r = qvdowtty_error(module || h == -1 ? 0 : h, &rec);
  error = TSdkError(rec);
  return r;
}

int TKbDowlCustom::ListenPort() const {
  const int32_t h = handle_.load();
  return h == -1 ? 0 : qvdowtty_local_port(h);
}

// ---- library callbacks (worker thread, gate held) ---------------------------

bool TKbDowlCustom::DoConnect(const char *, int) {
  if (settings_.auto_detect && !settings_.server && !detectDone_)
    return false; // the probing connection of auto-detection
  if (settings_.server)
    state_ = StateConnected;
  else if (settings_.delete_buffer)
    state_ = StateDelete;
  else if (settings_.read_all)
    state_ = StateReadAll;
  else
    state_ = StateConnected;
  return true;
}

bool TKbDowlCustom::DoDisconnect(const char *, int) {
  if (late_)
    return true; // the state belongs to whatever the owner did since
  if (settings_.auto_detect && !settings_.server && !detectDone_)
    return false;
  if (state_ != StateClosed && handle_ != -1)
    state_ = StateWaiting;
  return true;
}

bool TKbDowlCustom::DoStop(const qv_error_record &) {
  endedState_ = state_;
  endedHandle_ = handle_;
  state_ = StateClosed;
  handle_ = -1;
  return true;
}

bool TKbDowlCustom::DoServerError(const qv_error_record &) {
  state_ = StateWaiting;
  return true;
}

bool TKbDowlCustom::DoReceive(const uint8_t *bytes, int count) {
  StoreReceived(bytes, size_t(count), [](uint64_t) {});
  return true;
}

bool TKbDowlCustom::DoFinish() {
  state_ = StateClosed;
  return true;
}

bool TKbDowlCustom::DoDetect(int, int, int repbuf) {
  repbuf_ = repbuf == 1;
  detectDone_ = true;
  timerInterval_ = openTimeout_ >= 0 ? openTimeout_ : (repbuf == 1 ? 15000 : 25000);
  return true;
}

bool TKbDowlCustom::DoListen() {
  state_ = StateWaiting;
  return true;
}

int TKbDowlCustom::DoCommit(uint32_t &pointer) {
  const int32_t h = handle_.load();
  std::unique_lock lock(rxLock_);
  const auto unread = [this] { return rx_.Count() + spill_.size(); };
  while (!destroying_ && unread() > 0 && linkRunning(h))
    rxRoom_.wait_for(lock, kStopPoll);
  const size_t left = unread();
  if (left == 0 && !behind_)
    return 0;
  rx_.Skip(rx_.Count());
  spill_.clear();
  unreported_ = 0;
  earlier_.clear();
  pointer = keptEnd_ - uint32_t(left); // modulo 2^32, like the device's ring
  keptEnd_ = pointer;
  behind_ = false;
  return 0;
}

size_t TKbDowlCustom::StoreReceived(const uint8_t *bytes, size_t count,
                                    const std::function<void(uint64_t)> &announce) {
  const int32_t h = handle_.load();
  size_t total = 0;
  std::unique_lock lock(rxLock_);
  while (count > 0 && !destroying_) {
    const size_t need = std::min(count, StorePart);
    bool stopping = false;
    while (!destroying_ && !(spill_.empty() && rx_.Room() >= need)) {
      if (!linkRunning(h)) {
        stopping = true;
        break;
      }
      rxRoom_.wait_for(lock, kStopPoll);
    }
    if (destroying_)
      break;
    size_t n = spill_.empty() ? rx_.Write(bytes, count) : 0;
    if (stopping && n < count) {
      // Counted as received by the library: keep the rest rather than lose it.
      spill_.insert(spill_.end(), bytes + n, bytes + count);
      n = count;
    }
    bytes += n;
    count -= n;
    total += n;
    const bool first = unreported_ == 0;
    unreported_ += n;
    if (n > 0 && first) {
      const uint64_t report = report_;
      lock.unlock();
      announce(report);
      lock.lock();
    }
  }
  keptEnd_ = chunkEnd_ - uint32_t(count);
  behind_ = behind_ || count > 0;
  return total;
}

} // namespace qvxapi
