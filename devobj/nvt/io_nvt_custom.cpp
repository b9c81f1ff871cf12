/*
 * Turns the link properties into a qvnvt handle and routes the library's worker-thread callbacks
 * back to that handle's Do* handlers. Open fills a settings record from the properties and opens
 * the handle with the instance's callback token. Each library callback goes through
 * TIoNvtCallbacks, which finds the instance by that token and calls its handler only if the
 * callback's handle is still the stored one. Received bytes go into a bounded ring under the
 * receive lock, and the owner takes them with Read and Available. Close, ClientClose and Shutdown
 * end the link and reset the handle and state that this check relies on.
 */
#include "devobj/nvt/io_nvt_custom.h"

#include "devlib/core/tea.h"

#include <cstring>

namespace qvxapi {

// The library's callbacks: each reaches the instance named by the owner
// token, and only when it is about the instance's own handle (a server's
// spawned handles and a handle already given up are not its business).
struct TIoNvtCallbacks {
  // The handle check is what makes a late callback harmless: once Close or Shutdown store -1, or a
  // new Open stores another handle, callbacks still in flight for the old handle match nothing and
  // are dropped.
  template <class F> static void With(void *owner, int h, F &&f) {
    TIoNvtCustom::Class().WithInstance<TIoNvtCustom>(owner, [&](TIoNvtCustom &o) {
      if (o.handle_.load() == h)
        f(o);
    });
  }
  static void Inputs(int h, void *o, const qvnvt_inputs *in) {
    With(o, h, [&](TIoNvtCustom &x) { x.DoInputChange(*in); });
  }
  static void ConnectFailed(int h, void *o, const qv_error_record *e) {
    With(o, h, [&](TIoNvtCustom &x) { x.DoConnectFailed(*e); });
  }
  static void Connected(int h, void *o) {
    With(o, h, [&](TIoNvtCustom &x) { x.DoConnected(); });
  }
  static void Lost(int h, void *o, const qv_error_record *e) {
    With(o, h, [&](TIoNvtCustom &x) { x.DoLost(*e); });
  }
  static void Rx(int h, void *o, const uint8_t *b, int n) {
    With(o, h, [&](TIoNvtCustom &x) { x.DoReceive(b, n); });
  }
  static void Client(int h, void *o, int nh, const char *, int) {
    if (nh == h) // one device at a time: the listening handle serves it
      With(o, h, [&](TIoNvtCustom &x) { x.DoClient(); });
  }
  static void ClientOwner(int, void *, int, void **, const char *, int) {
    // The preset owner (this object) stays.
  }
  static void ClientFailed(int h, void *o, const char *, int, const qv_error_record *) {
    With(o, h, [&](TIoNvtCustom &x) { x.DoClientFailed(); });
  }
  static void Listen(int h, void *o) {
    With(o, h, [&](TIoNvtCustom &x) { x.DoListen(); });
  }
  static void ListenFailed(int h, void *o, const qv_error_record *e) {
    With(o, h, [&](TIoNvtCustom &x) { x.DoListenFailed(*e); });
  }
  static void TeaFailed(int h, void *o, const qv_error_record *e, const char *, int) {
    With(o, h, [&](TIoNvtCustom &x) { x.DoTeaFailed(*e); });
  }
  static void TeaOk(int h, void *o, const char *, int) {
    With(o, h, [&](TIoNvtCustom &x) { x.DoTeaOk(); });
  }
};

// Groups start at offsets 0, 9, 18 and 27, so one separator character between groups is skipped
// unread. Example: a group "000001G3" stops at G and gives 0x1 = 1. A text of 20 characters fills
// only the first three groups, and the fourth word is 0.
void IoNvtKeyWords(const std::string &text, uint32_t words[4]) {
  for (int g = 0; g < 4; ++g) {
    uint32_t w = 0;
    // Reads at most eight characters per group and never past the end of the text, so a short text
    // leaves later words at 0.
    for (size_t i = size_t(g) * 9; i < text.size() && i < size_t(g) * 9 + 8; ++i) {
      const char c = text[i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        break;
      // Eight hex digits fill exactly 32 bits, so a full group cannot overflow.
      w = w * 16 + uint32_t(d);
    }
    words[g] = w;
  }
}

TIoNvtCustom::TIoNvtCustom(void *owner) : TDeviceObject(Class(), owner) {}

TIoNvtCustom::~TIoNvtCustom() = default;

// A function-local static, created on first use and shared by every instance; the qvnvt init and
// uninit functions travel with it.
TDeviceClass &TIoNvtCustom::Class() {
  static TDeviceClass cls("TIoNvt", qvnvt_init, qvnvt_uninit);
  return cls;
}

int TIoNvtCustom::Open() {
  if (State() != StateClosed)
    return -2;
  // The key is checked only when Tea is on, so an invalid key text does not block a plain link.
  if (Tea && !qv_tea_key_text_valid(TeaKey.c_str()))
    return -3;
  qvnvt_settings s;
  qvnvt_clr_settings_struct(&s);
  if (Tea)
    IoNvtKeyWords(TeaKey, s.tea_words);
  s.nvt = Nvt;
  s.tea = Tea;
  s.input_width = WideInputs ? 12 : 8;
  qvnvt_callbacks inputs; // copied by the open
  qvnvt_clr_callback_struct(0, &inputs);
  inputs.on_change = TIoNvtCallbacks::Inputs;
  s.callbacks = &inputs;
  s.on_rx = TIoNvtCallbacks::Rx;
  s.on_lost = TIoNvtCallbacks::Lost;
  s.on_connect_failed = TIoNvtCallbacks::ConnectFailed;
  s.on_connected = TIoNvtCallbacks::Connected;
  // The server settings ask for one client at a time; the client, TEA and listen callbacks are
  // wired only in this role.
  if (Server) {
    s.server = 1;
    s.single_client = 1;
    s.max_clients = 0;
    s.on_listen = TIoNvtCallbacks::Listen;
    s.on_listen_failed = TIoNvtCallbacks::ListenFailed;
    s.on_client = TIoNvtCallbacks::Client;
    s.on_client_owner = TIoNvtCallbacks::ClientOwner;
    s.on_client_failed = TIoNvtCallbacks::ClientFailed;
    s.on_tea_failed = TIoNvtCallbacks::TeaFailed;
    s.on_tea_ok = TIoNvtCallbacks::TeaOk;
  }
  {
    // Empties the ring before the handle exists, so bytes left from an earlier connection cannot
    // mix with new ones.
    std::lock_guard l(receiveLock_);
    receive_.clear();
  }
  // The new worker's callbacks wait until the handle and state are stored.
  auto gate = LockCallbacks();
  const int h =
      qvnvt_open(Server ? ListenAddress.c_str() : Address.c_str(), Port, &s, CallbackToken());
  // On failure the state stays closed and the handle stays -1, so Open may be called again.
  if (h < 0)
    return -1;
  handle_.store(h);
  // The handle is stored before the state. Without the gate, an early callback would find handle_
  // still -1, fail the check in With and be lost.
  state_.store(Server ? StateServer : StateConnecting);
  return 0;
}

int TIoNvtCustom::Close() {
  if (State() == StateClosed)
    return -2;
  const int h = Handle();
  // A server with a device attached drops that device first; the result of that call is not
  // checked.
  if (Server && h != -1 && (State() == StateConnected || State() == StateTeaWait))
    qvnvt_client_close(h);
  // No handle but a non-closed state: only the state is reset, and the result is 0.
  if (h == -1) {
    state_.store(StateClosed);
    return 0;
  }
  const int r = qvnvt_close(h);
  // If the library refuses, the handle and state are kept, so the owner can retry Close and still
  // sees the nonzero result.
  if (r == 0) {
    handle_.store(-1);
    state_.store(StateClosed);
  }
  return r;
}

int TIoNvtCustom::ClientClose() {
  if (State() != StateConnected && State() != StateTeaWait)
    return -2;
  const int h = Handle();
  // Returns 0 without touching the state when no handle is stored.
  if (h == -1)
    return 0;
  const int r = qvnvt_client_close(h);
  // The listening handle stays open, so the server goes back to waiting for the next device.
  if (r == 0)
    state_.store(StateListening);
  return r;
}

int TIoNvtCustom::Write(const void *bytes, int count) {
  // Only state 0 is refused here; in every other state the library decides, and any refusal
  // becomes -1.
  if (State() == StateClosed)
    return -2;
  if (qvnvt_write_tx(Handle(), static_cast<const uint8_t *>(bytes), count) != 0)
    return -1;
  return count;
}

int TIoNvtCustom::Read(void *buffer, int size) {
  // A null buffer or a non-positive size reads nothing and leaves the ring as it is.
  if (buffer == nullptr || size <= 0)
    return 0;
  std::lock_guard l(receiveLock_);
  return int(receive_.read(static_cast<uint8_t *>(buffer), size_t(size)));
}

int TIoNvtCustom::Available() const {
  std::lock_guard l(receiveLock_);
  return int(receive_.count());
}

void TIoNvtCustom::StoreReceived(const uint8_t *bytes, int count) {
  if (count <= 0)
    return;
  std::lock_guard l(receiveLock_);
  receive_.write(bytes, size_t(count));
}

int TIoNvtCustom::GetError(TSdkError &error, bool module) {
  qv_error_record rec;
  const int h = Handle();
  // Handle 0 selects the library's module-level record, which is also used when no handle is open.
  const int r = qvnvt_error(module || h == -1 ? 0 : h, &rec);
  error = TSdkError(rec);
  return r;
}

int TIoNvtCustom::ListenPort() const {
  const int h = Handle();
  if (!Server || h == -1)
    return 0;
  char host[QVNVT_HOST_MAX];
  int port = 0;
  // Only the port is returned; the host text is filled and then discarded. A failed query gives 0,
  // the same as not listening.
  return qvnvt_get_ip_port(h, host, &port) == 0 ? port : 0;
}

void TIoNvtCustom::Shutdown() {
  // Taking the handle with one atomic exchange makes any callback already racing in fail its check
  // before the handle is closed.
  const int h = handle_.exchange(-1);
  if (h != -1)
    qvnvt_close(h);
  state_.store(StateClosed);
}

} // namespace qvxapi
