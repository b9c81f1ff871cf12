// The worker of an NVT handle: connecting or listening, the pass that sends
// what was queued and receives one chunk, the TEA exchange, parsing into the
// caches, the end of a connection.
#include "devlib/core/socket.h"
#include "devlib/nvt/nvt_session.h"
#include "devlib/nvt/nvt_wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Bytes taken by one recv; receive() keeps a stack buffer of this size.
constexpr size_t kChunk = 2048;
// Bound on the wait in receive(), so a pass ends and the AYT/NOP timers and the queues are looked
// at again even when the device is silent.
constexpr int kReceiveWaitMs = 200;
// Wait rounds given to qv_select_rounds while a non-blocking connect completes.
constexpr long kConnectRounds = 5;
constexpr long kSendRounds = 2;
constexpr int kBacklog = 128;
// Cap on queued writes one pass takes; equal to the ring's size, so a single pass can drain a full
// queue.
constexpr int kPassTxEntries = 1024;

// A callback to make once the session lock is released.
struct Pending {
  // Each kind maps to exactly one case in dispatch().
  enum Kind { Rx, Telnet, Nop, Ayt, Entry, Inputs } kind;
  std::vector<uint8_t> bytes;
  int which = 0; // Entry: 0 baud, 1 datasize, 2 parity, 3 stop size, 4 control
  qvnvt_cache_entry entry{};
  qvnvt_inputs inputs{};
  // A copy of the session's callbacks made when the input change arrived, so dispatch uses the set
  // in force at that moment.
  qvnvt_callbacks callbacks{};
};

// send_all returns one of these or a QV_ERR code.
enum SendResult { SENT = 0, SEND_STOPPED = -2 };

// Runs one handle on its own thread; the parser calls back into the sink overrides while the
// session lock is held, and they update the caches and gather Pending items that dispatch() runs
// after the lock is released.
class Worker : public qvnvt_parser_sink {
public:
  // sp_ keeps the session alive for the worker's lifetime, and s_ is a reference into it; run_ is
  // the slot's run flag, given to every wait so that a stop ends it with QV_WAIT_STOPPED.
  Worker(int h, std::shared_ptr<qvnvt_session> s)
      : h_(h), sp_(std::move(s)), s_(*sp_), fam_(qvnvt_family()), run_(fam_.slot(h).run) {}

  void run();

private:
  // ---- roles
  bool connect_client();
  bool listen_server();
  void serve_listening(); // until the end of the handle
  void adopt_device(int fd, const std::string &ip, int port);
  void take_connection(int fd, const std::string &ip, int port);
  using FailedCallback = void (*)(int h, void *owner, const qv_error_record *error);
  void report_start_failure(int &fd, int code, FailedCallback callback);
  void accept_one();
  // ---- the connection
  void pass();
  void receive();
  void handle_chunk(const uint8_t *d, size_t n);
  bool tea_token_done();
  int send_all(const uint8_t *d, size_t n);
  bool send_or_lose(const std::vector<uint8_t> &bytes);
  void lose(int code);
  void drop_device();
  // ---- ends
  void end(bool report_lost);
  void finish_thread();
  // ---- parser sink
  void nvt_data(const uint8_t *bytes, size_t n) override;
  void nvt_command(const uint8_t *seq, size_t n) override;
  void nvt_comport(uint8_t sub, const uint8_t *value, size_t n) override;
  void nvt_banner(const char *text, size_t n) override;
  void set_inputs(const uint8_t *v, size_t n);
  void answered();
  void dispatch();

  // Records the code in the handle's error slot and returns a copy to pass to callbacks.
  qv_error_record fail(int code) {
    fam_.set_error(h_, code);
    return fam_.error_copy(h_);
  }
  // Reads the owner pointer under the session lock each time a callback needs it.
  void *owner() {
    Lock l(s_.lock.m);
    return s_.owner;
  }
  bool live() const { return !stopped_ && !ended_; }

  int h_;
  std::shared_ptr<qvnvt_session> sp_;
  qvnvt_session &s_;
  qvnvt_family_t &fam_;
  qv_run_flag &run_;
  bool stopped_ = false; // close or uninit: end without callbacks
  bool ended_ = false;   // gave up: end() has run
  // Filled by the sink overrides during parser.feed; dispatch() runs and empties it.
  std::vector<Pending> pending_;
  unsigned finish_mask_ = 0; // requests answered by the chunk being handled
};

