// The session a download handle's worker runs: link, TEA, receive rounds,
// REPBUF cycles, auto-detection, dropping a server's device, and its ends.
#include "devlib/dowtty/family_state.h"
#include "devlib/dowtty/wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kChunk = 2048;
// A plain RAW link (authorised, not detecting) takes what the socket holds in
// larger reads: no peer can tell, and far fewer hand-overs follow.
constexpr size_t kRawChunk = 65536;
constexpr size_t kRawBuffer = 1048576;
constexpr size_t kDetectLimit = 524288;
constexpr int64_t kCommitIdleMs = 10000;
// Taking the rest of a RAW link the PC ends: a pause for bytes on their way,
// and a bound on the whole.
constexpr int kDrainPauseMs = 20;
constexpr int64_t kDrainLimitMs = 500;
constexpr size_t kDrainLimitBytes = size_t(8) << 20;

std::atomic<int> g_local_port[QV_SLOTS];

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint32_t be32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t pow2(uint8_t e) {
  return e < 32 ? uint32_t(1) << e : 0;
}

// How a step of the session went on.
enum class flow {
  go,        // carry on
  fail,      // a server round failed: the device is dropped
  stop,      // the handle is being closed: unwind at once
  give_up,   // the worker ends on its own (on_stop)
  next_pass, // the main loop's pass ends here
};

class worker final : qvdowtty_stream_parser::sink {
public:
  explicit worker(int h)
      : h_(h), fam_(qvdowtty_family()), slot_(fam_.slot(h)), s_(slot_.session), rx_(kRawChunk) {}

  void run() {
    const flow f = session(); // give_up: ended on its own; stop: closed on request
    if (f == flow::stop)
      drainRaw();
    commitOnClose();
    if (f == flow::give_up && fam_.worker_gave_up(h_) && s_.set.on_stop != nullptr) {
      const qv_error_record rec = fam_.error_copy(h_);
      s_.set.on_stop(h_, s_.set.owner, &rec);
    }
    closeConnection();
    qv_socket_close(&s_.listen_sock);
    releaseBuffers();
    fam_.worker_exit(h_); // the session is not touched after this
  }

private:
  // ---- the whole session ------------------------------------------------
  flow session() {
    s_.parser.set_telnet(s_.set.telnet != 0);
    resetSession();
    flow f = s_.set.server ? listenAndAccept() : connect();
    if (f != flow::go)
      return f;
    if (s_.set.auto_detect) {
      f = detect();
      if (f != flow::go)
        return f;
    }
    return mainLoop();
  }

  void error(int code) { fam_.set_error(h_, code); }

  // Session values of a new connection.
  void resetSession() {
    releaseBuffers();
    s_.ring_size = s_.page_size = 0;
    s_.page_counter = s_.page_offset = 0;
    s_.first_cycle = true;
    s_.ptr_valid = s_.commit_sent = false;
    s_.last_activity_ms = nowMs();
    s_.token_len = 0;
    s_.parser.reset();
  }

  void releaseBuffers() {
    std::vector<uint8_t>().swap(s_.delivery);
    std::vector<uint8_t>().swap(s_.detect);
    s_.delivery_count = s_.detect_count = 0;
  }

  bool allocate(std::vector<uint8_t> &buf, size_t size) {
    try {
      buf.assign(size, 0);
      return true;
    } catch (const std::bad_alloc &) {
      return false;
    }
  }

  // REPBUF delivery buffer: a page, but always room for one chunk's data and
  // never more than the RAW buffer, whatever page size the device announces.
  size_t repbufBufferSize() const {
    return std::min<size_t>(std::max<size_t>(s_.page_size, kChunk), kRawBuffer);
  }

  // ---- sending ------------------------------------------------------------
  // 0 when sent; a failed send sets its code and the session goes on.
  flow send(const std::vector<uint8_t> &bytes) { return send(bytes.data(), bytes.size()); }
  flow send(const void *data, size_t len) {
    const int r = qv_socket_send(slot_.run, s_.sock, data, len);
    if (r == QV_WAIT_STOPPED)
      return flow::stop;
    if (r != 0)
      error(r);
    return flow::go;
  }

