/*
 * TTcpsCustom owns at most one library module at a time and keeps a state: closed (0), open (1),
 * then reading (2), writing (3) or command (4) while a request runs, returning to 1. The library's
 * callbacks reach it only through TTcpsCallbacks, which drops any callback for a module other than
 * the one held. The Do* hooks then reset the state. StartRequest holds the callback gate while a
 * request starts, and Open, Close and Shutdown change the module under the atomic Module field.
 */
#include "devobj/tcps/tcps_custom.h"

#include <cstring>

namespace qvxapi {

// The library's callbacks: each enters the instance named by the context
// token under its callback gate and hands over when the callback belongs to
// the module the object holds.
struct TTcpsCallbacks {
  // After Shutdown or Close sets Module to -1, every late callback fails this check. The module !=
  // -1 test keeps a callback for module -1 from matching a closed object.
  template <class F> static void Run(int module, void *context, F &&f) {
    TTcpsCustom::Class().WithInstance<TTcpsCustom>(context, [&](TTcpsCustom &o) {
      if (module != -1 && module == o.Module.load())
        f(o);
    });
  }
  static qv_error_record Copy(const qv_error_record *e) {
    // A null record becomes a zero-filled one, so the hooks always receive a value.
    return e != nullptr ? *e : qv_error_record{};
  }