// ---- roles ------------------------------------------------------------------

bool Worker::connect_client() {
  const qvnvt_settings &st = s_.settings;
  char ip[QV_IP_TEXT] = {};
  int code = 0;
  int fd = -1;
  int port;
  {
    Lock l(s_.lock.m);
    port = s_.port;
  }
  // Each step runs only when the previous ones succeeded, so the first failure chooses the code.
  if (qv_socket_startup() != 0)
    code = QV_ERR_SOCKET_INIT;
  else if (qv_resolve(s_.host.c_str(), ip) != 0)
    code = QV_ERR_RESOLVE;
  else if ((fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0)
    code = QV_ERR_SOCKET_CREATE;
  else if (qv_socket_option(fd, QV_SOCK_NONBLOCK) != 0)
    code = QV_ERR_SOCKET_NONBLOCK;
  else if (qv_socket_option(fd, QV_SOCK_LINGER) != 0)
    code = 88;
  else {
    qv_socket_option(fd, QV_SOCK_NODELAY);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, ip, &addr.sin_addr);
    // Preset to the connect failure; cleared only when the socket turns writable, SO_ERROR is 0
    // and a zero-length send returns 0.
    code = QV_ERR_SOCKET_CONNECT;
    // A non-blocking connect normally fails with EINPROGRESS; completion is seen as writability.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ||
        errno == EINPROGRESS) {
      const int w = qv_select_rounds(run_, fd, POLLOUT, kConnectRounds);
      // A stop ends the role with no callback and no error.
      if (w == QV_WAIT_STOPPED) {
        qv_socket_close(&fd);
        stopped_ = true;
        return false;
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (w == QV_WAIT_READY && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
          err == 0 && ::send(fd, "", 0, MSG_NOSIGNAL) == 0)
        code = 0;
      else if (err != 0)
        errno = err;
    }
  }
  if (code != 0) {
    // fd is still -1 when socket creation never happened.
    report_start_failure(fd, code, st.on_connect_failed);
    return false;
  }
  // The link is in place before on_connected runs, so the callback sees the handle connected.
  take_connection(fd, ip, port);
  if (st.on_connected != nullptr)
    st.on_connected(h_, owner());
  return true;
}

