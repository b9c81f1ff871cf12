/*
 * Simulates a KB2 device on a TCP link, either listening or connecting out, and serves one
 * connection at a time on its own worker thread. start() creates the wake-up eventfd and any
 * listening socket, then launches run(), which accepts or connects and hands each socket to
 * serve(); stop(), also called by the destructor, sets stopping_ and joins. serve() is a poll loop
 * that parses telnet input, refills the output buffer when it runs empty, and sends under an
 * optional byte rate. Other threads feed it through append_serial, inject and drop_connection and
 * read counters through the getters. That shared state is guarded by m_, and each change is
 * announced by notify(), which wakes both the poll loop and wait().
 */
#include "sim/kb2/kb2_device.h"

#include "devlib/core/base64.h"
#include "devlib/core/tea.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

// Standard telnet command bytes. WILL through DONT are the four option verbs, each followed by a
// single option byte.
constexpr uint8_t IAC = 255, SB = 250, SE = 240, NOP = 241, AYT = 246, WILL = 251, DONT = 254;
// Upper bound on what one refill() call queues from the raw data or the ring.
constexpr size_t kRefill = 64 * 1024;
using clock = std::chrono::steady_clock;

// A REPBUF link always uses telnet framing, a RAW link only with --telnet. Only framed links get
// NOP keep-alives.
bool framed(const Kb2Config &c) {
  return c.mode == Kb2Config::Mode::repbuf || c.telnet;
}

// A token whose nine bytes sum to 1 instead of 0.
void breakCheckByte(char text[13]) {
  uint8_t b[9];
  // Decodes the 12 text characters into 9 bytes, then re-encodes them after adding 1 to the last
  // byte. Used when cfg_.bad_check_byte asks for a token the peer should reject.
  qv_base64_decode(text, 12, b, 9);
  b[8] = uint8_t(b[8] + 1);
  qv_base64_encode(b, 9, text, 13);
}

std::string demoRecord() {
  // The counter is a function static, so it keeps counting across connections and devices in one
  // process. For n = 1 the counter fields print as 201, 001, 0221007919 and 00:13:29, after the
  // local date and time.
  static unsigned n = 0;
  ++n;
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char line[96];
  std::snprintf(line, sizeof line, "%02d/%02d/%02d %02d:%02d %3u %03u 0%09u %02u:%02u:%02u\r\n",
                tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, 200 + n % 40,
                n % 8, 221000000 + n * 7919 % 1000000, 0u, n * 13 % 60, n * 29 % 60);
  return line;
}

} // namespace

// Per-connection state, which lives on serve()'s stack for the length of one connection.
struct Kb2Device::Connection {
  int fd = -1;
  std::vector<uint8_t> out;
  // out is sent from out_pos onward and is refilled only once out_pos reaches its end, so queued
  // bytes keep their order.
  size_t out_pos = 0;
  // Bytes sent on this connection, used for rate pacing and for close_after_sent.
  uint64_t sent = 0;
  bool authorised = false;
  uint8_t challenge[9] = {};
  // Collects the peer's 12 token characters before the TEA check.
  std::string token;
  // Telnet input parser state. sb holds at most 64 bytes of the current subnegotiation.
  enum class In { data, iac, option, sb, sb_iac } in = In::data;
  std::vector<uint8_t> sb;
  // Cursor, running total and end flag for sending cfg_.raw_data.
  size_t raw_pos = 0;
  uint64_t raw_sent = 0;
  bool raw_done = false;
  // Tail of a split token or GET-INFO reply, held back until deferred_due.
  std::vector<uint8_t> deferred;
  clock::time_point deferred_due{};
  clock::time_point next_nop{}, next_demo{};
  // Set by input handling to end the serve loop after the current input.
  bool close = false;
};