  static void Connected(int m, void *c) {
    Run(m, c, [](TTcpsCustom &o) { o.DoConnected(); });
  }
  static void ConnectFailed(int m, void *c, const qv_error_record *e) {
    Run(m, c, [&](TTcpsCustom &o) { o.DoConnectFailed(Copy(e)); });
  }
  static void ReadDone(int m, void *c, const qvquiet_config *) {
    Run(m, c, [](TTcpsCustom &o) { o.DoReadDone(); });
  }
  static void ReadFailed(int m, void *c, const qv_error_record *e) {
    Run(m, c, [&](TTcpsCustom &o) { o.DoReadFailed(Copy(e)); });
  }
  static void WriteDone(int m, void *c) {
    Run(m, c, [](TTcpsCustom &o) { o.DoWriteDone(); });
  }
  static void WriteFailed(int m, void *c, const qv_error_record *e) {
    Run(m, c, [&](TTcpsCustom &o) { o.DoWriteFailed(Copy(e)); });
  }
  static void CommandDone(int m, void *c) {
    Run(m, c, [](TTcpsCustom &o) { o.DoCommandDone(); });
  }
  static void CommandFailed(int m, void *c, const qv_error_record *e) {
    Run(m, c, [&](TTcpsCustom &o) { o.DoCommandFailed(Copy(e)); });
  }
  // Reported as an error of the running request, so the owner learns of it
  // and the object returns to state 1.
  static void AuthFailed(int m, void *c, const qv_error_record *e) {
    Run(m, c, [&](TTcpsCustom &o) {
      // Maps the state to its action: writing (3) gives 4 and command (4) gives 5. Reading, or any
      // other state, gives 3. So a challenge failure during Write is reported as a write error.
      const uint8_t state = o.State.load();
      const uint8_t action = state == TTcpsCustom::StateWriting   ? 4
                             : state == TTcpsCustom::StateCommand ? 5
                                                                  : 3;
      o.DoAuthFailed(Copy(e), action);
    });
  }
};

namespace {

// A group of the key text read as a hexadecimal number, up to its first
// character that is not a hexadecimal digit.
uint32_t hexGroup(const char *group, size_t len) {
  // For example, "00000010" gives 16 and "12G45678" gives 0x12. Open checks only the length and
  // the colons, not the digits.
  uint32_t v = 0;
  for (size_t i = 0; i < len; ++i) {
    const char ch = group[i];
    int d;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      d = ch - 'A' + 10;
    else
      break;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

} // namespace

TDeviceClass &TTcpsCustom::Class() {
  // Pairs the class name with the library's init and uninit functions; the instance limit comes
  // with this shared object.
  static TDeviceClass cls("TTcps", qvquiet_conf_init, qvquiet_conf_uninit);
  return cls;
}

TTcpsCustom::TTcpsCustom(void *owner) : TDeviceObject(Class(), owner) {}

TTcpsCustom::~TTcpsCustom() {
  Shutdown();
}

void TTcpsCustom::Shutdown() {
  // Stops message delivery first, then swaps the module out to -1, so no callback can pass Run's
  // module check while it closes.
  StopDelivery();
  const int32_t m = Module.exchange(-1);
  if (m != -1 && qvquiet_conf_close(m) != 0)
    qvquiet_conf_close(m); // a session that was slow to stop; it frees the module itself
  State = StateClosed;
}

int TTcpsCustom::Open() {
  // A second Open while a module is held would overwrite Module and lose the first module, so it
  // is refused.
  if (State.load() != StateClosed)
    return -2;
  uint32_t key[4] = {};
  if (!TeaKey.empty()) {
    // Exactly four groups of 8 characters with ':' at 8, 17 and 26: 4*8 + 3 = 35 characters.
    if (TeaKey.size() != 35 || TeaKey[8] != ':' || TeaKey[17] != ':' || TeaKey[26] != ':')
      return -3;
    for (int g = 0; g < 4; ++g)
      key[g] = hexGroup(TeaKey.data() + g * 9, 8);
  }
  qvquiet_conf_settings s;
  qvquiet_conf_clr_settings_struct(&s);
  s.context = CallbackToken();
  s.tea = Tea != 0 ? 1 : 0;
  std::memcpy(s.tea_key, key, sizeof key);
  s.on_connected = TTcpsCallbacks::Connected;
  s.on_connect_failed = TTcpsCallbacks::ConnectFailed;
  s.on_read_done = TTcpsCallbacks::ReadDone;
  s.on_read_failed = TTcpsCallbacks::ReadFailed;
  s.on_write_done = TTcpsCallbacks::WriteDone;
  s.on_write_failed = TTcpsCallbacks::WriteFailed;
  s.on_command_done = TTcpsCallbacks::CommandDone;
  s.on_command_failed = TTcpsCallbacks::CommandFailed;
  s.on_auth_failed = TTcpsCallbacks::AuthFailed;
  // The callback context is the instance token, not this pointer, so Run resolves it through the
  // class registry.
  const int m = qvquiet_conf_open(Host.c_str(), ConfigPort, &s);
  if (m < 0)
    return -1;
  // A new session makes messages posted for an earlier module stale.
  ++session_;
  Module = m;
  State = StateOpen;
  return 0;
}

int TTcpsCustom::Close() {
  if (State.load() == StateClosed)
    return -2;
  const int32_t m = Module.load();
  // If the library refuses to close, the object keeps its module and state and returns -1.
  if (m != -1 && qvquiet_conf_close(m) != 0)
    return -1;
  ++session_; // what is still queued for the closed module is dropped
  Module = -1;
  State = StateClosed;
  return 0;
}

// Holding the gate until State is set matters: a quick done callback that reset the state to open
// before this assignment would be overwritten, leaving the object stuck in the request state.
int TTcpsCustom::StartRequest(uint8_t state, const std::function<int(int)> &request) {
  if (State.load() != StateOpen)
    return -2;
  // The new session's callbacks wait until the state says what runs.
  auto gate = LockCallbacks();
  if (request(Module.load()) != 0)
    return -1;
  State = state;
  return 0;
}

int TTcpsCustom::Read() {
  return StartRequest(StateReading, [](int m) { return qvquiet_conf_read(m); });
}

int TTcpsCustom::Write(const TTcpsConfig &config, bool restart) {
  // Checked before converting, so a refused call builds no record; StartRequest checks again.
  if (State.load() != StateOpen)
    return -2;
  const qvquiet_config rec = TcpsConfigToRecord(config);
  // rec is captured by reference; this is valid because StartRequest runs the lambda before
  // returning. The restart command "R\r" is passed only when restart is true.
  return StartRequest(
      StateWriting, [&](int m) { return qvquiet_conf_write(m, &rec, restart ? "R\r" : nullptr); });
}

int TTcpsCustom::SendCommand() {
  return StartRequest(StateCommand, [](int m) { return qvquiet_conf_send_cmd(m, "R\r"); });
}

int TTcpsCustom::GetConfig(TTcpsConfig &config) {
  if (State.load() == StateClosed)
    return -2;
  qvquiet_config rec;
  // After a write, the cache holds the written record, as the write test shows. config is changed
  // only when the library returns 0.
  const int r = qvquiet_conf_read_cache(Module.load(), &rec);
  if (r == 0)
    config = TcpsConfigFromRecord(rec);
  return r;
}

qv_error_record TTcpsCustom::LastError() const {
  qv_error_record rec{};
  const int32_t m = Module.load();
  // With no module held, the error is fetched for module 0, as Open does after a refusal.
  qvquiet_conf_error(m == -1 ? 0 : m, &rec);
  return rec;
}

void TTcpsCustom::DoConnected() {}

void TTcpsCustom::DoConnectFailed(const qv_error_record &) {
  // Each failure or completion hook returns the object to state 1, so the owner can start the next
  // request or close.
  State = StateOpen;
}

void TTcpsCustom::DoReadDone() {
  State = StateOpen;
}

void TTcpsCustom::DoReadFailed(const qv_error_record &) {
  State = StateOpen;
}

void TTcpsCustom::DoWriteDone() {
  State = StateOpen;
}

void TTcpsCustom::DoWriteFailed(const qv_error_record &) {
  State = StateOpen;
}

void TTcpsCustom::DoCommandDone() {
  State = StateOpen;
}

void TTcpsCustom::DoCommandFailed(const qv_error_record &) {
  State = StateOpen;
}

void TTcpsCustom::DoAuthFailed(const qv_error_record &, uint8_t) {
  State = StateOpen;
}

} // namespace qvxapi