bool Worker::listen_server() {
  const qvnvt_settings &st = s_.settings;
  char ip[QV_IP_TEXT] = {};
  int fd = -1;
  // Stays set when bind or listen fails, since that branch assigns no other code.
  int code = QV_ERR_SERVER_CREATE;
  int port;
  {
    Lock l(s_.lock.m);
    port = s_.port;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  if (qv_socket_startup() != 0)
    code = QV_ERR_SOCKET_INIT;
  else if (qv_resolve(s_.host.c_str(), ip) != 0 || ::inet_pton(AF_INET, ip, &addr.sin_addr) != 1)
    code = QV_ERR_RESOLVE;
  else if ((fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0)
    code = QV_ERR_SOCKET_CREATE;
  else if (qv_socket_option(fd, QV_SOCK_REUSEADDR) != 0)
    code = 84;
  else if (qv_socket_option(fd, QV_SOCK_NONBLOCK) != 0)
    code = QV_ERR_SOCKET_NONBLOCK;
  else if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
           ::listen(fd, kBacklog) == 0) {
    // Reads the bound address back, so a requested port of 0 is stored at 333 as the port the
    // system chose.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    code = 0;
  }
  if (code != 0) {
    report_start_failure(fd, code, st.on_listen_failed);
    return false;
  }
  s_.listen_fd = fd;
  {
    Lock l(s_.lock.m);
    s_.listening = true;
    s_.port = ntohs(addr.sin_port);
  }
  if (st.on_listen != nullptr)
    st.on_listen(h_, owner());
  return true;
}

// A connection the worker made or accepted becomes the handle's device link;
// the worker thread owns fd from here on.
void Worker::take_connection(int fd, const std::string &ip, int port) {
  // fd, token_fill and the parser are only touched by this thread; the fields other threads read
  // go under the lock.
  s_.fd = fd;
  s_.token_fill = 0;
  s_.parser.reset();
  Lock l(s_.lock.m);
  s_.connected = true;
  s_.peer_ip = ip;
  s_.peer_port = port;
  // auth 0 means the TEA token is still expected, 2 that our answer was sent and data from the
  // device is awaited, 1 that the link is open for traffic.
  s_.auth = s_.settings.tea ? 0 : 1;
}

// Connecting or listening failed: the socket goes, the error is recorded and
// reported to the owner.
void Worker::report_start_failure(int &fd, int code, FailedCallback callback) {
  qv_socket_close(&fd);
  const qv_error_record rec = fail(code);
  if (callback != nullptr)
    callback(h_, owner(), &rec);
}

void Worker::adopt_device(int fd, const std::string &ip, int port) {
  take_connection(fd, ip, port);
  // The side that accepted the device sends the challenge; auth stays 0 until the device's answer
  // arrives in handle_chunk.
  if (s_.settings.tea) { // the PC challenges the device
    char text[13];
    qv_tea_make_challenge(s_.challenge, text);
    const int r = send_all(reinterpret_cast<const uint8_t *>(text), QV_TEA_TOKEN_LEN);
    if (r == SEND_STOPPED)
      stopped_ = true;
    else if (r != SENT)
      lose(r);
  }
}

void Worker::accept_one() {
  sockaddr_in peer{};
  // Returns a socket, QV_WAIT_STOPPED, QV_ACCEPT_BROKEN, or another negative value for a
  // connection that could not be taken.
  const int fd = qv_accept(run_, s_.listen_fd, &peer);
  if (fd == QV_WAIT_STOPPED) {
    stopped_ = true;
    return;
  }
  if (fd == QV_ACCEPT_BROKEN) {
    // The listening socket no longer works: say so once instead of waking
    // up on it for ever.
    {
      Lock l(s_.lock.m);
      s_.listening = false;
    }
    // This closes listen_fd, so serve_listening then polls only the kick descriptor.
    report_start_failure(s_.listen_fd, QV_ERR_SELECT_READ, s_.settings.on_listen_failed);
    return;
  }
  if (fd < 0)
    return; // the device gave up before we took it, or a pause for resources; keep listening
  qv_socket_option(fd, QV_SOCK_NODELAY);
  char ipbuf[QV_IP_TEXT] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, ipbuf, sizeof ipbuf);
  const std::string ip = ipbuf;
  const int port = ntohs(peer.sin_port);
  const qvnvt_settings &st = s_.settings;
  // In single-client mode the listening handle serves the device itself; otherwise the device gets
  // its own handle from qvnvt_open_spawned.
  if (st.single_client) {
    adopt_device(fd, ip, port);
    // adopt_device may have stopped or lost the link while sending the challenge; on_client is
    // reported only when the device is still attached.
    if (live() && s_.fd >= 0 && st.on_client != nullptr)
      st.on_client(h_, owner(), h_, ip.c_str(), port);
    return;
  }
  qv_error_record rec{};
  const int nh = qvnvt_open_spawned(h_, sp_, fd, ip, port, &rec);
  if (nh < 0) {
    if (st.on_client_failed != nullptr)
      st.on_client_failed(h_, owner(), ip.c_str(), port, &rec);
    return;
  }
  if (st.on_client != nullptr)
    st.on_client(h_, owner(), nh, ip.c_str(), port);
  // Example: with max_clients 3, the third spawned handle closes the listening socket; 0 means no
  // limit.
  if (st.max_clients > 0 && ++s_.spawned_count >= st.max_clients)
    qv_socket_close(&s_.listen_fd); // no further device is taken
}

// While a device is attached, pass() serves it; otherwise the loop applies drop requests and waits
// on the kick and listening sockets.
void Worker::serve_listening() {
  while (live()) {
    if (s_.fd >= 0) {
      pass();
      continue;
    }
    bool drop;
    {
      Lock l(s_.lock.m);
      drop = s_.drop_request;
      s_.drop_request = false;
    }
    if (drop)
      drop_device();
    pollfd fds[2] = {{s_.kick.fd(), POLLIN, 0}, {s_.listen_fd, POLLIN, 0}};
    // Once listen_fd is closed, only the kick descriptor is watched, so the loop just waits for a
    // kick or a stop.
    const int w = qv_select_rounds(run_, fds, s_.listen_fd >= 0 ? 2 : 1, 1);
    if (w == QV_WAIT_STOPPED) {
      stopped_ = true;
      return;
    }
    if (w != QV_WAIT_READY)
      continue;
    // Drained so the next poll does not return at once for the same kick.
    if (fds[0].revents != 0)
      s_.kick.drain();
    if (s_.listen_fd >= 0 && (fds[1].revents & POLLIN) != 0)
      accept_one();
  }
}

