// The exported frame of the download family; the session itself is worker.cpp.
#include "devlib/dowtty/dowtty.h"

#include "devlib/dowtty/family_state.h"

#include <cstring>

int qvdowtty_init() {
  return qvdowtty_family().init();
}

int qvdowtty_uninit() {
  return qvdowtty_family().uninit(qvdowtty_close);
}

int qvdowtty_count_ref2zero() {
  return qvdowtty_family().count_ref2zero();
}

void qvdowtty_clr_settings_struct(qvdowtty_settings *settings) {
  if (settings != nullptr)
    *settings = qvdowtty_settings{};
}

int qvdowtty_error(int handle, qv_error_record *record) {
  return qvdowtty_family().error(handle, record);
}

int qvdowtty_error_print(int handle) {
  return qvdowtty_family().error_print(handle);
}

int qvdowtty_open(const char *host, int port, const qvdowtty_settings *settings) {
  auto &fam = qvdowtty_family();
  // strnlen stops at QVDOWTTY_HOST_MAX, so an unterminated or over-long host is refused after at
  // most that many bytes are read.
  if (host == nullptr || strnlen(host, QVDOWTTY_HOST_MAX) >= size_t(QVDOWTTY_HOST_MAX)) {
    fam.set_error(0, QV_ERR_IP_NOT_VALID);
    return -1;
  }
  if (settings == nullptr) {
    fam.set_error(0, QV_ERR_NULL_POINTER);
    return -1;
  }
  if (!fam.initialised()) {
    fam.set_error(0, QV_ERR_ACTION_NOT_VALID);
    return -1;
  }
  const int h = fam.claim(); // code 18 when all 99 are open; no open handle is touched
  if (h < 0)
    return -1;
  qvdowtty_session &s = fam.slot(h).session;
  s.set = *settings;
  // The settings are adjusted on the session's copy before the worker starts reading them.
  if (s.set.repbuf)
    s.set.telnet = 1;
  if (s.set.server)
    s.set.auto_detect = 0;
  s.auth = s.set.tea ? 0 : 1;
  std::strcpy(s.host, host);
  s.port = port;
  s.key = qv_tea_key_from_groups(s.set.tea_key);
  // The local port is cleared before the worker starts, so qvdowtty_local_port reports 0 until the
  // server has listened.
  qvdowtty_local_port_store(h, 0);
  // The worker captures only the handle and looks up its slot itself. A failed start is reported
  // through start_worker with QV_ERR_THREAD0_CREATE.
  if (fam.start_worker(
          h, [h] { qvdowtty_worker(h); }, QV_ERR_THREAD0_CREATE) != 0)
    return -1;
  return h;
}

int qvdowtty_close(int handle) {
  return qvdowtty_family().close(handle);
}

int qvdowtty_client_close(int handle) {
  auto &fam = qvdowtty_family();
  if (!fam.claimed(handle)) {
    fam.set_error(0, QV_ERR_INDEX_NOT_VALID);
    return -1;
  }
  auto &slot = fam.slot(handle);
  std::lock_guard lock(slot.mutex.m); // the worker reads the request under it
  if (!slot.session.set.server) {
    fam.set_error(handle, QV_ERR_ACTION_NOT_VALID);
    return -1;
  }
  // Only a flag is set here; the worker acts on it the next time it reads the flag under the same
  // lock.
  slot.session.drop_request = true;
  return 0;
}

int qvdowtty_read(int, void *, int) {
  return 0;
}

int qvdowtty_active(int handle) {
  // valid_handle is checked first, so slot() is never indexed with an out-of-range handle.
  return qvdowtty_family_t::valid_handle(handle) && qvdowtty_family().slot(handle).run.active() ? 1
                                                                                                : 0;
}

int qvdowtty_local_port(int handle) {
  return qvdowtty_family().valid_handle(handle) ? qvdowtty_local_port_load(handle) : 0;
}
