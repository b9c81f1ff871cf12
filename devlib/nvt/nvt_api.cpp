// The exported frame of the NVT family: module, handles, queueing operations,
// caches and waits. The worker side is in nvt_worker.cpp.
#include "devlib/core/socket.h"
#include "devlib/core/thread.h"
#include "devlib/nvt/nvt_session.h"
#include "devlib/nvt/nvt_wire.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

qvnvt_family_t g_family;
std::mutex g_open_lock; // a server's duplicate check, claim and set-up in one step
qv_run_flag g_module_run;
qv_thread g_module_thread;

// Baud rates accepted by qvnvt_set_tty_settings; any other value is refused with code 73 before
// anything is queued or the handle is looked up.
constexpr int32_t kBauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

using Lock = std::lock_guard<std::recursive_mutex>;

// Resolves a handle for an operation. An out-of-range number records its error in slot 0, because
// there is no slot to hold it. An empty slot, or a session marked ended, records the error against
// h itself.
std::shared_ptr<qvnvt_session> handle_or_fail(int h) {
  if (!qvnvt_family_t::valid_handle(h)) {
    g_family.set_error(0, QV_ERR_INDEX_NOT_VALID);
    return nullptr;
  }
  // The returned shared_ptr keeps the session alive even if a close clears the slot afterwards.
  auto s = qvnvt_session_of(h);
  if (s) {
    Lock l(s->lock.m);
    if (!s->ended)
      return s;
  }
  g_family.set_error(h, QV_ERR_THREAD_NOT_RUN);
  return nullptr;
}

// For queueing operations: also requires a connected device. Runs `queue`
// under the session lock and wakes the worker.
template <class F> int queue_op(int h, F &&queue) {
  auto s = handle_or_fail(h);
  if (!s)
    return -1;
  {
    Lock l(s->lock.m);
    // A handle whose connected flag is clear, for example after qvnvt_client_close, refuses
    // queueing with the same code as a dead handle.
    if (!s->connected) {
      g_family.set_error(h, QV_ERR_THREAD_NOT_RUN);
      return -1;
    }
    // `queue` returns 0 or an error code. On a non-zero code the code is recorded and the function
    // returns, so a refused request sends no wake-up.
    if (const int code = queue(*s); code != 0) {
      g_family.set_error(h, code);
      return -1;
    }
  }
  // The wake-up is sent after the session lock is released, so the woken worker can take the lock
  // at once.
  s->kick.signal();
  return 0;
}

// Copies a cached answer out under the session lock: code 74 while `time`
// says none has arrived yet. `copy(session, out)` fills a non-null `out`.
template <class T, class Time, class Copy> int read_cache(int h, T *out, Time time, Copy copy) {
  auto s = handle_or_fail(h);
  if (!s)
    return -1;
  Lock l(s->lock.m);
  if (time(*s) == 0) {
    g_family.set_error(h, QV_ERR_NO_DATA);
    return -1;
  }
  // A null `out` only checks that an answer has arrived; the call still returns 0.
  if (out != nullptr)
    copy(*s, *out);
  return 0;
}

// push_ctl and the five-command line-settings sequences count against this one limit.
constexpr size_t kCtlMax = 256; // queued output, input and line commands

int push_ctl(qvnvt_session &s, std::vector<uint8_t> cmd) {
  // A full queue refuses the new command; the commands already queued keep their order.
  if (s.ctl.size() >= kCtlMax)
    return QV_ERR_BUFFER_FULL;
  s.ctl.push_back(std::move(cmd));
  return 0;
}