// ---- the connection ------------------------------------------------------------

int Worker::send_all(const uint8_t *d, size_t n) {
  // Loops over partial sends, waiting for writability before each; a stop, a failed wait and a
  // timeout each map to their own result.
  size_t done = 0;
  while (done < n) {
    short rev = 0;
    const int w = qv_select_rounds(run_, s_.fd, POLLOUT, kSendRounds, &rev);
    if (w == QV_WAIT_STOPPED)
      return SEND_STOPPED;
    if (w == QV_WAIT_FAILED)
      return QV_ERR_SELECT_WRITE;
    if (w == QV_WAIT_TIMEOUT)
      return QV_ERR_SELECT_TIMEOUT;
    const ssize_t r = ::send(s_.fd, d + done, n - done, MSG_NOSIGNAL);
    if (r > 0)
      done += size_t(r);
    else if (r < 0 && (errno == EAGAIN || errno == EINTR))
      continue; // writable again soon; the next wait bounds it
    else
      return QV_ERR_SEND;
  }
  return SENT;
}

// Sends; a broken connection is handled as lost. true when sent.
bool Worker::send_or_lose(const std::vector<uint8_t> &bytes) {
  // Only QV_ERR_SEND loses the connection; a failed or timed-out wait just records the error and
  // leaves the link up.
  const int r = send_all(bytes.data(), bytes.size());
  if (r == SENT)
    return true;
  if (r == SEND_STOPPED)
    stopped_ = true;
  else if (r == QV_ERR_SEND)
    lose(QV_ERR_SEND);
  else
    fam_.set_error(h_, r);
  return false;
}

// Takes a snapshot of the work under the lock, sends it without the lock so other threads can
// queue meanwhile, then receives one chunk.
void Worker::pass() {
  using namespace qvnvt_wire;
  const int64_t now = qvnvt_now();
  bool ayt = false, nop = false, drop = false, cmd = false;
  std::vector<uint8_t> cmd_bytes;
  std::vector<std::vector<uint8_t>> tx, ctl;
  {
    Lock l(s_.lock.m);
    drop = s_.drop_request;
    s_.drop_request = false;
    // The next deadline counts from now, not from the missed one, so a late pass sends one AYT
    // rather than several.
    if (s_.ayt_interval > 0 && now >= s_.ayt_next) {
      ayt = true;
      s_.ayt_next = now + s_.ayt_interval;
    }
    if (s_.nop_interval > 0 && now >= s_.nop_next) {
      nop = true;
      s_.nop_next = now + s_.nop_interval;
    }
    // Commands, queued writes, control frames and AYT requests stay in the session until auth is
    // nonzero.
    if (s_.auth != 0) { // nothing but the token goes out before the exchange
      cmd = s_.cmd_pending;
      cmd_bytes = s_.cmd;
      ayt = ayt || s_.ayt_request;
      s_.ayt_request = false;
      std::vector<uint8_t> e;
      for (int i = 0; i < kPassTxEntries && s_.tx.pop(e); ++i)
        tx.push_back(std::move(e));
      ctl.assign(std::make_move_iterator(s_.ctl.begin()), std::make_move_iterator(s_.ctl.end()));
      s_.ctl.clear();
    }
  }
  if (drop) {
    drop_device();
    return;
  }
  if (cmd) {
    // cmd_pending is cleared whether or not the send worked, but REQ_CMD is marked finished only
    // on success; answered() wakes a waiter either way.
    const bool ok = send_or_lose(cmd_bytes);
    if (!live())
      return;
    if (ok && s_.settings.on_cmd_sent != nullptr)
      s_.settings.on_cmd_sent(h_, owner(), cmd_bytes.data(), int(cmd_bytes.size()));
    {
      Lock l(s_.lock.m);
      s_.cmd_pending = false;
      if (ok)
        s_.finished[QVNVT_REQ_CMD] = true;
    }
    answered();
  }
  // Returns only when the send failed and the connection ended; a failure that leaves the link up
  // lets the pass go on.
  if (ayt && (!send_or_lose({IAC, AYT}) && !live()))
    return;
  if (nop && (!send_or_lose({IAC, NOP}) && !live()))
    return;
  if (!tx.empty()) {
    long sent = 0;
    for (const auto &e : tx) {
      // Only bytes of entries that went out are counted for on_tx_done.
      if (send_or_lose(e))
        sent += long(e.size());
      else if (live() && s_.settings.on_tx_failed != nullptr)
        s_.settings.on_tx_failed(h_, owner());
      if (!live())
        return;
    }
    if (s_.settings.on_tx_done != nullptr)
      s_.settings.on_tx_done(h_, owner(), int(sent));
  }
  {
    Lock l(s_.lock.m);
    // Marks REQ_TX and posts the semaphore only when the flag changes, so an empty queue does not
    // post on every pass.
    if (s_.tx.empty() && !s_.finished[QVNVT_REQ_TX]) {
      s_.finished[QVNVT_REQ_TX] = true;
      qv_sem_post(&s_.finish_wait.sem);
    }
  }
  // Control frames go after the data taken in this pass.
  for (const auto &c : ctl)
    if (!send_or_lose(c) && !live())
      return;
  receive();
}