  // The owner's say on a pointer about to be confirmed (see on_commit): false
  // when nothing is to be confirmed now; a lowered pointer moves the read
  // pointer back, so the device sends what the owner could not keep again.
  bool confirmable(uint32_t &ptr) {
    if (s_.set.on_commit == nullptr)
      return true;
    uint32_t p = ptr;
    if (s_.set.on_commit(h_, s_.set.owner, &p) != 0)
      return false;
    if (p != ptr) {
      if (s_.ring_size != 0)
        p %= s_.ring_size; // ring sizes are powers of two: a step back over 0 wraps right
      s_.read_ptr = s_.set_ptr = p;
      s_.page_offset = s_.page_size != 0 ? p % s_.page_size : 0;
      ptr = p;
    }
    return true;
  }

  // The read pointer is confirmed before a connection is closed on request.
  void commitOnClose() {
    if (s_.sock >= 0 && s_.set.repbuf && s_.ptr_valid && !s_.set.delete_buffer) {
      uint32_t ptr = s_.read_ptr;
      if (!confirmable(ptr))
        return;
      const auto cmd = qvdowtty_set_pointer(ptr);
      const int r = qv_socket_send(s_.sock, cmd.data(), cmd.size()); // also after a stop
      if (r != 0)
        error(r);
    }
  }

  void closeConnection() {
    qv_socket_close(&s_.sock);
    if (s_.client_connected && s_.set.on_disconnect != nullptr)
      s_.set.on_disconnect(h_, s_.set.owner, s_.peer_ip, s_.peer_port);
    s_.client_connected = false;
    s_.peer_ip[0] = '\0';
    s_.peer_port = -1;
  }