// Runs one-second rounds until the run flag stops them. Each round times out the waiters whose
// deadline has passed, which is why waits resolve in whole seconds. Example: a wait started at
// t=100 with a timeout of 2 has deadline 102 and is woken in the first round where now is 103.
void module_thread() {
  while (qv_select_rounds(g_module_run, nullptr, 0, 1) != QV_WAIT_STOPPED) {
    const int64_t now = qvnvt_now();
    for (int h = 1; h < QV_SLOTS; ++h) {
      auto s = qvnvt_session_of(h);
      if (!s)
        continue;
      Lock l(s->lock.m);
      for (qvnvt_waiter *w : {&s->finish_wait, &s->change_wait})
        if (w->waiting && w->deadline != 0 && now > w->deadline) {
          // The deadline is cleared before the post, so later rounds skip this waiter and each
          // time-out posts the semaphore once.
          w->deadline = 0;
          w->timed_out = true;
          qv_sem_post(&w->sem);
        }
    }
  }
}

int module_setup() {
  // The flag is armed before the thread starts, so the thread's first round runs instead of seeing
  // a stopped flag.
  g_module_run.arm();
  g_module_thread = qv_thread_start(module_thread);
  if (!g_module_thread) {
    g_family.set_error(0, QV_ERR_THREAD0_CREATE);
    return -1;
  }
  return 0;
}

void module_teardown() {
  g_module_run.stop();
  // If the join fails, the failure is recorded in slot 0 and the thread is detached.
  if (qv_thread_join(g_module_thread) != 0) {
    g_family.set_error(0, QV_ERR_THREAD0_NOT_EXIT);
    qv_thread_detach(g_module_thread);
  }
}

// Waits on `w` until `done` holds (0), or the deadline or the end of the
// worker (-1). The caller holds no lock.
template <class Done>
int wait_for(int h, qvnvt_session &s, qvnvt_waiter &w, int timeout_s, Done &&done) {
  {
    Lock l(s.lock.m);
    // Only one waiter of each kind per handle, because each waiter has a single semaphore and
    // deadline. A second thread waiting on the same kind is refused.
    if (w.waiting) {
      g_family.set_error(h, QV_ERR_ACTION_NOT_VALID);
      return -1;
    }
    w.waiting = true;
    w.timed_out = false;
    // A timeout of 0 or less gives a deadline of now, which is still non-zero. Example: -5 at
    // t=200 gives deadline 200, timed out in the first round where now is 201.
    w.deadline = qvnvt_now() + (timeout_s > 0 ? timeout_s : 0);
  }
  // Takes at most one leftover post without blocking, so an old wake-up does not start the loop
  // early. Any extra post only costs one more check below.
  qv_sem_timedwait(&w.sem, std::chrono::milliseconds(0)); // a stale wake-up
  for (;;) {
    {
      Lock l(s.lock.m);
      int code = -1;
      // done() is checked first, so an answer that arrives together with a time-out or the
      // worker's end still counts as success. An ended worker takes precedence over a time-out.
      if (done())
        code = 0;
      else if (s.ended)
        code = QV_ERR_THREAD_NOT_RUN;
      else if (w.timed_out)
        code = QV_ERR_ACTION_NOT_FINISH;
      if (code >= 0) {
        w.waiting = false;
        w.deadline = 0;
        if (code != 0)
          g_family.set_error(h, code);
        return code == 0 ? 0 : -1;
      }
    }
    // Sleeps until the semaphore is posted, for example by the module thread on a time-out. The
    // condition is checked again under the lock, so a spurious post is harmless.
    qv_sem_wait(&w.sem);
  }
}

} // namespace

// ---- internals shared with the worker ---------------------------------------

qvnvt_family_t &qvnvt_family() {
  return g_family;
}

int64_t qvnvt_now() {
  // Whole seconds since the epoch; wait deadlines and the probe-loop schedule use this clock.
  return int64_t(std::time(nullptr));
}

// Reads the slot under the slot's own mutex and returns a counted reference, or null for an
// out-of-range number or an empty slot. Unlike handle_or_fail, it records no error and ignores
// `ended`.
std::shared_ptr<qvnvt_session> qvnvt_session_of(int h) {
  if (!qvnvt_family_t::valid_handle(h))
    return nullptr;
  auto &slot = g_family.slot(h);
  std::lock_guard l(slot.mutex.m);
  return slot.session.s;
}

