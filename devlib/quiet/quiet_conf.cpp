#include "devlib/quiet/quiet_conf.h"

#include "devlib/quiet/quiet_module.h"

#include <chrono>
#include <cstring>

qv_family<quiet_session> g_quiet;
quiet_slot_sync g_quiet_sync[QV_SLOTS];

int64_t qvquiet_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

qv_thread g_monitor;
qv_run_flag g_monitor_run;
qv_sem g_monitor_started;

// Once a second: ends waits of qvquiet_conf_wait_finish whose time is up and
// marks reply deadlines that have passed (-1) for the session threads.
void monitor() {
  qv_sem_post(&g_monitor_started);
  while (qv_select_rounds(g_monitor_run, nullptr, 0, 1, QVQUIET_MONITOR_TICK_MS) !=
         QV_WAIT_STOPPED) {
    const int64_t now = qvquiet_now_ms();
    for (int h = 1; h < QV_SLOTS; ++h) {
      quiet_slot_sync &x = g_quiet_sync[h];
      int64_t d = x.wait_deadline.load();
      if (x.waiting.load() && d > 0 && now >= d && x.wait_deadline.compare_exchange_strong(d, 0))
        qv_sem_post(&x.sem);
      d = x.reply_deadline.load();
      if (d > 0 && now >= d)
        x.reply_deadline.compare_exchange_strong(d, -1);
    }
  }
}

int setup() {
  for (quiet_slot_sync &x : g_quiet_sync) {
    if (qv_sem_init(&x.sem) != 0) {
      g_quiet.set_error(0, QV_ERR_SEM_INIT);
      return -1;
    }
  }
  if (qv_sem_init(&g_monitor_started) != 0) {
    g_quiet.set_error(0, QV_ERR_SEM_INIT);
    return -1;
  }
  g_monitor_run.arm();
  g_monitor = qv_thread_start(monitor);
  if (!g_monitor) {
    g_quiet.set_error(0, QV_ERR_THREAD0_CREATE);
    return -1;
  }
  qv_sem_wait(&g_monitor_started);
  return 0;
}

void teardown() {
  g_monitor_run.stop();
  if (qv_thread_join(g_monitor) != 0)
    qv_thread_detach(g_monitor);
}

// A module number that names an open module; else code 4 (outside 1..100) or
// 3 (not open) in slot 0.
bool module_open(int h) {
  if (!g_quiet.valid_handle(h)) {
    g_quiet.set_error(0, QV_ERR_INDEX_NOT_VALID);
    return false;
  }
  if (!g_quiet.claimed(h)) {
    g_quiet.set_error(0, QV_ERR_INDEX_NOT_FOUND);
    return false;
  }
  auto &s = g_quiet.slot(h);
  std::lock_guard lock(s.mutex.m);
  if (s.session.release_on_exit) { // closed; its session has not ended yet
    g_quiet.set_error(0, QV_ERR_INDEX_NOT_FOUND);
    return false;
  }
  return true;
}

bool busy(const quiet_session &s) {
  return !s.finished || s.pending;
}