void Worker::receive() {
  // The kick descriptor lets other threads cut the wait short when they queue work.
  pollfd fds[2] = {{s_.fd, POLLIN, 0}, {s_.kick.fd(), POLLIN, 0}};
  const int w = qv_select_rounds(run_, fds, 2, 1, kReceiveWaitMs);
  if (w == QV_WAIT_STOPPED) {
    stopped_ = true;
    return;
  }
  if (w != QV_WAIT_READY)
    return;
  if (fds[1].revents != 0)
    s_.kick.drain();
  if (fds[0].revents == 0)
    return;
  uint8_t buf[kChunk];
  const ssize_t n = ::recv(s_.fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR))
    return;
  // recv returned 0 (peer closed) or a hard error; a close before the exchange finished is
  // reported as a TEA failure.
  if (n <= 0) {
    int auth;
    {
      Lock l(s_.lock.m);
      auth = s_.auth;
    }
    lose(auth == 1 ? QV_ERR_RECV : QV_ERR_TEA_AUTH);
    return;
  }
  handle_chunk(buf, size_t(n));
}

// The TEA token is complete in s_.token. false when the connection ended.
bool Worker::tea_token_done() {
  char token[QV_TEA_TOKEN_LEN + 1];
  std::memcpy(token, s_.token, QV_TEA_TOKEN_LEN);
  token[QV_TEA_TOKEN_LEN] = '\0';
  std::string ip;
  int port;
  {
    Lock l(s_.lock.m);
    ip = s_.peer_ip;
    port = s_.peer_port;
  }
  const qvnvt_settings &st = s_.settings;
  // A client handle answers the device's challenge; auth becomes 2 until the device sends data.
  if (!st.server && !s_.spawned) { // the device challenged us
    char answer[QV_TEA_TOKEN_LEN + 1];
    if (qv_tea_answer(token, answer, &s_.key, 0) != 0) {
      fail(QV_ERR_CHECKSUM);
      end(true);
      return false;
    }
    if (!send_or_lose(std::vector<uint8_t>(answer, answer + QV_TEA_TOKEN_LEN)))
      return false;
    Lock l(s_.lock.m);
    s_.auth = 2;
    return true;
  }
  char kept[QV_TEA_TOKEN_LEN + 1] = {};
  std::memcpy(kept, s_.challenge, 8);
  // The challenge this side sent is passed in kept so the answer can be checked; -1 from
  // qv_tea_answer is a checksum error, any other nonzero value an authentication failure.
  const int r = qv_tea_answer(token, kept, &s_.key, 1);
  if (r != 0) {
    const qv_error_record rec = fail(r == -1 ? QV_ERR_CHECKSUM : QV_ERR_TEA_AUTH);
    if (st.on_tea_failed != nullptr)
      st.on_tea_failed(h_, owner(), &rec, ip.c_str(), port);
    // A spawned handle ends; the single-client listener only drops the device and keeps accepting.
    if (s_.spawned)
      end(true);
    else
      drop_device();
    return false;
  }
  {
    Lock l(s_.lock.m);
    s_.auth = 1;
  }
  if (st.on_tea_ok != nullptr)
    st.on_tea_ok(h_, owner(), ip.c_str(), port);
  return true;
}