// The eventfd is non-blocking, so drain's loop stops once the counter is empty. If creation fails,
// fd_ is negative and signal and drain do nothing.
qvnvt_kick::qvnvt_kick() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

qvnvt_kick::~qvnvt_kick() {
  if (fd_ >= 0)
    ::close(fd_);
}

void qvnvt_kick::signal() {
  // An eventfd write adds 1 to its counter, so several signals before a drain merge into one
  // readable event.
  const uint64_t one = 1;
  if (fd_ >= 0) [[maybe_unused]]
    auto r = ::write(fd_, &one, sizeof one);
}

void qvnvt_kick::drain() {
  uint64_t v;
  // Each eventfd read returns the whole count and resets it. The loop ends when read fails on the
  // empty counter.
  while (fd_ >= 0 && ::read(fd_, &v, sizeof v) > 0) {
  }
}

qvnvt_session::~qvnvt_session() {
  // Runs when the last reference goes, whether held by the slot, a worker or an operation, and
  // closes both sockets and both semaphores.
  qv_socket_close(&fd);
  qv_socket_close(&listen_fd);
  qv_sem_destroy(&finish_wait.sem);
  qv_sem_destroy(&change_wait.sem);
}

namespace {

// Claims a slot and starts the worker for a session made by `fill`.
int open_session(const std::shared_ptr<qvnvt_session> &s, int slot0_code_no_slot) {
  const int h = g_family.claim();
  // A failed claim records the caller's code in slot 0, because the handle does not exist yet.
  if (h < 0) {
    g_family.set_error(0, slot0_code_no_slot);
    return -1;
  }
  {
    auto &slot = g_family.slot(h);
    std::lock_guard l(slot.mutex.m);
    // The slot holds the session before the worker starts, so operations can find the handle as
    // soon as the thread runs.
    slot.session.s = s;
  }
  // The lambda captures a shared_ptr copy, so the worker keeps the session alive for its whole run
  // even after the slot is cleared.
  if (g_family.start_worker(
          h, [h, s] { qvnvt_worker(h, s); }, QV_ERR_THREAD_CREATE) != 0) {
    auto &slot = g_family.slot(h);
    std::lock_guard l(slot.mutex.m);
    // A worker that cannot start leaves the slot empty again. The session is released with the
    // last reference.
    slot.session.s.reset();
    return -1;
  }
  return h;
}

std::shared_ptr<qvnvt_session> new_session(const char *host, int port,
                                           const qvnvt_settings &settings, void *owner) {
  auto s = std::make_shared<qvnvt_session>();
  s->host = host;
  s->port = port;
  s->settings = settings;
  s->owner = owner;
  // The callbacks are copied by value, so the caller's struct need not outlive the open.
  if (settings.callbacks != nullptr)
    s->callbacks = *settings.callbacks;
  s->settings.callbacks = nullptr; // the copy above is what counts
  s->key = {settings.tea_words[0], settings.tea_words[1], settings.tea_words[2],
            settings.tea_words[3], QV_TEA_DELTA};
  // Any non-zero tea value counts as switched on.
  s->auth = settings.tea ? 0 : 1;
  // Any input_width other than 8 gives 12 inputs.
  s->inputs.width = settings.input_width == 8 ? 8 : 12;
  s->parser.set_telnet(settings.nvt != 0);
  qv_sem_init(&s->finish_wait.sem);
  qv_sem_init(&s->change_wait.sem);
  return s;
}

} // namespace