  // ---- establishing the link -------------------------------------------
  flow connect() {
    qv_socket_startup();
    if (qv_resolve(s_.host, s_.ip) != 0) {
      error(QV_ERR_CLIENT_CONNECT);
      return flow::give_up;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(s_.port));
    inet_pton(AF_INET, s_.ip, &addr.sin_addr);
    s_.sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s_.sock < 0 || qv_socket_option(s_.sock, QV_SOCK_NONBLOCK) != 0) {
      error(QV_ERR_CLIENT_CONNECT);
      return flow::give_up;
    }
    qv_socket_option(s_.sock, QV_SOCK_NODELAY);
    if (::connect(s_.sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
      error(QV_ERR_CLIENT_CONNECT);
      return flow::give_up;
    }
    const int w = qv_select_rounds(slot_.run, s_.sock, POLLOUT, QV_ROUNDS_CONNECT);
    if (w == QV_WAIT_STOPPED)
      return flow::stop;
    int soError = 0;
    socklen_t len = sizeof soError;
    if (w != QV_WAIT_READY || ::getsockopt(s_.sock, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 ||
        soError != 0) {
      errno = soError;
      error(QV_ERR_CLIENT_CONNECT);
      return flow::give_up;
    }
    if (s_.set.on_connect != nullptr)
      s_.set.on_connect(h_, s_.set.owner, s_.ip, s_.port);
    return flow::go;
  }

  flow listenAndAccept() {
    qv_socket_startup();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(s_.port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    s_.listen_sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s_.listen_sock < 0 || qv_socket_option(s_.listen_sock, QV_SOCK_REUSEADDR) != 0 ||
        qv_socket_option(s_.listen_sock, QV_SOCK_NONBLOCK) != 0 ||
        ::bind(s_.listen_sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(s_.listen_sock, 100) != 0) {
      error(QV_ERR_SERVER_CREATE);
      return flow::give_up;
    }
    socklen_t len = sizeof addr;
    if (::getsockname(s_.listen_sock, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
      g_local_port[h_] = ntohs(addr.sin_port);
    if (s_.set.on_listen != nullptr)
      s_.set.on_listen(h_, s_.set.owner);
    return acceptDevice();
  }

  flow acceptDevice() {
    for (;;) {
      const int r = qv_select_rounds(slot_.run, s_.listen_sock, POLLIN, QV_ROUNDS_ACCEPT);
      if (r == QV_WAIT_STOPPED)
        return flow::stop;
      if (r == QV_WAIT_TIMEOUT) {
        error(QV_ERR_TIMEOUT);
        return flow::give_up;
      }
      if (r == QV_WAIT_FAILED) {
        error(QV_ERR_SELECT);
        return flow::give_up;
      }
      sockaddr_in peer{};
      const int fd = qv_accept(slot_.run, s_.listen_sock, &peer);
      if (fd == QV_WAIT_STOPPED)
        return flow::stop;
      if (fd == QV_ACCEPT_BROKEN) {
        error(QV_ERR_SELECT_READ); // the listening socket no longer works
        return flow::give_up;
      }
      if (fd < 0)
        continue; // the device went away first, or a pause for resources
      s_.sock = fd;
      qv_socket_option(fd, QV_SOCK_NODELAY);
      s_.client_connected = true;
      inet_ntop(AF_INET, &peer.sin_addr, s_.peer_ip, sizeof s_.peer_ip);
      s_.peer_port = ntohs(peer.sin_port);
      s_.last_activity_ms = nowMs();
      if (s_.set.on_connect != nullptr)
        s_.set.on_connect(h_, s_.set.owner, s_.peer_ip, s_.peer_port);
      if (s_.set.tea)
        return challengeDevice();
      return flow::go;
    }
  }

  // ---- TEA ----------------------------------------------------------------
  flow challengeDevice() {
    s_.auth = 0;
    s_.token_len = 0;
    char text[13];
    qv_tea_make_challenge(s_.challenge, text);
    return send(text, QV_TEA_TOKEN_LEN);
  }

  // The peer's complete token is in s_.token.
  flow teaStep() {
    char token[QV_TEA_TOKEN_LEN + 1];
    std::memcpy(token, s_.token, QV_TEA_TOKEN_LEN);
    token[QV_TEA_TOKEN_LEN] = '\0';
    s_.token_len = 0;
    if (!s_.set.server) { // the device challenges us
      char answer[13];
      if (qv_tea_answer(token, answer, &s_.key, 0) != 0) {
        error(QV_ERR_CHECKSUM);
        return flow::give_up;
      }
      s_.auth = 2;
      return send(answer, QV_TEA_TOKEN_LEN);
    }
    const int r = qv_tea_answer(token, reinterpret_cast<char *>(s_.challenge), &s_.key, 1);
    if (r == 0) {
      s_.auth = 1;
      return flow::go;
    }
    error(r == -1 ? QV_ERR_CHECKSUM : QV_ERR_TEA_AUTH);
    if (s_.set.on_server_error != nullptr) {
      const qv_error_record rec = fam_.error_copy(h_);
      s_.set.on_server_error(h_, s_.set.owner, &rec);
    }
    return flow::fail;
  }

  // ---- receiving --------------------------------------------------------
  bool dropRequested() {
    std::lock_guard lock(slot_.mutex.m);
    return s_.drop_request;
  }

  bool idleTooLong() const {
    return s_.set.idle_timeout > 0 &&
           nowMs() - s_.last_activity_ms > int64_t(s_.set.idle_timeout) * 1000;
  }

  bool commitDue() const {
    return s_.set.repbuf && s_.ptr_valid && !s_.commit_sent &&
           nowMs() - s_.last_activity_ms >
               (s_.set.commit_idle_ms > 0 ? s_.set.commit_idle_ms : kCommitIdleMs);
  }
  bool idleWorkDue() const { return (s_.set.server && idleTooLong()) || commitDue(); }

  // REPBUF (page accounting into a page-sized buffer), the TEA exchange and
  // auto-detection keep the link's chunk size.
  size_t receiveSize() const {
    return s_.set.repbuf || s_.detecting || s_.auth != 1 ? kChunk : kRawChunk;
  }

  // A RAW device forgets what it has sent, so before the PC itself ends a RAW
  // link the bytes already in the socket (and those still arriving within a
  // short pause) are delivered. Bounded in time and bytes.
  void drainRaw() {
    if (s_.sock < 0 || s_.set.repbuf || s_.detecting || s_.auth != 1 || s_.delivery.empty())
      return;
    const int64_t until = nowMs() + kDrainLimitMs;
    size_t taken = 0;
    while (taken < kDrainLimitBytes) {
      const ssize_t n = ::recv(s_.sock, rx_.data(), rx_.size(), MSG_DONTWAIT);
      if (n > 0) {
        taken += size_t(n);
        if (chunk(rx_.data(), size_t(n)) != flow::go)
          return;
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return;
      const int64_t left = until - nowMs();
      pollfd p{s_.sock, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, int(std::min<int64_t>(left, kDrainPauseMs))) <= 0)
        return;
    }
  }

  // Waits for and handles received data until a second passes without any.
  flow receiveRound() {
    uint8_t *buf = rx_.data();
    // A read that filled the buffer has likely left more behind: the next
    // one goes first, and the wait only follows an empty socket.
    bool more = false;
    for (;;) {
      if (s_.set.server && dropRequested())
        return flow::go;
      if (more) {
        if (!slot_.run.active())
          return flow::stop;
      } else {
        const int r = qv_select_rounds(slot_.run, s_.sock, POLLIN, 1);
        if (r == QV_WAIT_STOPPED)
          return flow::stop;
        if (r == QV_WAIT_FAILED) {
          error(s_.auth == 1 ? QV_ERR_SELECT : QV_ERR_TEA_AUTH);
          return s_.set.server ? flow::fail : flow::give_up;
        }
        if (r == QV_WAIT_TIMEOUT) {
          if (s_.set.server && s_.auth != 1) {
            // A device that never answers the challenge is dropped after the
            // idle time-out like a silent one, not kept for ever.
            if (idleTooLong())
              return flow::fail;
            continue;
          }
          return flow::go;
        }
      }
      const size_t want = receiveSize();
      const ssize_t n = ::recv(s_.sock, buf, want, 0);
      more = n > 0 && size_t(n) == want;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        continue;
      if (n <= 0) {
        flow f = peerClosed();
        if (f != flow::go)
          return f;
        continue;
      }
      flow f = chunk(buf, size_t(n));
      if (f != flow::go)
        return f;
      // Keep-alives alone keep the round going without being activity: let
      // the main loop drop an idle device or commit the pointer when due.
      if (idleWorkDue())
        return flow::go;
      if (s_.detecting &&
          (s_.detect_phase == 1 || s_.banner_seen || s_.detect_count >= kDetectLimit))
        return flow::go;
    }
  }

  flow peerClosed() {
    s_.ptr_valid = false;
    if (s_.set.server) {
      error(QV_ERR_RECV);
      return flow::fail;
    }
    if (s_.auth != 1) {
      error(QV_ERR_TEA_AUTH);
      return flow::give_up;
    }
    if (!s_.set.reconnect) {
      error(QV_ERR_RECV);
      return flow::give_up;
    }
    qv_socket_close(&s_.sock);
    flow f = connect();
    if (f != flow::go)
      return f;
    s_.first_cycle = true;
    s_.ptr_valid = true;
    // A new connection starts a new stream, and a new challenge with TEA.
    s_.parser.reset();
    s_.token_len = 0;
    s_.auth = s_.set.tea ? 0 : 1;
    return flow::go;
  }

  flow chunk(const uint8_t *buf, size_t n) {
    if (s_.auth == 2)
      s_.auth = 1; // the device accepted our answer by sending data
    if (!(n >= 2 && buf[0] == 255 && buf[1] == 241))
      s_.last_activity_ms = nowMs();
    if (s_.detecting) {
      const size_t take = std::min(n, s_.detect.size() - s_.detect_count);
      std::memcpy(s_.detect.data() + s_.detect_count, buf, take);
      s_.detect_count += take;
    }
    const uint8_t *p = buf;
    size_t len = n;
    if (s_.auth == 0) {
      // The peer's token, gathered until all 12 characters are in.
      const size_t take = std::min(len, size_t(QV_TEA_TOKEN_LEN - s_.token_len));
      std::memcpy(s_.token + s_.token_len, p, take);
      s_.token_len += int(take);
      p += take;
      len -= take;
      if (s_.token_len < QV_TEA_TOKEN_LEN)
        return flow::go;
      flow f = teaStep();
      if (f != flow::go || s_.auth != 1 || len == 0)
        return f;
      // A verified device's data may follow its answer in the same chunk.
    }
    if (plainRaw()) {
      // Every byte is data: handed over as received, not copied first.
      s_.page_offset = uint32_t(len);
      if (len > 0 && s_.set.on_data != nullptr)
        s_.set.on_data(h_, s_.set.owner, p, int(len), s_.read_ptr);
      return flow::go;
    }
    const uint32_t before = s_.read_ptr;
    parse(p, len);
    if (s_.fatal_no_buffer) {
      error(QV_ERR_PAGE_ALLOC);
      return flow::give_up;
    }
    if (s_.read_ptr != before)
      s_.commit_sent = false;
    deliver();
    return flow::go;
  }

  // An authorised RAW link without telnet framing, detection or banner
  // matching: the parser would pass every byte through unchanged.
  bool plainRaw() const {
    return s_.auth == 1 && !s_.set.repbuf && !s_.detecting && !s_.parser.telnet() &&
           !s_.delivery.empty();
  }

  void deliver() {
    if (s_.auth == 1 && s_.delivery_count > 0 && !s_.detecting && s_.set.on_data != nullptr)
      s_.set.on_data(h_, s_.set.owner, s_.delivery.data(), int(s_.delivery_count), s_.read_ptr);
  }

  void parse(const uint8_t *p, size_t len) {
    std::lock_guard lock(slot_.mutex.m);
    s_.delivery_count = 0;
    if (!s_.set.repbuf)
      s_.page_offset = 0;
    s_.parser.feed(p, len, *this);
  }

  // ---- parser reports (slot mutex held) -----------------------------------
  void data(const uint8_t *bytes, size_t n) override {
    if (s_.auth != 1)
      return;
    if (s_.delivery.empty()) {
      s_.fatal_no_buffer = true;
      return;
    }
    const size_t take = std::min(n, s_.delivery.size() - s_.delivery_count);
    std::memcpy(s_.delivery.data() + s_.delivery_count, bytes, take);
    s_.delivery_count += take;
    if (!s_.set.repbuf) {
      s_.page_offset += uint32_t(n);
      return;
    }
    s_.read_ptr += uint32_t(n); // no wrap-around at the ring size
    if (s_.page_size == 0)
      return;
    if (s_.page_offset >= s_.page_size)
      s_.page_offset %= s_.page_size;
    size_t left = n;
    while (left > 0) {
      const size_t step = std::min<size_t>(left, s_.page_size - s_.page_offset);
      s_.page_offset += uint32_t(step);
      left -= step;
      if (s_.page_offset == s_.page_size) {
        ++s_.page_counter;
        s_.page_offset = 0;
      }
    }
  }

  void buffer_info(const uint8_t p[QVDOWTTY_INFO_PAYLOAD]) override {
    s_.read_ptr = s_.set_ptr = be32(p);
    s_.write_ptr = be32(p + 4);
    s_.third_ptr = be32(p + 8);
    s_.ring_size = pow2(p[12]);
    s_.page_size = pow2(p[13]);
    s_.ptr_valid = true;
    if (s_.delivery.empty() && s_.detect.empty() &&
        !allocate(s_.delivery, s_.set.repbuf ? repbufBufferSize() : kRawBuffer))
      error(QV_ERR_MEMORY);
    if (s_.set.on_buffer_info != nullptr) {
      const qvdowtty_buffer_info info{s_.read_ptr, s_.write_ptr, s_.third_ptr, s_.ring_size,
                                      s_.page_size};
      s_.set.on_buffer_info(h_, nullptr, &info);
    }
  }

  void banner(const char *text, size_t len) override {
    const qvdowtty_banner_info info = qvdowtty_interpret_banner(text, len);
    if (s_.detecting) { // the detection's own observer
      s_.banner_seen = true;
      s_.banner_mode = info.mode;
      return;
    }
    if (s_.set.on_banner != nullptr) {
      const std::string banner(text, len);
      s_.set.on_banner(h_, s_.set.owner, banner.c_str(), info.mac, info.mode);
    }
  }

  // ---- auto-detection (client role, first connection) --------------------
  flow detect() {
    const int keepReconnect = s_.set.reconnect;
    s_.detecting = true;
    s_.auth = 1;
    s_.set.telnet = 1;
    s_.set.repbuf = 0;
    s_.set.reconnect = 0;
    s_.detect_count = 0;
    if (!allocate(s_.delivery, kRawBuffer) || !allocate(s_.detect, kRawBuffer)) {
      error(QV_ERR_MEMORY);
      return flow::give_up;
    }
    s_.parser.set_telnet(true);
    s_.parser.set_banner_matching(true);

    s_.detect_phase = 1;
    flow f = receiveRound();
    if (f != flow::go)
      return f;
    const bool tea = s_.delivery_count >= size_t(QV_TEA_TOKEN_LEN) &&
                     qv_tea_token_check(reinterpret_cast<const char *>(s_.delivery.data()));

    s_.detect_phase = 2;
    s_.banner_seen = false;
    f = send(qvdowtty_ayt());
    if (f == flow::go)
      f = receiveRound();
    if (f != flow::go)
      return f;
    qv_socket_close(&s_.sock);

    s_.detecting = false;
    s_.detect_phase = 0;
    s_.set.auto_detect = 0;
    s_.set.telnet = s_.banner_seen ? 1 : 0;
    s_.set.repbuf = s_.banner_seen && s_.banner_mode == "RepBuf" ? 1 : 0;
    s_.set.tea = tea ? 1 : 0;
    s_.set.reconnect = keepReconnect;
    s_.auth = tea ? 0 : 1;
    if (s_.set.on_detect != nullptr)
      s_.set.on_detect(h_, s_.set.owner, s_.set.telnet, s_.set.tea, s_.set.repbuf);

    // What came during detection is handed over as the detected link would have.
    s_.parser.reset();
    s_.parser.set_telnet(s_.set.telnet != 0);
    const size_t skip = tea ? std::min(s_.detect_count, size_t(QV_TEA_TOKEN_LEN)) : 0;
    const uint32_t before = s_.read_ptr;
    parse(s_.detect.data() + skip, s_.detect_count - skip);
    s_.parser.set_banner_matching(false);
    if (s_.fatal_no_buffer) {
      error(QV_ERR_PAGE_ALLOC);
      return flow::give_up;
    }
    if (s_.read_ptr != before)
      s_.commit_sent = false;
    deliver();

    resetSession();
    return connect();
  }

  // ---- main loop ------------------------------------------------------------
  flow mainLoop() {
    flow last = flow::go;
    uint32_t cycleCounter = 0;
    while (slot_.run.active()) {
      // 1. Commit the read pointer after ten idle seconds, once.
      if (commitDue()) {
        s_.commit_sent = true;
        uint32_t ptr = s_.read_ptr;
        if (confirmable(ptr) && send(qvdowtty_set_pointer(ptr)) == flow::stop)
          return flow::stop;
      }
      // 2. Server: drop a failed, silent or unwanted device, wait for the next.
      if (s_.set.server) {
        bool drop;
        {
          std::lock_guard lock(slot_.mutex.m);
          drop = s_.drop_request;
          s_.drop_request = false;
        }
        if (last == flow::fail || idleTooLong() || drop) {
          if (last == flow::fail)
            s_.ptr_valid = false;
          else
            drainRaw();
          commitOnClose();
          closeConnection();
          resetSession();
          last = flow::go;
          flow f = acceptDevice();
          if (f != flow::go)
            return f;
          s_.last_activity_ms = nowMs();
        }
      }
      // 3. REPBUF: ask for the buffer information and set the pointer.
      if (s_.set.repbuf && (s_.first_cycle || s_.page_counter != cycleCounter)) {
        flow f = repbufCycle(cycleCounter);
        if (f == flow::stop || f == flow::give_up)
          return f;
        if (f == flow::fail)
          last = f;
        if (f != flow::go)
          continue;
      }
      // 4. RAW: the delivery buffer.
      if (!s_.set.repbuf && s_.delivery.empty() && !allocate(s_.delivery, kRawBuffer)) {
        error(QV_ERR_MEMORY);
        continue;
      }
      // 5. One receive round.
      flow f = receiveRound();
      if (f == flow::stop || f == flow::give_up)
        return f;
      last = f;
    }
    return flow::stop;
  }

  flow repbufCycle(uint32_t &cycleCounter) {
    // The TEA exchange completes first. A client that has sent its answer
    // (state 2) goes on: a REPBUF device sends nothing before GET-INFO, so
    // waiting for its first data would wait for ever.
    while (s_.auth == 0) {
      flow f = receiveRound();
      if (f != flow::go)
        return f;
      if (s_.set.server && dropRequested())
        return flow::next_pass;
    }
    flow f = send(qvdowtty_get_info());
    if (f != flow::go)
      return f;
    f = receiveRound();
    if (f != flow::go)
      return f;
    if (s_.delivery.empty()) {
      if (s_.page_size == 0) {
        error(QV_ERR_NO_DATA);
        return flow::next_pass;
      }
      if (!allocate(s_.delivery, repbufBufferSize())) {
        error(QV_ERR_MEMORY);
        return flow::next_pass;
      }
    }
    if (s_.set.delete_buffer) {
      s_.set.delete_buffer = 0;
      s_.set_ptr = s_.write_ptr;
      // The read pointer follows, so that no later commit undoes the delete.
      s_.read_ptr = s_.set_ptr;
      f = send(qvdowtty_set_pointer(s_.set_ptr));
      for (int i = 0; i < 2 && f == flow::go; ++i)
        f = receiveRound();
      if (f != flow::go)
        return f;
      s_.page_offset = s_.page_size != 0 ? s_.set_ptr % s_.page_size : 0;
      s_.first_cycle = false;
      if (s_.set.on_finish != nullptr)
        s_.set.on_finish(h_, s_.set.owner);
      if (!s_.set.server) {
        s_.ptr_valid = false; // already set; nothing left to commit
        return flow::give_up;
      }
      return flow::go;
    }
    if (s_.page_size == 0) {
      // The device announced a page exponent of 32 or more: no pointer can
      // be placed in such pages, so the pass ends as without a page size.
      error(QV_ERR_NO_DATA);
      return flow::next_pass;
    }
    if (s_.page_offset > 0 && s_.page_offset < s_.page_size)
      s_.set_ptr = s_.read_ptr;
    if (s_.set.read_all) {
      const uint64_t page = s_.page_size;
      s_.set_ptr = uint32_t((uint64_t(s_.write_ptr) + page - 1) / page * page);
      s_.set.read_all = 0;
    }
    if (!confirmable(s_.set_ptr))
      return flow::next_pass; // asked again on the next pass
    s_.page_offset = s_.set_ptr % s_.page_size;
    cycleCounter = s_.page_counter;
    s_.read_ptr = s_.set_ptr;
    s_.first_cycle = false;
    return send(qvdowtty_set_pointer(s_.set_ptr));
  }

  const int h_;
  qvdowtty_family_t &fam_;
  qvdowtty_family_t::Slot &slot_;
  qvdowtty_session &s_;
  std::vector<uint8_t> rx_; // one received chunk
};

} // namespace

qvdowtty_family_t &qvdowtty_family() {
  static qvdowtty_family_t family;
  return family;
}

void qvdowtty_worker(int handle) {
  worker(handle).run();
}

void qvdowtty_local_port_store(int handle, int port) {
  g_local_port[handle] = port;
}
int qvdowtty_local_port_load(int handle) {
  return g_local_port[handle];
}