Kb2Device::Kb2Device(Kb2Config config) : cfg_(std::move(config)) {
  // Ring size is 2 to the power of the clamped ring_exp, and ring_mask_ is size minus one, so
  // every pointer wraps with & ring_mask_. For example, ring_exp 16 gives 65536 bytes and mask
  // 0xFFFF, and a read pointer of 70000 becomes 4464.
  const uint32_t size = uint32_t(1) << std::clamp(cfg_.ring_exp, 1, 30);
  ring_mask_ = size - 1;
  if (cfg_.mode == Kb2Config::Mode::repbuf) {
    ring_.resize(size);
    // Only REPBUF mode allocates the ring. A ring file shorter than the ring is repeated; without
    // one, each byte is i * 7 + (i >> 8) truncated to 8 bits.
    for (uint32_t i = 0; i < size; ++i)
      ring_[i] = cfg_.ring.empty() ? uint8_t(i * 7 + (i >> 8)) : cfg_.ring[i % cfg_.ring.size()];
  }
  // The send pointer starts at the confirmed pointer, and serve() rewinds it there at each new
  // connection.
  send_ptr_ = confirmed_ptr_ = cfg_.read_ptr & ring_mask_;
  write_ptr_ = cfg_.write_ptr & ring_mask_;
}

Kb2Device::~Kb2Device() {
  stop();
}

bool Kb2Device::start() {
  // The eventfd is created first so notify() can wake whichever poll the worker is in.
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0)
    return false;
  if (cfg_.role == Kb2Config::Role::listen) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(cfg_.port));
    // Only dotted IPv4 hosts parse. On failure start() returns false and leaves any open
    // descriptor for stop() to close.
    if (listen_fd_ < 0 || ::inet_pton(AF_INET, cfg_.host.c_str(), &a.sin_addr) != 1 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 8) != 0)
      return false;
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len);
    // With port 0 the kernel picks a port, which is read back here for the caller.
    port_ = ntohs(a.sin_port);
  } else {
    port_ = cfg_.port;
  }
  // The worker starts last, once every descriptor it uses is set up.
  thread_ = std::thread([this] { run(); });
  return true;
}

void Kb2Device::stop() {
  {
    std::lock_guard l(m_);
    // stopping_ is set under m_ before the wake-up, so the worker's next check sees it.
    stopping_ = true;
  }
  notify();
  if (thread_.joinable())
    thread_.join();
  // Descriptors are closed only after the join, so the worker never polls a closed one. A second
  // call finds the thread already joined and both descriptors at -1.
  if (listen_fd_ >= 0)
    ::close(listen_fd_);
  if (wake_fd_ >= 0)
    ::close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
}

void Kb2Device::notify() {
  if (wake_fd_ >= 0) {
    // A poll wakes as soon as the eventfd counter is nonzero, so the result of the write is
    // ignored.
    const uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wake_fd_, &one, sizeof one);
  }
  cv_.notify_all();
}

void Kb2Device::append_serial(const std::vector<uint8_t> &bytes) {
  {
    std::lock_guard l(m_);
    // RAW bytes wait in serial_ for refill(). REPBUF bytes go straight into the ring at write_ptr_
    // and wrap: with mask 0xFFFF, two bytes written at 0xFFFF land at 0xFFFF and 0 and leave the
    // write pointer at 1.
    if (cfg_.mode == Kb2Config::Mode::raw) {
      serial_.insert(serial_.end(), bytes.begin(), bytes.end());
    } else {
      for (uint8_t b : bytes) {
        ring_[write_ptr_] = b;
        write_ptr_ = (write_ptr_ + 1) & ring_mask_;
      }
    }
  }
  notify();
}

void Kb2Device::inject(const std::vector<uint8_t> &bytes) {
  {
    std::lock_guard l(m_);
    // Injected bytes are sent ahead of all other data at the next refill, unframed and before any
    // TEA check.
    inject_.insert(inject_.end(), bytes.begin(), bytes.end());
  }
  notify();
}

void Kb2Device::drop_connection() {
  {
    std::lock_guard l(m_);
    // serve() leaves its loop on this flag and clears it when the next connection opens.
    drop_ = true;
  }
  notify();
}

// Each getter takes m_ and returns a copy of its field.
#define KB2_GETTER(type, name, expr)                                                               \
  type Kb2Device::name() const {                                                                   \
    std::lock_guard l(m_);                                                                         \
    return expr;                                                                                   \
  }