int qvnvt_open_spawned(int server_h, const std::shared_ptr<qvnvt_session> &server, int fd,
                       const std::string &ip, int port, qv_error_record *error) {
  std::shared_ptr<qvnvt_session> s;
  try {
    // The new session is built from the server's settings under the server's lock. `server` is
    // cleared so the handle acts as a device link, and its callbacks are the server's current set.
    Lock l(server->lock.m);
    qvnvt_settings settings = server->settings;
    settings.server = 0;
    settings.callbacks = &server->callbacks;
    s = new_session(server->host.c_str(), server->port, settings, server->owner);
  } catch (const std::bad_alloc &) {
    // No session owns the accepted socket yet, so it is closed here.
    qv_socket_close(&fd);
    qv_error_fill(error, QV_ERR_MEMORY, 0);
    return -1;
  }
  s->spawned = true;
  s->fd = fd;
  s->peer_ip = ip;
  s->peer_port = port;
  // Connected is set before the worker starts, so requests can be queued on the new handle at
  // once.
  s->connected = true;
  // Same lock as qvnvt_open's duplicate scan. It is released right after the slot is filled, so
  // on_client_owner runs without this lock.
  std::unique_lock open_lock(g_open_lock);
  const int h = g_family.claim();
  if (h < 0) {
    qv_error_fill(error, QV_ERR_ID_NOT_FOUND, 0);
    return -1; // the session closes the socket
  }
  {
    auto &slot = g_family.slot(h);
    std::lock_guard l(slot.mutex.m);
    slot.session.s = s;
  }
  open_lock.unlock();
  // The owner of the new handle is settled before its worker can call back.
  if (server->settings.on_client_owner != nullptr) {
    void *owner = s->owner;
    // The callback is called without the session lock; the chosen owner is written under it
    // afterwards.
    server->settings.on_client_owner(server_h, server->owner, h, &owner, ip.c_str(), port);
    Lock l(s->lock.m);
    s->owner = owner;
  }
  if (g_family.start_worker(
          h, [h, s] { qvnvt_worker(h, s); }, QV_ERR_THREAD_CREATE) != 0) {
    {
      auto &slot = g_family.slot(h);
      std::lock_guard l(slot.mutex.m);
      slot.session.s.reset();
    }
    // The session and its socket are released with the last reference.
    qv_error_fill(error, QV_ERR_THREAD_CREATE, 0);
    return -1;
  }
  return h;
}

// ---- module -----------------------------------------------------------------

int qvnvt_init() {
  return g_family.init(module_setup);
}

int qvnvt_uninit() {
  // The family closes each open handle with qvnvt_close, then calls module_teardown to stop the
  // module thread.
  return g_family.uninit(qvnvt_close, module_teardown);
}

int qvnvt_count_ref2zero() {
  return g_family.count_ref2zero();
}

int qvnvt_error(int h, qv_error_record *out) {
  return g_family.error(h, out);
}

int qvnvt_error_print(int h) {
  return g_family.error_print(h);
}

void qvnvt_clr_settings_struct(qvnvt_settings *s) {
  if (s == nullptr)
    return;
  std::memset(s, 0, sizeof *s);
  // Zero would select two-byte inputs, because only 8 gives one byte, so the width is reset to 8.
  s->input_width = 8;
}

void qvnvt_clr_callback_struct(int, qvnvt_callbacks *c) {
  if (c != nullptr)
    std::memset(c, 0, sizeof *c);
}

// ---- handles ------------------------------------------------------------------