void Worker::handle_chunk(const uint8_t *d, size_t n) {
  int auth;
  {
    Lock l(s_.lock.m);
    auth = s_.auth;
  }
  if (auth == 0) {
    // Token bytes may arrive over several chunks; example: if 3 token bytes are still missing and
    // a chunk of 5 arrives, 3 finish the token and the remaining 2 go to the parser.
    const size_t take = std::min(n, QV_TEA_TOKEN_LEN - s_.token_fill);
    std::memcpy(s_.token + s_.token_fill, d, take);
    s_.token_fill += take;
    d += take;
    n -= take;
    // The token is checked only once complete, and parsing goes on only when the exchange
    // succeeded and bytes remain.
    if (s_.token_fill < QV_TEA_TOKEN_LEN || !tea_token_done() || n == 0)
      return;
  }
  {
    Lock l(s_.lock.m);
    if (s_.auth == 2)
      s_.auth = 1; // the device accepted the answer by sending data
    // The sink overrides run inside feed under this lock and change the caches; the mutex is
    // recursive, so they may take it again.
    s_.parser.feed(d, n, *this);
  }
  // Callbacks run after the lock is released.
  dispatch();
}

// A single-client listener reports on_lost and goes back to accepting; a client with
// reconnect_on_loss tries once more; every other case ends the handle.
void Worker::lose(int code) {
  const qv_error_record rec = fail(code);
  qv_socket_close(&s_.fd);
  {
    Lock l(s_.lock.m);
    s_.connected = false;
  }
  const qvnvt_settings &st = s_.settings;
  if (st.server && !s_.spawned) { // single client: back to accepting
    if (st.on_lost != nullptr)
      st.on_lost(h_, owner(), &rec);
    drop_device();
    return;
  }
  if (!s_.spawned && st.reconnect_on_loss) {
    // connect_client reports its own failure through on_connect_failed before the handle ends.
    if (connect_client())
      return;
    if (stopped_)
      return;
  }
  end(true);
}

void Worker::drop_device() {
  qv_socket_close(&s_.fd);
  s_.token_fill = 0;
  s_.parser.reset();
  Lock l(s_.lock.m);
  s_.connected = false;
  s_.peer_ip.clear();
  s_.peer_port = -1;
  // The next device starts a fresh TEA exchange.
  s_.auth = s_.settings.tea ? 0 : 1;
  s_.tx.clear(); // what was queued for that device is not for the next one
  s_.ctl.clear();
  s_.cmd_pending = false;
  s_.ayt_request = false;
}

// ---- ends -------------------------------------------------------------------------

void Worker::end(bool report_lost) {
  // Makes live() false, so the loops in run() and serve_listening exit; on_lost is reported only
  // when worker_gave_up returns true and report_lost is set.
  ended_ = true;
  const bool report = fam_.worker_gave_up(h_);
  qv_socket_close(&s_.fd);
  qv_socket_close(&s_.listen_fd);
  {
    Lock l(s_.lock.m);
    s_.connected = false;
    s_.listening = false;
  }
  if (report && report_lost && s_.settings.on_lost != nullptr) {
    const qv_error_record rec = fam_.error_copy(h_);
    s_.settings.on_lost(h_, owner(), &rec);
  }
}

// Posts both semaphores after setting ended so waiting callers wake and see it, then detaches the
// session from the slot before worker_exit; sp_ still holds the session until the Worker is
// destroyed.
void Worker::finish_thread() {
  qv_socket_close(&s_.fd);
  qv_socket_close(&s_.listen_fd);
  {
    Lock l(s_.lock.m);
    s_.ended = true;
    s_.connected = false;
    s_.listening = false;
    qv_sem_post(&s_.finish_wait.sem);
    qv_sem_post(&s_.change_wait.sem);
  }
  {
    auto &slot = fam_.slot(h_);
    std::lock_guard l(slot.mutex.m);
    slot.session.s.reset();
  }
  fam_.worker_exit(h_);
}

