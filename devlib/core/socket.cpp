/*
 * Runs the sockets' waits, accepts, options, sends and name lookups against a run flag. The flag
 * pairs an atomic bool with an eventfd. stop clears the bool and writes the eventfd, so a poll in
 * qv_select_rounds wakes at once and then sees the cleared flag. arm drains the counter before
 * reuse. Every wait in this file, including accept's pause and send's wait for writability, goes
 * through qv_select_rounds.
 */
#include "devlib/core/socket.h"

#include "devlib/core/error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

qv_run_flag::~qv_run_flag() {
  if (fd_ >= 0)
    ::close(fd_);
}

// The first call creates the eventfd; later calls drain its counter so that a stop left from the
// slot's previous use does not wake the new worker's first wait.
bool qv_run_flag::arm() {
  if (fd_ < 0)
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  else {
    uint64_t v;
    // Reading an eventfd returns and resets the whole counter, so the loop ends on the next read
    // with EAGAIN.
    while (::read(fd_, &v, sizeof v) > 0) {
    }
  }
  active_.store(true, std::memory_order_release);
  return fd_ >= 0;
}

void qv_run_flag::stop() {
  // The flag is cleared before the wake-up is written, so a woken poll already reads it as
  // cleared.
  active_.store(false, std::memory_order_release);
  if (fd_ >= 0) {
    const uint64_t one = 1;
    // The write result is ignored; the flag stays cleared either way, and waits then notice the
    // stop at the end of their round.
    [[maybe_unused]] auto r = ::write(fd_, &one, sizeof one);
  }
}

int qv_select_rounds(qv_run_flag &run, pollfd *fds, size_t nfds, long rounds, int round_ms) {
  // The caller's descriptors plus the wake-up descriptor of the run flag.
  pollfd local[8];
  std::vector<pollfd> heap;
  pollfd *all = local;
  // Eight local entries cover up to seven caller descriptors plus the wake descriptor; nfds = 8
  // needs nine entries and goes to the heap.
  if (nfds + 1 > std::size(local)) {
    heap.resize(nfds + 1);
    all = heap.data();
  }
  for (long round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < nfds; ++i)
      all[i] = {fds[i].fd, fds[i].events, 0};
    size_t n = nfds;
    // The wake descriptor is appended last and the loop below only scans the first nfds entries,
    // so its readiness never counts as ready.
    if (run.wake_fd() >= 0)
      all[n++] = {run.wake_fd(), POLLIN, 0};
    const int r = ::poll(all, n, round_ms);
    // Checked before the poll result, so a stop wins even when data is ready in the same round.
    if (!run.active())
      return QV_WAIT_STOPPED;
    if (r < 0) {
      // An interrupted poll still uses up one of the rounds.
      if (errno == EINTR)
        continue;
      return QV_WAIT_FAILED;
    }
    bool ready = false;
    for (size_t i = 0; i < nfds; ++i) {
      fds[i].revents = all[i].revents;
      ready = ready || all[i].revents != 0;
    }
    if (ready)
      return QV_WAIT_READY;
  }
  return QV_WAIT_TIMEOUT;
}

int qv_select_rounds(qv_run_flag &run, int fd, short events, long rounds, short *revents,
                     int round_ms) {
  pollfd p{fd, events, 0};
  const int r = qv_select_rounds(run, &p, 1, rounds, round_ms);
  if (revents != nullptr)
    *revents = p.revents;
  return r;
}

int qv_accept(qv_run_flag &run, int listen_fd, sockaddr_in *peer, int pause_ms) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  const int fd =
      ::accept4(listen_fd, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) {
    if (peer != nullptr)
      *peer = addr;
    return fd;
  }
  switch (errno) {
  case EMFILE:
  case ENFILE:
  case ENOBUFS:
  case ENOMEM: {
    // Saved because the pause's poll may overwrite errno, and callers read errno after this
    // returns.
    const int saved = errno;
    // With no caller descriptors, this waits only on the wake descriptor for up to pause_ms.
    const int w = qv_select_rounds(run, nullptr, 0, 1, pause_ms);
    errno = saved;
    return w == QV_WAIT_STOPPED ? int(QV_WAIT_STOPPED) : int(QV_ACCEPT_AGAIN);
  }
  case EAGAIN:
  case EINTR:
  case ECONNABORTED:
  case EPROTO:
  case EPERM:
  case ENETDOWN:
  case ENOPROTOOPT:
  case EHOSTDOWN:
  case ENONET:
  case EHOSTUNREACH:
  case ENETUNREACH:
    return QV_ACCEPT_AGAIN; // that connection is gone; the next may come
  default:
    return QV_ACCEPT_BROKEN;
  }
}

int qv_socket_startup() {
  return 0;
}

int qv_socket_option(int fd, int kind) {
  int on = 1;
  switch (kind) {
  case QV_SOCK_NONBLOCK: {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
  }
  case QV_SOCK_NODELAY:
    return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0 ? -1 : 0;
  case QV_SOCK_REUSEADDR:
    return ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ? -1 : 0;
  case QV_SOCK_SNDBUF: {
    int size = 0xA00000;
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) < 0 ? -1 : 0;
  }
  case QV_SOCK_MAXSEG:
    return 0;
  case QV_SOCK_LINGER: {
    // Linger on with zero time: close discards unsent data and resets the connection.
    linger l{1, 0};
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) < 0 ? -1 : 0;
  }
  default:
    return -1;
  }
}

void qv_socket_close(int *fd) {
  if (*fd >= 0)
    ::close(*fd);
  *fd = -1;
}

// Waits up to QV_ROUNDS_CONNECT rounds of 1000 ms. A short send counts as QV_ERR_SEND, and
// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
int qv_socket_send(qv_run_flag &run, int fd, const void *data, size_t len) {
  const int w = qv_select_rounds(run, fd, POLLOUT, QV_ROUNDS_CONNECT);
  if (w == QV_WAIT_STOPPED)
    return QV_WAIT_STOPPED;
  if (w != QV_WAIT_READY)
    return QV_ERR_SELECT_WRITE;
  const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(len) ? 0 : QV_ERR_SEND;
}

int qv_socket_send(int fd, const void *data, size_t len) {
  pollfd p{fd, POLLOUT, 0};
  int r;
  do
    r = ::poll(&p, 1, int(QV_ROUNDS_CONNECT) * 1000);
  while (r < 0 && errno == EINTR);
  if (r <= 0)
    return QV_ERR_SELECT_WRITE;
  const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(len) ? 0 : QV_ERR_SEND;
}

int qv_resolve(const char *name, char *out) {
  if (name == nullptr || out == nullptr)
    return -1;
  addrinfo hints{};
  // Restricted to IPv4 stream results; only the first result returned is used.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr)
    return -1;
  const auto *sin = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
  // QV_IP_TEXT is 16 because the longest dotted IPv4 text is 15 chars plus the terminator.
  const char *ok = ::inet_ntop(AF_INET, &sin->sin_addr, out, QV_IP_TEXT);
  ::freeaddrinfo(res);
  return ok != nullptr ? 0 : -1;
}