int qvnvt_open(const char *host, int port, const qvnvt_settings *settings, void *owner) {
  if (!g_family.initialised()) {
    g_family.set_error(0, QV_ERR_THREAD_NOT_RUN);
    return -1;
  }
  // Up to 99 characters pass; 100 or more would leave no room for the terminator in
  // QVNVT_HOST_MAX.
  if (host == nullptr || std::strlen(host) >= size_t(QVNVT_HOST_MAX)) {
    g_family.set_error(0, QV_ERR_IP_NOT_VALID);
    return -1;
  }
  if (settings == nullptr) {
    g_family.set_error(0, QV_ERR_NULL_POINTER);
    return -1;
  }
  std::shared_ptr<qvnvt_session> s;
  try {
    // The session is built before the open lock is taken, and it is simply dropped if the
    // duplicate check refuses.
    s = new_session(host, port, *settings, owner);
  } catch (const std::bad_alloc &) {
    g_family.set_error(0, QV_ERR_MEMORY);
    return -1;
  }
  std::lock_guard open_lock(g_open_lock);
  // Port 0 asks for any free port, which cannot clash with another handle.
  if (settings->server && port != 0)
    for (int h = 1; h < QV_SLOTS; ++h) {
      auto other = qvnvt_session_of(h);
      // Only listening handles opened here are compared. Hosts are compared as text, so two
      // different spellings of one address do not clash.
      if (!other || other->spawned || !other->settings.server || other->host != s->host)
        continue;
      Lock l(other->lock.m);
      // An ended handle no longer holds its port.
      if (!other->ended && other->port == port) {
        g_family.set_error(0, QV_ERR_IP_PORT_IN_USE);
        return -1;
      }
    }
  // The open lock is held through the claim, so two concurrent opens on the same port cannot both
  // pass the scan.
  return open_session(s, QV_ERR_ID_NOT_FOUND);
}

int qvnvt_open_finish(int h) {
  auto s = handle_or_fail(h);
  if (!s)
    return -1;
  Lock l(s->lock.m);
  if (s->connected)
    return 0;
  // Uses the same not-finished error as qvnvt_finish, so callers can poll both alike.
  g_family.set_error(h, QV_ERR_ACTION_NOT_FINISH);
  return -1;
}

int qvnvt_close(int h) {
  return g_family.close(h);
}

int qvnvt_client_close(int h) {
  auto s = handle_or_fail(h);
  if (!s)
    return -1;
  {
    Lock l(s->lock.m);
    if (!s->settings.server || !s->settings.single_client) {
      g_family.set_error(h, QV_ERR_ACTION_NOT_VALID);
      return -1;
    }
    // Only marks the request; the device is dropped by the worker once the kick wakes it.
    s->drop_request = true;
    s->connected = false; // nothing more is queued for this device
    s->peer_ip.clear();
    // -1 stands for no peer port.
    s->peer_port = -1;
  }
  s->kick.signal();
  return 0;
}

int qvnvt_get_ip_port(int h, char *host, int *port) {
  auto s = handle_or_fail(h);
  if (!s)
    return -1;
  Lock l(s->lock.m);
  if (host != nullptr) {
    // Copies at most 99 characters and always terminates, so the buffer needs QVNVT_HOST_MAX
    // bytes.
    std::strncpy(host, s->host.c_str(), QVNVT_HOST_MAX - 1);
    host[QVNVT_HOST_MAX - 1] = '\0';
  }
  if (port != nullptr)
    *port = s->port;
  return 0;
}

int qvnvt_ptr_copy(int h, void *owner) {
  auto s = handle_or_fail(h);
  if (!s)
    return -1;
  Lock l(s->lock.m);
  // Later callbacks of this handle receive the new owner.
  s->owner = owner;
  return 0;
}

// ---- data -----------------------------------------------------------------------

int qvnvt_write_tx(int h, const uint8_t *bytes, int count) {
  if (bytes == nullptr || count < 1 || count > QVNVT_TX_MAX) {
    // The error goes to h when h is a valid number, otherwise to slot 0. A null `bytes` with a
    // positive count gives the null-pointer code; a count below 1 or above 102400 gives 72.
    // Example: null with count 0 gives 72.
    g_family.set_error(qvnvt_family_t::valid_handle(h) ? h : 0,
                       bytes == nullptr && count > 0 ? QV_ERR_NULL_POINTER : 72);
    return -1;
  }
  return queue_op(h, [&](qvnvt_session &s) {
    std::vector<uint8_t> entry;
    try {
      // In telnet mode the bytes are escaped while copying, so the queued entry can be longer than
      // `count`.
      if (s.settings.nvt)
        qvnvt_wire::escape_append(entry, bytes, size_t(count));
      else
        entry.assign(bytes, bytes + count);
    } catch (const std::bad_alloc &) {
      return int(QV_ERR_MEMORY);
    }
    // push fails when the QVNVT_TX_ENTRIES writes already queued have not been sent.
    if (!s.tx.push(std::move(entry)))
      return int(QV_ERR_BUFFER_FULL);
    s.finished[QVNVT_REQ_TX] = false;
    return 0;
  });
}