void Worker::run() {
  bool up;
  if (s_.spawned) {
    // A spawned session arrives with its socket already stored; it is taken out and handed to
    // adopt_device, which stores it again with fresh state.
    const int fd = s_.fd;
    s_.fd = -1;
    std::string ip;
    int port;
    {
      Lock l(s_.lock.m);
      ip = s_.peer_ip;
      port = s_.peer_port;
    }
    adopt_device(fd, ip, port);
    up = live();
  } else if (s_.settings.server) {
    up = listen_server();
    // A listen failure was already reported through on_listen_failed, so end() adds no on_lost; a
    // failed connect also reports on_lost.
    if (!up && !stopped_)
      end(false);
  } else {
    up = connect_client();
    if (!up && !stopped_)
      end(true);
  }
  if (up) {
    if (s_.settings.server && !s_.spawned)
      serve_listening();
    else
      while (live())
        pass();
  }
  finish_thread();
}

// ---- parser sink -----------------------------------------------------------------------

void Worker::answered() {
  Lock l(s_.lock.m);
  qv_sem_post(&s_.finish_wait.sem);
}

// Without on_rx the bytes go to the rx buffer at once; with it, adjacent data pieces merge into
// one Rx item, so one callback covers them.
void Worker::nvt_data(const uint8_t *bytes, size_t n) {
  if (s_.settings.on_rx == nullptr) {
    s_.rx.write(bytes, n);
    return;
  }
  if (pending_.empty() || pending_.back().kind != Pending::Rx)
    pending_.push_back({Pending::Rx, {}});
  auto &b = pending_.back().bytes;
  b.insert(b.end(), bytes, bytes + n);
}

void Worker::nvt_command(const uint8_t *seq, size_t n) {
  // A NOP gives on_nop and, like every command, on_telnet.
  if (n == 2 && seq[1] == qvnvt_wire::NOP) {
    s_.nop_time = int32_t(qvnvt_now());
    pending_.push_back({Pending::Nop, {}});
  }
  pending_.push_back({Pending::Telnet, std::vector<uint8_t>(seq, seq + n)});
}

void Worker::set_inputs(const uint8_t *v, size_t n) {
  // Example: narrow input 0xFE gives value 0x01; wide input {0xFF, 0xF0} gives value 0x000F;
  // changed is 0 on the first report, when time is still 0.
  const bool wide = s_.inputs.width != 8;
  if (n < (wide ? 2u : 1u))
    return;
  // The device reports active-low; the wide form comes high byte first.
  const int32_t value = wide ? int32_t(~((v[0] << 8) | v[1]) & 0xFFFF) : int32_t(~v[0] & 0xFF);
  qvnvt_inputs &in = s_.inputs;
  in.changed = in.time != 0 ? (value ^ in.value) : 0;
  in.time = int32_t(qvnvt_now());
  in.value = value;
  in.flags = value & (wide ? 0x0FFF : 0xFF);
}

void Worker::nvt_comport(uint8_t sub, const uint8_t *v, size_t n) {
  using namespace qvnvt_wire;
  const int32_t now = int32_t(qvnvt_now());
  // Answers 101 to 105; example: sub 103 gives which 2, the parity entry.
  if (sub >= ANSWER + SET_BAUD && sub <= ANSWER + SET_CONTROL) {
    const int which = sub - ANSWER - SET_BAUD;
    int32_t value;
    if (sub == ANSWER + SET_BAUD) {
      if (n < 4)
        return;
      value =
          int32_t((uint32_t(v[0]) << 24) | (uint32_t(v[1]) << 16) | (uint32_t(v[2]) << 8) | v[3]);
    } else {
      if (n < 1)
        return;
      value = v[0];
    }
    // Wire order: baud, data size, parity, stop size, control.
    qvnvt_cache_entry *entries[5] = {&s_.tty.baud, &s_.tty.datasize, &s_.tty.parity,
                                     &s_.tty.stopsize, &s_.tty.control};
    *entries[which] = {now, value};
    // REQ_SET_TTY and REQ_GET_TTY are marked finished only once all five answers have been seen.
    s_.tty_answers |= 1u << which;
    if (s_.tty_answers == 0x1F)
      finish_mask_ |= 1u << QVNVT_REQ_SET_TTY | 1u << QVNVT_REQ_GET_TTY;
    Pending p{Pending::Entry, {}};
    p.which = which;
    p.entry = {now, value};
    pending_.push_back(std::move(p));
  } else if (sub == ANSWER_OUTPUTS && n >= 1) {
    s_.outputs = {now, v[0]};
    // An outputs answer finishes every output request from SET_OUT to CLR_PIN.
    for (int r = QVNVT_REQ_SET_OUT; r <= QVNVT_REQ_CLR_PIN; ++r)
      finish_mask_ |= 1u << r;
  } else if (sub == ANSWER_INPUTS) {
    set_inputs(v, n);
    finish_mask_ |= 1u << QVNVT_REQ_GET_IN;
  } else if (sub == INPUT_CHANGE) {
    set_inputs(v, n);
    s_.inputs.changes = ++s_.change_seq;
    Pending p{Pending::Inputs, {}};
    p.inputs = s_.inputs;
    p.callbacks = s_.callbacks;
    pending_.push_back(std::move(p));
    // Wakes a caller waiting for an input change; the callbacks follow in dispatch.
    qv_sem_post(&s_.change_wait.sem);
  }
}