KB2_GETTER(std::vector<uint32_t>, set_pointers, set_pointers_)
KB2_GETTER(int, get_info_count, get_info_)
KB2_GETTER(int, ayt_count, ayt_)
KB2_GETTER(int, connections, connections_)
KB2_GETTER(int, connected, connected_)
KB2_GETTER(int, authorised_count, authorised_)
KB2_GETTER(int, rejected_count, rejected_)
KB2_GETTER(uint64_t, bytes_sent, sent_)
KB2_GETTER(std::vector<uint8_t>, received, received_)
KB2_GETTER(uint32_t, read_pointer, send_ptr_)
KB2_GETTER(uint32_t, confirmed_pointer, confirmed_ptr_)
KB2_GETTER(uint32_t, write_pointer, write_ptr_)
#undef KB2_GETTER

bool Kb2Device::wait(const std::function<bool(const Kb2Device &)> &pred,
                     std::chrono::milliseconds timeout) const {
  // The predicate runs with m_ released, since the getters it calls take m_ themselves. Between
  // checks it waits on cv_ for at most 5 ms, and it returns false once the timeout passes with the
  // predicate still false.
  const auto until = clock::now() + timeout;
  while (!pred(*this)) {
    if (clock::now() >= until)
      return false;
    std::unique_lock l(m_);
    cv_.wait_for(l, std::chrono::milliseconds(5));
  }
  return true;
}

void Kb2Device::run() {
  // Each pass checks stopping_ and then gets one socket. A listening device waits up to a second
  // for a connection or a wake-up; a connecting device tries once and pauses after a failure.
  for (;;) {
    {
      std::lock_guard l(m_);
      if (stopping_)
        return;
    }
    int fd = -1;
    if (cfg_.role == Kb2Config::Role::listen) {
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      // A wake-up with no pending connection goes round the loop again, so stopping_ is checked
      // anew.
      if (::poll(p, 2, 1000) <= 0 || !(p[0].revents & POLLIN))
        continue;
      fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    } else {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(cfg_.port));
      ::inet_pton(AF_INET, cfg_.host.c_str(), &a.sin_addr);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        fd = -1;
        pauseBeforeReconnect();
      }
    }
    if (fd < 0)
      continue;
    serve(fd);
    ::close(fd);
    // After a connection ends, a connecting device pauses before dialling again, while a listening
    // one goes straight back to accept.
    if (cfg_.role == Kb2Config::Role::connect)
      pauseBeforeReconnect();
  }
}