int qvnvt_read_rx(int h, uint8_t *buffer, int *count) {
  // A null buffer is allowed only with a room of 0 or less, which copies nothing.
  if (count == nullptr || (buffer == nullptr && *count > 0)) {
    g_family.set_error(qvnvt_family_t::valid_handle(h) ? h : 0, QV_ERR_NULL_POINTER);
    return -1;
  }
  auto s = handle_or_fail(h);
  if (!s)
    return -1;
  Lock l(s->lock.m);
  *count = int(s->rx.read(buffer, size_t(*count > 0 ? *count : 0)));
  return 0;
}

int qvnvt_send_cmd(int h, const uint8_t *bytes, int length) {
  if (length > QVNVT_CMD_MAX || length < 1 || bytes == nullptr) {
    // The checks are ordered: too long first, then null, then too short. Example: length 300 with
    // null bytes reports the length code.
    g_family.set_error(qvnvt_family_t::valid_handle(h) ? h : 0,
                       length > QVNVT_CMD_MAX ? QV_ERR_LENGTH
                       : bytes == nullptr     ? QV_ERR_NULL_POINTER
                                              : 72);
    return -1;
  }
  return queue_op(h, [&](qvnvt_session &s) {
    if (s.cmd_pending) // one raw command at a time; it is never replaced unsent
      return int(QV_ERR_BUFFER_FULL);
    s.cmd.assign(bytes, bytes + length);
    s.cmd_pending = true;
    s.finished[QVNVT_REQ_CMD] = false;
    return 0;
  });
}

// ---- line settings ------------------------------------------------------------

int qvnvt_set_tty_settings(int h, const qvnvt_tty_settings *t) {
  if (t == nullptr) {
    g_family.set_error(qvnvt_family_t::valid_handle(h) ? h : 0, QV_ERR_NULL_POINTER);
    return -1;
  }
  // Only the baud rate is checked against the table.
  if (std::find(std::begin(kBauds), std::end(kBauds), t->baud) == std::end(kBauds)) {
    g_family.set_error(qvnvt_family_t::valid_handle(h) ? h : 0, 73);
    return -1;
  }
  using namespace qvnvt_wire;
  return queue_op(h, [&](qvnvt_session &s) {
    // All five commands are queued or none. Example: with 252 already queued, 252 + 5 > 256 is
    // refused.
    if (s.ctl.size() + 5 > kCtlMax)
      return int(QV_ERR_BUFFER_FULL);
    // Order on the wire: the baud rate as a four-byte value, then data size, parity, stop size and
    // control as one byte each.
    s.ctl.push_back(comport_u32(SET_BAUD, uint32_t(t->baud)));
    s.ctl.push_back(comport(SET_DATASIZE, {uint8_t(t->datasize)}));
    s.ctl.push_back(comport(SET_PARITY, {uint8_t(t->parity)}));
    s.ctl.push_back(comport(SET_STOPSIZE, {uint8_t(t->stopsize)}));
    s.ctl.push_back(comport(SET_CONTROL, {uint8_t(t->control)}));
    // tty_answers starts again at 0 for this five-command sequence.
    s.tty_answers = 0;
    s.finished[QVNVT_REQ_SET_TTY] = false;
    return 0;
  });
}