void Worker::nvt_banner(const char *text, size_t n) {
  // ayt.text must hold QVNVT_AYT_TEXT characters plus the terminator; longer banners are cut.
  const size_t len = std::min(n, size_t(QVNVT_AYT_TEXT));
  s_.ayt.time = int32_t(qvnvt_now());
  std::memcpy(s_.ayt.text, text, len);
  s_.ayt.text[len] = '\0';
  finish_mask_ |= 1u << QVNVT_REQ_AYT;
  pending_.push_back({Pending::Ayt, std::vector<uint8_t>(text, text + len)});
}

// Swaps pending_ out first, so the list it works through is not changed while it runs.
void Worker::dispatch() {
  const qvnvt_settings &st = s_.settings;
  void *const own = owner();
  std::vector<Pending> list;
  list.swap(pending_);
  for (auto &p : list) {
    const int count = int(p.bytes.size());
    switch (p.kind) {
    case Pending::Rx:
      if (st.on_rx != nullptr)
        st.on_rx(h_, own, p.bytes.data(), count);
      break;
    case Pending::Telnet:
      if (st.on_telnet != nullptr)
        st.on_telnet(h_, own, p.bytes.data(), count);
      break;
    case Pending::Nop:
      if (st.on_nop != nullptr)
        st.on_nop(h_, own);
      break;
    case Pending::Ayt:
      if (st.on_ayt_text != nullptr)
        st.on_ayt_text(h_, own, reinterpret_cast<const char *>(p.bytes.data()), count);
      if (st.on_telnet != nullptr)
        st.on_telnet(h_, own, p.bytes.data(), count);
      break;
    case Pending::Entry: {
      decltype(st.on_baud) cbs[5] = {st.on_baud, st.on_datasize, st.on_parity, st.on_stopsize,
                                     st.on_control};
      if (cbs[p.which] != nullptr)
        cbs[p.which](h_, own, &p.entry);
      break;
    }
    case Pending::Inputs:
      if (p.callbacks.on_change != nullptr)
        p.callbacks.on_change(h_, own, &p.inputs);
      // Per-pin callbacks exist for the low 8 inputs only, even in the wide form.
      for (int i = 0; i < 8; ++i) {
        const qvnvt_input_cb cb =
            (p.inputs.flags >> i) & 1 ? p.callbacks.on_high[i] : p.callbacks.on_low[i];
        if (cb != nullptr)
          cb(h_, own, &p.inputs);
      }
      break;
    }
  }
  // Marked only now, so that a caller woken by the mark sees the callbacks done.
  if (finish_mask_ != 0) {
    Lock l(s_.lock.m);
    for (int r = 0; r < QVNVT_REQ_COUNT; ++r)
      if (finish_mask_ & (1u << r))
        s_.finished[r] = true;
    finish_mask_ = 0;
    qv_sem_post(&s_.finish_wait.sem);
  }
}

} // namespace

// The Worker lives on this thread's stack for the whole run.
void qvnvt_worker(int h, std::shared_ptr<qvnvt_session> s) {
  Worker(h, std::move(s)).run();
}