int start_request(int h, int action, const char *command, const qvquiet_config *config) {
  if (!module_open(h))
    return -1;
  auto &s = g_quiet.slot(h);
  qv_thread previous;
  {
    std::lock_guard lock(s.mutex.m);
    if (busy(s.session) || s.session.failed) {
      g_quiet.set_error(h, QV_ERR_ID_IN_USE);
      return -1;
    }
    previous = s.session.thread;
  }
  // The previous session has finished its work; let it end (its callback may
  // still be running) before a new one starts, so that no callback of an
  // older request can arrive later. From inside that callback it is this
  // thread, which cannot wait for itself.
  if (previous && !qv_thread_is_current(previous)) {
    qv_thread waiter = previous;
    if (qv_thread_join(waiter) != 0) {
      g_quiet.set_error(h, QV_ERR_ID_IN_USE);
      return -1;
    }
  }

  std::lock_guard lock(s.mutex.m);
  quiet_session &q = s.session;
  if (busy(q) || q.failed || q.thread != previous) { // another caller came first
    g_quiet.set_error(h, QV_ERR_ID_IN_USE);
    return -1;
  }
  if (command != nullptr && strnlen(command, QVQUIET_COMMAND_TEXT) >= QVQUIET_COMMAND_TEXT) {
    g_quiet.set_error(h, QV_ERR_LENGTH);
    return -1;
  }
  if (action == QVQUIET_WRITE) {
    if (config == nullptr) {
      g_quiet.set_error(h, QV_ERR_NULL_POINTER);
      return -1;
    }
    if (!qvquiet_config_has_set_field(*config)) {
      g_quiet.set_error(h, QV_ERR_NO_DATA);
      return -1;
    }
    if (!qvquiet_config_texts_clean(*config)) {
      g_quiet.set_error(h, 73); // "Unknown value"
      return -1;
    }
    q.record = *config;
  }
  std::memset(q.command, 0, sizeof q.command);
  if (command != nullptr)
    std::memcpy(q.command, command, strnlen(command, QVQUIET_COMMAND_TEXT));
  q.action = action;
  q.pending = true;
  q.finished = false;
  if (previous)
    qv_thread_detach(q.thread);
  q.thread = qv_thread_start([h] { qvquiet_session_run(h); });
  if (!q.thread) {
    q.pending = false;
    q.finished = true;
    g_quiet.set_error(h, QV_ERR_THREAD_CREATE);
    return -1;
  }
  return 0;
}

// 0 finished, 1 running, 2 failed.
int request_status(int h) {
  auto &s = g_quiet.slot(h);
  std::lock_guard lock(s.mutex.m);
  if (s.session.finished && !s.session.pending)
    return 0;
  return s.session.failed ? 2 : 1;
}

int status_result(int h, int status) {
  if (status == 0)
    return 0;
  if (status == 1)
    g_quiet.set_error(h, QV_ERR_ACTION_NOT_FINISH);
  return -1; // a failed request keeps its own code
}

bool kind_valid(int h, int kind) {
  if (kind >= 0 && kind <= 2)
    return true;
  g_quiet.set_error(h, QV_ERR_ACTION_NOT_VALID);
  return false;
}

} // namespace

int qvquiet_conf_init() {
  return g_quiet.init(setup);
}

int qvquiet_conf_uninit() {
  return g_quiet.uninit(qvquiet_conf_close, teardown);
}

int qvquiet_count_ref2zero() {
  return g_quiet.count_ref2zero();
}

int qvquiet_conf_clr_settings_struct(qvquiet_conf_settings *settings) {
  if (settings == nullptr)
    return -1;
  std::memset(settings, 0, sizeof *settings);
  settings->connect_timeout = 5;
  settings->reply_timeout = 10;
  return 0;
}

int qvquiet_conf_open(const char *host, int port, const qvquiet_conf_settings *settings) {
  if (!g_quiet.initialised()) {
    g_quiet.set_error(0, QV_ERR_THREAD_NOT_RUN);
    return -1;
  }
  if (host == nullptr) {
    g_quiet.set_error(0, QV_ERR_NULL_POINTER);
    return -1;
  }
  if (strnlen(host, QVQUIET_HOST_MAX) >= QVQUIET_HOST_MAX) {
    g_quiet.set_error(0, QV_ERR_IP_NOT_VALID);
    return -1;
  }
  if (port < 1 || port > 65535) {
    g_quiet.set_error(0, 72); // "Number not in range"
    return -1;
  }
  const int h = g_quiet.claim();
  if (h < 0)
    return -1;
  auto &s = g_quiet.slot(h);
  std::lock_guard lock(s.mutex.m);
  quiet_session &q = s.session;
  std::memcpy(q.host, host, std::strlen(host) + 1);
  q.port = port;
  if (settings != nullptr)
    q.settings = *settings;
  else
    qvquiet_conf_clr_settings_struct(&q.settings);
  quiet_slot_sync &x = g_quiet_sync[h];
  x.reply_deadline = 0;
  x.wait_deadline = 0;
  x.waiting = false;
  return h;
}