int qvnvt_get_tty_settings(int h) {
  using namespace qvnvt_wire;
  return queue_op(h, [&](qvnvt_session &s) {
    if (s.ctl.size() + 5 > kCtlMax)
      return int(QV_ERR_BUFFER_FULL);
    // A value of 0 in these COM-PORT commands asks the device for its current setting instead of
    // changing it.
    s.ctl.push_back(comport_u32(SET_BAUD, 0));
    for (uint8_t sub : {SET_DATASIZE, SET_PARITY, SET_STOPSIZE, SET_CONTROL})
      s.ctl.push_back(comport(sub, {0}));
    s.tty_answers = 0;
    s.finished[QVNVT_REQ_GET_TTY] = false;
    return 0;
  });
}

int qvnvt_get_tty_settings_cache(int h, qvnvt_tty_cache *out) {
  auto s = handle_or_fail(h);
  if (!s)
    return -1;
  Lock l(s->lock.m);
  // Unlike the other caches there is no code 74: entries with time 0 are returned as they are.
  if (out != nullptr)
    *out = s->tty;
  return 0;
}

// ---- outputs and inputs -----------------------------------------------------------

namespace {

// Queues one IO-style command with a one-byte value through push_ctl, then marks `request` as not
// finished.
int queue_io(int h, int request, uint8_t sub, uint8_t value) {
  return queue_op(h, [&](qvnvt_session &s) {
    if (const int code = push_ctl(s, qvnvt_wire::comport(sub, {value})); code != 0)
      return code;
    s.finished[request] = false;
    return 0;
  });
}

} // namespace

int qvnvt_set_out_pin(int h, int pin, int value) {
  if (pin < 0 || pin > 7 || (value != 0 && value != 1)) {
    g_family.set_error(qvnvt_family_t::valid_handle(h) ? h : 0, 72);
    return -1;
  }
  using namespace qvnvt_wire;
  // The pin number is added to the base subvalue, so pin 3 on sends IO_OUT_ON + 3.
  return value ? queue_io(h, QVNVT_REQ_SET_PIN, IO, uint8_t(IO_OUT_ON + pin))
               : queue_io(h, QVNVT_REQ_CLR_PIN, IO, uint8_t(IO_OUT_OFF + pin));
}

int qvnvt_clr_out_pin(int h, int pin) {
  return qvnvt_set_out_pin(h, pin, 0);
}

int qvnvt_set_out(int h, uint8_t outputs) {
  // qvnvt_clr_out below sends 0 with the same command but marks a different request type.
  return queue_io(h, QVNVT_REQ_SET_OUT, qvnvt_wire::SET_OUTPUTS, outputs);
}

int qvnvt_clr_out(int h) {
  return queue_io(h, QVNVT_REQ_CLR_OUT, qvnvt_wire::SET_OUTPUTS, 0);
}

int qvnvt_get_out(int h) {
  return queue_io(h, QVNVT_REQ_GET_OUT, qvnvt_wire::IO, qvnvt_wire::IO_READ_OUT);
}

int qvnvt_get_out_cache(int h, qvnvt_outputs *out) {
  return read_cache(
      h, out, [](const qvnvt_session &s) { return s.outputs.time; },
      [](const qvnvt_session &s, qvnvt_outputs &o) {
        o.time = s.outputs.time;
        o.value = s.outputs.value;
        for (int i = 0; i < 8; ++i)
          o.flags[i] = uint8_t((s.outputs.value >> i) & 1);
      });
}

int qvnvt_get_in(int h) {
  auto s = qvnvt_session_of(h);
  // An unknown handle falls back to the one-byte read, and queue_io then reports the handle error.
  const bool wide = s && s->settings.input_width != 8;
  return queue_io(h, QVNVT_REQ_GET_IN, qvnvt_wire::IO,
                  wide ? qvnvt_wire::IO_READ_IN16 : qvnvt_wire::IO_READ_IN8);
}

int qvnvt_get_in_cache(int h, qvnvt_inputs *out) {
  return read_cache(
      h, out, [](const qvnvt_session &s) { return s.inputs.time; },
      [](const qvnvt_session &s, qvnvt_inputs &o) { o = s.inputs; });
}