// The whole reconnect delay, cut short only by stop(): a wake-up left over
// from serving (a drop, appended data) must not turn it into none.
void Kb2Device::pauseBeforeReconnect() {
  const auto until = clock::now() + std::chrono::milliseconds(cfg_.reconnect_delay_ms);
  for (;;) {
    {
      std::lock_guard l(m_);
      if (stopping_)
        return;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
    if (left <= 0)
      return;
    pollfd p{wake_fd_, POLLIN, 0};
    // A wake-up is consumed and the wait resumes for the time that is left. Only stopping_ ends it
    // early.
    if (::poll(&p, 1, int(left)) > 0) {
      uint64_t v;
      [[maybe_unused]] auto r = ::read(wake_fd_, &v, sizeof v);
    }
  }
}

// Unframed bytes are copied as they are. Framed bytes have each IAC doubled, as telnet requires
// for data, so {1, 255, 2} is queued as {1, 255, 255, 2}. Control sequences such as NOP are queued
// unframed so their IAC stays single.
void Kb2Device::queue(Connection &c, const uint8_t *p, size_t n, bool frame) {
  if (!frame) {
    c.out.insert(c.out.end(), p, p + n);
    return;
  }
  // Runs up to and including each IAC, which is then sent once more.
  const uint8_t *end = p + n;
  while (p < end) {
    const auto *iac = static_cast<const uint8_t *>(std::memchr(p, IAC, size_t(end - p)));
    const uint8_t *stop = iac != nullptr ? iac + 1 : end;
    c.out.insert(c.out.end(), p, stop);
    if (iac != nullptr)
      c.out.push_back(IAC);
    p = stop;
  }
}

void Kb2Device::serve(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  Connection c;
  c.fd = fd;
  // Without TEA the connection is authorised from the start. The first demo line is due at once.
  c.authorised = cfg_.tea == Kb2Config::Tea::none;
  const auto start = clock::now();
  c.next_nop = start + std::chrono::milliseconds(cfg_.nop_interval_ms);
  c.next_demo = start;
  {
    std::lock_guard l(m_);
    ++connections_;
    connected_ = 1;
    if (cfg_.log)
      cfg_.log("connection " + std::to_string(connections_) + " open");
    // Resets what the previous connection left: a drop, REPBUF replay, leftover injected bytes,
    // and the send pointer, which goes back to the last confirmed one.
    drop_ = false;
    replay_ = false;
    inject_.clear();
    send_ptr_ = confirmed_ptr_; // unconfirmed data is sent again
  }
  cv_.notify_all();
  queue(c, cfg_.greeting.data(), cfg_.greeting.size(), false);
  if (cfg_.tea == Kb2Config::Tea::challenge) {
    char text[13];
    qv_tea_make_challenge(c.challenge, text);
    if (cfg_.bad_check_byte)
      breakCheckByte(text);
    // split_token_at is clamped to 0..12. A nonzero value sends that many token characters now and
    // the rest about 50 ms later; 5 sends five now and seven later, and 0 sends all 12 at once.
    const size_t split = size_t(std::clamp(cfg_.split_token_at, 0, 12));
    queue(c, reinterpret_cast<const uint8_t *>(text), split > 0 ? split : 12, false);
    if (split > 0) {
      c.deferred.assign(text + split, text + 12);
      c.deferred_due = clock::now() + std::chrono::milliseconds(50);
    }
  }

  uint8_t buf[4096];
  while (!c.close) {
    {
      std::lock_guard l(m_);
      if (stopping_ || drop_)
        break;
    }
    if (c.out_pos == c.out.size()) {
      c.out.clear();
      c.out_pos = 0;
      refill(c);
    }
    const auto now = clock::now();
    // The deferred tail goes out only once the output buffer is empty, so it arrives as a separate
    // write after everything queued before it.
    if (!c.deferred.empty() && now >= c.deferred_due && c.out.empty()) {
      queue(c, c.deferred.data(), c.deferred.size(), false);
      c.deferred.clear();
    }
    if (cfg_.nop_interval_ms > 0 && framed(cfg_) && now >= c.next_nop) {
      const uint8_t nop[2] = {IAC, NOP};
      queue(c, nop, 2, false);
      c.next_nop = now + std::chrono::milliseconds(cfg_.nop_interval_ms);
    }
    if (cfg_.demo && cfg_.mode == Kb2Config::Mode::raw && now >= c.next_demo) {
      const std::string line = demoRecord();
      // Demo lines go through append_serial, so refill() sends them only when no raw data file is
      // still being sent.
      append_serial(std::vector<uint8_t>(line.begin(), line.end()));
      c.next_demo = now + std::chrono::milliseconds(cfg_.demo_interval_ms);
    }
    // Polls every 200 ms by default, every 10 ms while a deferred tail waits out its 50 ms, and
    // every 5 ms while the rate allowance is used up.
    int timeout = 200;
    if (!c.deferred.empty())
      timeout = 10;
    // Bytes the rate allows now (paced from the connection's start).
    uint64_t allowed = UINT64_MAX;
    if (cfg_.bytes_per_second > 0) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
      // The allowance is the byte rate times the elapsed milliseconds over 1000, plus a 1024-byte
      // head start, less what was already sent. At 1000 bytes per second after 500 ms, due is
      // 1524, so with 1500 sent, 24 more may go.
      const uint64_t due = cfg_.bytes_per_second * uint64_t(ms) / 1000 + 1024;
      allowed = due > c.sent ? due - c.sent : 0;
      if (allowed == 0)
        timeout = 5;
    }
    // POLLOUT is requested only when there is something to send and the rate allows it; otherwise
    // a writable socket would end every poll at once.
    const bool sending = c.out_pos < c.out.size() && allowed > 0;
    pollfd p[2] = {{fd, short(POLLIN | (sending ? POLLOUT : 0)), 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(p, 2, timeout) < 0 && errno != EINTR)
      break;
    if (p[1].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] auto r = ::read(wake_fd_, &v, sizeof v);
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero from recv means the peer closed. EAGAIN and EINTR only mean there is nothing to read
      // right now.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        break;
      if (n > 0)
        handleInput(c, buf, size_t(n));
    }
    if ((p[0].revents & POLLOUT) && sending) {
      size_t len = size_t(std::min<uint64_t>(c.out.size() - c.out_pos, allowed));
      // close_after_sent caps each write at what is left to reach it: with 100 and 90 already
      // sent, at most 10 bytes go. The loop ends once the limit is reached.
      if (cfg_.close_after_sent > 0)
        len = size_t(std::min<uint64_t>(len, cfg_.close_after_sent - c.sent));
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
      const ssize_t n = ::send(fd, c.out.data() + c.out_pos, len, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR)
        break;
      if (n > 0) {
        c.out_pos += size_t(n);
        c.sent += uint64_t(n);
        std::lock_guard l(m_);
        sent_ += uint64_t(n);
      }
      if (cfg_.close_after_sent > 0 && c.sent >= cfg_.close_after_sent)
        break;
    }
  }
  {
    std::lock_guard l(m_);
    // connected_ drops to 0 under m_, and waiters are woken so they can see the close.
    connected_ = 0;
  }
  cv_.notify_all();
  if (cfg_.log)
    cfg_.log("connection closed");
}