int qvquiet_conf_close(int h) {
  if (!g_quiet.valid_handle(h)) {
    g_quiet.set_error(0, QV_ERR_INDEX_NOT_VALID);
    return -1;
  }
  if (!g_quiet.claimed(h))
    return 0;
  auto &s = g_quiet.slot(h);
  {
    // Taken so that a callback under way ends first and none starts later.
    std::lock_guard cb(g_quiet_sync[h].callback_lock);
    s.run.stop();
  }
  qv_thread session;
  {
    std::lock_guard lock(s.mutex.m);
    quiet_session &q = s.session;
    q.ip[0] = '\0';
    q.pending = false;
    session = q.thread;
    if (qv_thread_is_current(session)) { // from a callback: the session frees the slot
      q.release_on_exit = true;
      return 0;
    }
  }
  qv_thread waiter = session;
  if (qv_thread_join(waiter) != 0) {
    std::lock_guard lock(s.mutex.m);
    s.session.release_on_exit = true;
    g_quiet.set_error(h, QV_ERR_THREAD_NOT_EXIT);
    return -1;
  }
  {
    std::lock_guard lock(s.mutex.m);
    quiet_session &q = s.session;
    if (q.thread != session)
      return 0; // the session freed the slot after an earlier close gave up
    if (q.release_on_exit && session)
      return 0; // the same: freed by the session, not claimed again
    qv_socket_close(&q.fd);
    q.thread.reset();
    q.finished = true;
  }
  g_quiet.release(h);
  return 0;
}

int qvquiet_conf_read(int h) {
  return start_request(h, QVQUIET_READ, nullptr, nullptr);
}

int qvquiet_conf_send_cmd(int h, const char *command) {
  if (command == nullptr) {
    g_quiet.set_error(g_quiet.valid_handle(h) ? h : 0, QV_ERR_NULL_POINTER);
    return -1;
  }
  return start_request(h, QVQUIET_COMMAND, command, nullptr);
}

int qvquiet_conf_write(int h, const qvquiet_config *config, const char *command) {
  return start_request(h, QVQUIET_WRITE, command, config);
}

int qvquiet_conf_finish(int h, int kind) {
  if (!module_open(h) || !kind_valid(h, kind))
    return -1;
  return status_result(h, request_status(h));
}

int qvquiet_conf_wait_finish(int h, int kind, int seconds) {
  if (!module_open(h) || !kind_valid(h, kind))
    return -1;
  int status = request_status(h);
  if (status == 1 && seconds > 0) {
    quiet_slot_sync &x = g_quiet_sync[h];
    qv_sem_timedwait(&x.sem, std::chrono::milliseconds(0)); // drop a post meant for an earlier wait
    x.wait_deadline = qvquiet_now_ms() + int64_t{seconds} * 1000;
    x.waiting = true;
    // The session posts when it ends, the monitor when the time is up; the
    // own time-out only guards against a monitor that stopped meanwhile.
    const auto guard = std::chrono::milliseconds(int64_t{seconds} * 1000 + 2000);
    while ((status = request_status(h)) == 1 && x.wait_deadline.load() != 0) {
      if (qv_sem_timedwait(&x.sem, guard) != 0)
        break;
    }
    x.waiting = false;
    x.wait_deadline = 0;
    status = request_status(h);
  }
  return status_result(h, status);
}

int qvquiet_conf_read_cache(int h, qvquiet_config *config) {
  if (!module_open(h))
    return -1;
  if (config == nullptr) {
    g_quiet.set_error(h, QV_ERR_NULL_POINTER);
    return -1;
  }
  auto &s = g_quiet.slot(h);
  std::lock_guard lock(s.mutex.m);
  if (busy(s.session) || s.session.failed) {
    g_quiet.set_error(h, QV_ERR_NO_DATA);
    return -1;
  }
  *config = s.session.record;
  return 0;
}

int qvquiet_conf_error(int h, qv_error_record *record) {
  return g_quiet.error(h, record);
}

int qvquiet_conf_error_print(int h) {
  return g_quiet.error_print(h);
}
