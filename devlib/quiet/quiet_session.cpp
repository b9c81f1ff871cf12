// One request of a quiet configuration module, on a thread of its own:
// connect, TEA answer, greeting, then read, write or command.
#include "devlib/core/tea.h"
#include "devlib/quiet/quiet_module.h"
#include "devlib/quiet/quiet_reply.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kStopped = QV_WAIT_STOPPED; // the module was closed: end without callback

struct Session {
  int h;
  qv_family<quiet_session>::Slot &slot;
  quiet_slot_sync &sync;
  qvquiet_conf_settings settings{};
  char host[QVQUIET_HOST_MAX] = {};
  int port = 0;
  int action = 0;
  char command[QVQUIET_COMMAND_TEXT] = {};
  qvquiet_config record{};
  int fd = -1;

  explicit Session(int handle)
      : h(handle), slot(g_quiet.slot(handle)), sync(g_quiet_sync[handle]) {}
  ~Session() { qv_socket_close(&fd); }

  template <class F> void notify(F &&f) {
    std::lock_guard lock(sync.callback_lock);
    if (slot.run.active())
      f();
  }

  void wake_waiter() {
    if (sync.waiting.load())
      qv_sem_post(&sync.sem);
  }

  // A failure of a step: code on the module, connection closed, the step's
  // callback. The module stays unfinished, so it refuses further requests.
  void fail(int code, qvquiet_error_cb cb) {
    g_quiet.set_error(h, code);
    const qv_error_record rec = g_quiet.error_copy(h);
    qv_socket_close(&fd);
    {
      std::lock_guard lock(slot.mutex.m);
      slot.session.failed = true;
    }
    if (cb != nullptr)
      notify([&] { cb(h, settings.context, &rec); });
    wake_waiter();
  }

  void mark_finished() {
    std::lock_guard lock(slot.mutex.m);
    slot.session.finished = true;
  }

  void done(qvquiet_event_cb cb) {
    if (cb != nullptr)
      notify([&] { cb(h, settings.context); });
    wake_waiter();
  }

  qvquiet_error_cb action_failed() const {
    switch (action) {
    case QVQUIET_READ:
      return settings.on_read_failed;
    case QVQUIET_WRITE:
      return settings.on_write_failed;
    default:
      return settings.on_command_failed;
    }
  }