void Kb2Device::refill(Connection &c) {
  std::lock_guard l(m_);
  // Injected bytes replace the emptied buffer and take priority over everything else, even before
  // the peer is authorised.
  if (!inject_.empty()) {
    c.out.swap(inject_);
    inject_.clear();
    return;
  }
  if (!c.authorised)
    return;
  if (cfg_.mode == Kb2Config::Mode::raw) {
    // A raw data file is queued in chunks of up to kRefill per call. It starts over at its end
    // with --repeat and stops at raw_total: 10 bytes with repeat and raw_total 25 queue 10, 10 and
    // then 5, and set raw_done.
    if (!c.raw_done && !cfg_.raw_data.empty()) {
      const auto &d = cfg_.raw_data;
      while (c.out.size() < kRefill && !c.raw_done) {
        size_t take = std::min(d.size() - c.raw_pos, kRefill);
        if (cfg_.raw_total > 0)
          take = size_t(std::min<uint64_t>(take, cfg_.raw_total - c.raw_sent));
        queue(c, d.data() + c.raw_pos, take, cfg_.telnet);
        c.raw_pos += take;
        c.raw_sent += take;
        if (c.raw_pos == d.size()) {
          c.raw_pos = 0;
          c.raw_done = !cfg_.raw_repeat;
        }
        if (cfg_.raw_total > 0 && c.raw_sent >= cfg_.raw_total)
          c.raw_done = true;
      }
      return;
    }
    // Without a data file, or once it is done, everything from append_serial is drained at once.
    if (!serial_.empty()) {
      queue(c, serial_.data(), serial_.size(), cfg_.telnet);
      serial_.clear();
    }
    return;
  }
  // REPBUF replay from the send pointer towards the write pointer.
  if (!replay_ || (cfg_.pages_per_pointer > 0 && pages_left_ <= 0))
    return;
  // REPBUF sends nothing until a SET-POINTER has set replay_. With pages_per_pointer set, it sends
  // only while pages remain.
  const uint32_t page = uint32_t(1) << std::clamp(cfg_.page_exp, 0, 30);
  // avail is the distance from the send pointer to the write pointer, capped at kRefill and, when
  // paging, at the end of the current page. With page 0x1000, send 0x0F00, write 0x2000 and one
  // page per pointer, 0x100 bytes go and the send pointer lands on 0x1000.
  uint32_t avail = (write_ptr_ - send_ptr_) & ring_mask_;
  avail = std::min<uint32_t>(avail, kRefill);
  const uint32_t toPageEnd = page - (send_ptr_ & (page - 1));
  if (cfg_.pages_per_pointer > 0)
    avail = std::min(avail, toPageEnd);
  // Each run stops at the ring's end, so a span across the wrap is sent as two runs, the second
  // starting at index 0.
  while (avail > 0) {
    const uint32_t run = std::min(avail, ring_mask_ + 1 - send_ptr_);
    queue(c, ring_.data() + send_ptr_, run, true);
    send_ptr_ = (send_ptr_ + run) & ring_mask_;
    avail -= run;
  }
  // The page budget drops only when the send pointer lands on a page boundary, so a partial page
  // does not count. At zero the device waits for the next SET-POINTER.
  if (cfg_.pages_per_pointer > 0 && (send_ptr_ & (page - 1)) == 0)
    --pages_left_;
}