int qvnvt_wait_in_change(int h, qvnvt_inputs *out, int timeout_s) {
  auto s = handle_or_fail(h);
  if (!s)
    return -1;
  int32_t seen;
  {
    Lock l(s->lock.m);
    // The counter is read before waiting, so only a notice arriving after this point ends the
    // wait.
    seen = s->change_seq;
  }
  const int r = wait_for(h, *s, s->change_wait, timeout_s, [&] { return s->change_seq != seen; });
  if (r == 0 && out != nullptr) {
    Lock l(s->lock.m);
    *out = s->inputs;
  }
  return r;
}

int qvnvt_in_change2callback(int h, const qvnvt_callbacks *c) {
  auto s = handle_or_fail(h);
  if (!s)
    return -1;
  Lock l(s->lock.m);
  // The set is replaced under the lock; null clears every callback.
  if (c != nullptr)
    s->callbacks = *c;
  else
    s->callbacks = {};
  return 0;
}

// ---- probes ----------------------------------------------------------------------

namespace {

int set_loop(int h, int seconds, bool ayt) {
  // Unlike queue_op, no connected device is needed, so loops can be set before the link comes up.
  auto s = handle_or_fail(h);
  if (!s)
    return -1;
  {
    Lock l(s->lock.m);
    // An interval of 0 or less switches the loop off. Otherwise the first probe is due one
    // interval from now; 5 at t=500 gives 505.
    const int interval = seconds > 0 ? seconds : 0;
    (ayt ? s->ayt_interval : s->nop_interval) = interval;
    (ayt ? s->ayt_next : s->nop_next) = interval ? qvnvt_now() + interval : 0;
  }
  // Wakes the worker so it sees the new schedule without waiting for other traffic.
  s->kick.signal();
  return 0;
}

} // namespace

int qvnvt_loop_ayt(int h, int seconds) {
  return set_loop(h, seconds, true);
}

int qvnvt_loop_nop(int h, int seconds) {
  return set_loop(h, seconds, false);
}

int qvnvt_get_ayt(int h) {
  return queue_op(h, [](qvnvt_session &s) {
    // A single flag, so repeated requests before the probe is sent merge into one.
    s.ayt_request = true;
    s.finished[QVNVT_REQ_AYT] = false;
    return 0;
  });
}

int qvnvt_get_ayt_cache(int h, qvnvt_ayt *out) {
  return read_cache(
      h, out, [](const qvnvt_session &s) { return s.ayt.time; },
      [](const qvnvt_session &s, qvnvt_ayt &o) { o = s.ayt; });
}

int qvnvt_get_nop_cache(int h, int32_t *time_out) {
  return read_cache(
      h, time_out, [](const qvnvt_session &s) { return s.nop_time; },
      [](const qvnvt_session &s, int32_t &o) { o = s.nop_time; });
}

// ---- completion ---------------------------------------------------------------------

int qvnvt_finish(int h, int request) {
  auto s = handle_or_fail(h);
  if (!s)
    return -1;
  // The handle is checked first, so an unknown handle reports its own error before a bad request
  // type does.
  if (request < 0 || request >= QVNVT_REQ_COUNT) {
    g_family.set_error(h, QV_ERR_ACTION_NOT_VALID);
    return -1;
  }
  Lock l(s->lock.m);
  if (s->finished[request])
    return 0;
  g_family.set_error(h, QV_ERR_ACTION_NOT_FINISH);
  return -1;
}

int qvnvt_wait_finish(int h, int request, int timeout_s) {
  auto s = handle_or_fail(h);
  if (!s)
    return -1;
  if (request < 0 || request >= QVNVT_REQ_COUNT) {
    g_family.set_error(h, QV_ERR_ACTION_NOT_VALID);
    return -1;
  }
  // The wait ends when the request's finished flag is set, the worker ends, or the deadline
  // passes.
  return wait_for(h, *s, s->finish_wait, timeout_s, [&] { return s->finished[request]; });
}