  // 0, kStopped or a library code.
  int connect() {
    if (qv_socket_startup() != 0)
      return QV_ERR_SOCKET_INIT;
    char ip[QV_IP_TEXT] = {};
    const bool resolved = qv_resolve(host, ip) == 0;
    {
      std::lock_guard lock(slot.mutex.m);
      std::memcpy(slot.session.ip, resolved ? ip : "", resolved ? sizeof ip : 1);
    }
    if (!resolved)
      return QV_ERR_RESOLVE;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return QV_ERR_SOCKET_CREATE;
    if (qv_socket_option(fd, QV_SOCK_NONBLOCK) != 0)
      return QV_ERR_SOCKET_NONBLOCK;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, ip, &addr.sin_addr) != 1)
      return QV_ERR_RESOLVE;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
      if (errno != EINPROGRESS)
        return QV_ERR_SOCKET_CONNECT;
      // At least one round, whatever the settings say.
      const long rounds = settings.connect_timeout > 0 ? settings.connect_timeout : 1;
      const int w = qv_select_rounds(slot.run, fd, POLLOUT, rounds);
      if (w == QV_WAIT_STOPPED)
        return kStopped;
      if (w != QV_WAIT_READY)
        return QV_ERR_SOCKET_CONNECT;
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        errno = err;
        return QV_ERR_SOCKET_CONNECT;
      }
    }
    return 0;
  }

  int send(const char *data, size_t len) {
    const int r = qv_socket_send(slot.run, fd, data, len);
    return r == QV_WAIT_STOPPED ? kStopped : r;
  }
  int send(const char *text) { return send(text, std::strlen(text)); }

  bool deadline_passed() const { return sync.reply_deadline.load() == -1; }

  // One reply: chunks until a quiet window passes without data. 0 (complete,
  // possibly empty), 32 (the wait failed), 34 (closed or receive error), 19
  // (the reply deadline passed while data kept coming), kStopped.
  int read_reply(qvquiet_reply_sink &sink) {
    for (;;) {
      const int w = qv_select_rounds(slot.run, fd, POLLIN, 1, nullptr, QVQUIET_QUIET_WINDOW_MS);
      if (w == QV_WAIT_STOPPED)
        return kStopped;
      if (w == QV_WAIT_TIMEOUT)
        return 0;
      if (w != QV_WAIT_READY)
        return QV_ERR_SELECT;
      char buf[1024];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        continue;
      if (n <= 0)
        return QV_ERR_RECV;
      sink.add(buf, static_cast<size_t>(n));
      if (deadline_passed())
        return QV_ERR_TIMEOUT;
    }
  }

  // Replies until one is not empty, within the reply time-out (code 19). A
  // connection that ends after some data still gives that data; one that
  // ends, or a wait that fails, before any data is a failure (34, 32).
  int wait_reply(qvquiet_reply_sink &sink) {
    const int64_t timeout = settings.reply_timeout > 0 ? settings.reply_timeout : 0;
    sync.reply_deadline = qvquiet_now_ms() + timeout * 1000;
    int r;
    for (;;) {
      r = read_reply(sink);
      if (r == kStopped || r == QV_ERR_TIMEOUT)
        break;
      if (!sink.empty()) {
        r = 0;
        break;
      }
      if (r != 0)
        break;
      if (deadline_passed()) {
        r = QV_ERR_TIMEOUT;
        break;
      }
    }
    sync.reply_deadline = 0;
    return r;
  }

  // The device's challenge answered with the settings' key.
  int answer_challenge() {
    qvquiet_text_reply challenge;
    int r = wait_reply(challenge);
    if (r == kStopped)
      return r;
    if (r != 0 || challenge.size() < QV_TEA_TOKEN_LEN)
      return QV_ERR_TEA_AUTH;
    char token[QV_TEA_TOKEN_LEN + 1] = {};
    std::memcpy(token, challenge.text(), QV_TEA_TOKEN_LEN);
    const qv_tea_key key{settings.tea_key[0], settings.tea_key[1], settings.tea_key[2],
                         settings.tea_key[3], QV_TEA_DELTA};
    char answer[QV_TEA_TOKEN_LEN + 1] = {};
    if (qv_tea_answer(token, answer, &key, 0) != 0)
      return QV_ERR_CHECKSUM;
    return send(answer, QV_TEA_TOKEN_LEN);
  }

  // 0, kStopped or a library code; `auth` set when the failure is the TEA
  // kind (on_auth_failed).
  int greeting(bool *auth) {
    qvquiet_text_reply greet;
    const int r = wait_reply(greet);
    if (r == kStopped)
      return r;
    if (r != 0) {
      *auth = settings.tea != 0;
      return *auth ? QV_ERR_TEA_AUTH : r;
    }
    if (greet.size() == QV_TEA_TOKEN_LEN) { // a challenge nobody answered, or a second one
      *auth = true;
      return QV_ERR_TEA_AUTH;
    }
    return 0;
  }

  int read(qvquiet_config *out) {
    int r = send("Q1\r");
    if (r != 0)
      return r;
    qvquiet_text_reply ack;
    if ((r = wait_reply(ack)) != 0)
      return r;
    if ((r = send("\r")) != 0)
      return r;
    *out = record; // fields the dump leaves out keep their values
    qvquiet_dump_parser parser(out);
    qvquiet_dump_reply dump(parser);
    if ((r = wait_reply(dump)) != 0)
      return r;
    qv_socket_close(&fd);
    return parser.finish() ? 0 : QV_ERR_NO_DATA;
  }

  int write() {
    int r = send("Q1\r");
    if (r != 0)
      return r;
    for (int kind = 0; kind < QVQUIET_PARAM_KINDS; ++kind) {
      char text[QVQUIET_COMMAND_MAX];
      const size_t len = qvquiet_format_command(record, kind, text);
      if (len == 0)
        continue;
      if ((r = send(text, len)) != 0)
        return r;
      qvquiet_text_reply answer;
      if ((r = wait_reply(answer)) != 0)
        return r;
    }
    if (command[0] != '\0' && (r = send(command)) != 0)
      return r;
    qv_socket_close(&fd);
    return 0;
  }

  void run() {
    if (!slot.run.active())
      return;
    int r = connect();
    if (r == kStopped)
      return;
    if (r != 0)
      return fail(r, settings.on_connect_failed);
    if (settings.on_connected != nullptr)
      notify([&] { settings.on_connected(h, settings.context); });

    if (settings.tea != 0) {
      r = answer_challenge();
      if (r == kStopped)
        return;
      if (r != 0)
        return fail(r, settings.on_auth_failed);
    }
    bool auth = false;
    r = greeting(&auth);
    if (r == kStopped)
      return;
    if (r != 0)
      return fail(r, auth ? settings.on_auth_failed : action_failed());

    switch (action) {
    case QVQUIET_READ: {
      qvquiet_config result;
      r = read(&result);
      if (r == kStopped)
        return;
      if (r != 0)
        return fail(r, settings.on_read_failed);
      {
        std::lock_guard lock(slot.mutex.m);
        slot.session.record = result;
        slot.session.finished = true;
      }
      if (settings.on_read_done != nullptr)
        notify([&] { settings.on_read_done(h, settings.context, &result); });
      wake_waiter();
      return;
    }
    case QVQUIET_WRITE:
      r = write();
      if (r == kStopped)
        return;
      if (r != 0)
        return fail(r, settings.on_write_failed);
      mark_finished();
      return done(settings.on_write_done);
    default:
      r = send(command);
      if (r == kStopped)
        return;
      if (r != 0)
        return fail(r, settings.on_command_failed);
      {
        // The connection stays open (the device may be restarting); the
        // module closes it at its next request or when it is closed.
        std::lock_guard lock(slot.mutex.m);
        slot.session.fd = fd;
        slot.session.finished = true;
        fd = -1;
      }
      return done(settings.on_command_done);
    }
  }
};

} // namespace

void qvquiet_session_run(int h) {
  {
    auto &s = g_quiet.slot(h);
    Session session(h);
    {
      std::lock_guard lock(s.mutex.m);
      quiet_session &q = s.session;
      q.pending = false;
      qv_socket_close(&q.fd); // left open by an earlier command
      session.settings = q.settings;
      std::memcpy(session.host, q.host, sizeof session.host);
      session.port = q.port;
      session.action = q.action;
      std::memcpy(session.command, q.command, sizeof session.command);
      session.record = q.record;
    }
    session.run();
  }
  // A close that could not wait for this session left the slot to it.
  auto &s = g_quiet.slot(h);
  bool release = false;
  {
    std::lock_guard lock(s.mutex.m);
    quiet_session &q = s.session;
    if (q.release_on_exit && qv_thread_is_current(q.thread)) {
      qv_socket_close(&q.fd);
      qv_thread_detach(q.thread);
      release = true;
    }
  }
  if (release)
    g_quiet.release(h);
}