void Kb2Device::handleInput(Connection &c, const uint8_t *p, size_t n) {
  {
    std::lock_guard l(m_);
    // Every received byte is recorded before parsing, telnet commands included.
    received_.insert(received_.end(), p, p + n);
  }
  cv_.notify_all();
  for (size_t i = 0; i < n && !c.close; ++i) {
    const uint8_t b = p[i];
    switch (c.in) {
    case Connection::In::data:
      if (b == IAC) {
        c.in = Connection::In::iac;
        break;
      }
      // While TEA is on and the peer is not yet authorised, data bytes gather in the token. After
      // authorisation, other data bytes are ignored.
      if (!c.authorised && cfg_.tea != Kb2Config::Tea::none) {
        c.token.push_back(char(b));
        if (c.token.size() < 12)
          break;
        const qv_tea_key key = qv_tea_key_from_text(cfg_.tea_key.c_str());
        if (cfg_.tea == Kb2Config::Tea::challenge) {
          // In the challenge role, qv_tea_answer checks the peer's token against the stored
          // challenge and returns 0 on acceptance. A rejection ends the connection, and so does
          // close_after_auth.
          const bool ok =
              qv_tea_answer(c.token.c_str(), reinterpret_cast<char *>(c.challenge), &key, 1) == 0;
          if (cfg_.log)
            cfg_.log(ok ? "TEA answer accepted" : "TEA answer rejected");
          std::lock_guard l(m_);
          ++(ok ? authorised_ : rejected_);
          c.authorised = ok;
          c.close = !ok || cfg_.close_after_auth;
        } else {
          char answer[13];
          // In the answer role, the peer's challenge is turned into a 12-character answer that is
          // sent back unframed. A token it refuses ends the connection.
          if (qv_tea_answer(c.token.c_str(), answer, &key, 0) != 0) {
            std::lock_guard l(m_);
            ++rejected_;
            c.close = true;
            break;
          }
          if (cfg_.bad_check_byte)
            breakCheckByte(answer);
          queue(c, reinterpret_cast<const uint8_t *>(answer), 12, false);
          std::lock_guard l(m_);
          ++authorised_;
          c.authorised = true;
        }
        c.token.clear();
      }
      break;
    case Connection::In::iac:
      // After IAC, SB starts a subnegotiation and WILL to DONT skip one option byte. AYT is
      // counted and answered with the banner, which sends nothing when empty. Any other byte,
      // including a second IAC, is dropped.
      c.in = Connection::In::data;
      if (b == SB) {
        c.in = Connection::In::sb;
        c.sb.clear();
      } else if (b >= WILL && b <= DONT) {
        c.in = Connection::In::option;
      } else if (b == AYT) {
        {
          std::lock_guard l(m_);
          ++ayt_;
        }
        if (cfg_.log)
          cfg_.log("AYT");
        queue(c, reinterpret_cast<const uint8_t *>(cfg_.banner.data()), cfg_.banner.size(), false);
      }
      break;
    case Connection::In::option:
      c.in = Connection::In::data;
      break;
    case Connection::In::sb:
      // Inside a subnegotiation the payload is capped at 64 bytes, and later bytes are dropped
      // until it ends.
      if (b == IAC)
        c.in = Connection::In::sb_iac;
      else if (c.sb.size() < 64)
        c.sb.push_back(b);
      break;
    case Connection::In::sb_iac:
      // A doubled IAC is a literal 255 byte. IAC SE ends the subnegotiation, and any other byte
      // after IAC ends it without a command.
      if (b == IAC) {
        c.in = Connection::In::sb;
        if (c.sb.size() < 64)
          c.sb.push_back(IAC);
      } else {
        c.in = Connection::In::data;
        // Only a payload of at least two bytes starting with 44 is dispatched, with the second
        // byte as the command and the rest as its arguments.
        if (b == SE && c.sb.size() >= 2 && c.sb[0] == 44)
          handleCommand(c, c.sb[1], std::vector<uint8_t>(c.sb.begin() + 2, c.sb.end()));
      }
      break;
    }
  }
  cv_.notify_all();
}

void Kb2Device::handleCommand(Connection &c, uint8_t cmd, const std::vector<uint8_t> &args) {
  if (cmd == 61 && args.size() == 4) { // SET-POINTER
    // The four argument bytes form a big-endian value: 00 01 00 10 gives 65552, which a 16-bit
    // ring mask turns into 16.
    const uint32_t ptr =
        (uint32_t(args[0]) << 24) | (uint32_t(args[1]) << 16) | (uint32_t(args[2]) << 8) | args[3];
    if (cfg_.log)
      cfg_.log("SET-POINTER " + std::to_string(ptr));
    std::lock_guard l(m_);
    // Every SET-POINTER is recorded, but it moves the pointers only in REPBUF mode on an
    // authorised connection. There it confirms the pointer, starts replay and renews the page
    // budget.
    set_pointers_.push_back(ptr);
    if (cfg_.mode == Kb2Config::Mode::repbuf && c.authorised) {
      send_ptr_ = confirmed_ptr_ = ptr & ring_mask_;
      replay_ = true;
      pages_left_ = cfg_.pages_per_pointer;
    }
    return;
  }
  if (cmd != 60 || cfg_.mode != Kb2Config::Mode::repbuf || !c.authorised) // GET-INFO
    return;
  if (cfg_.log)
    cfg_.log("GET-INFO");
  uint8_t payload[14];
  {
    std::lock_guard l(m_);
    ++get_info_;
    // The payload is the send, write and third pointers as big-endian 32-bit words, followed by
    // the ring and page exponents.
    const uint32_t words[3] = {send_ptr_, write_ptr_, cfg_.third_ptr};
    for (int w = 0; w < 3; ++w)
      for (int i = 0; i < 4; ++i)
        payload[w * 4 + i] = uint8_t(words[w] >> (24 - 8 * i));
    payload[12] = uint8_t(cfg_.ring_exp);
    payload[13] = uint8_t(cfg_.page_exp);
  }
  std::vector<uint8_t> info{IAC, SB, 44, 160};
  // IAC bytes inside the payload are doubled before the closing IAC SE.
  for (uint8_t b : payload) {
    info.push_back(b);
    if (b == IAC)
      info.push_back(IAC);
  }
  info.push_back(IAC);
  info.push_back(SE);
  // With split_info_at between 1 and the reply's size minus one, that many bytes go now and the
  // rest after about 50 ms. Otherwise the reply goes whole.
  const size_t split = size_t(std::max(0, cfg_.split_info_at));
  if (split > 0 && split < info.size()) {
    queue(c, info.data(), split, false);
    c.deferred.assign(info.begin() + long(split), info.end());
    c.deferred_due = clock::now() + std::chrono::milliseconds(50);
  } else {
    queue(c, info.data(), info.size(), false);
  }
}

} // namespace sim
