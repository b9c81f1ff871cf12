#pragma once
// Tests only (header only): loopback ports for the "device is not there" and
// "is anyone listening" cases of socket tests. Plain sockets, no Qt; any
// thread may call these.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace loopback {

namespace detail {

inline bool bindable(sockaddr_in &a) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  socklen_t len = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
  ::close(fd);
  return ok;
}

// The first port the system hands out to outgoing connections.
inline int ephemeralLow() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low ? low : 0;
}

} // namespace detail

// A loopback port on which nobody listens, for a test to listen on later.
// Taken below the range of outgoing connections' ports where there is one:
// a port from that range may meanwhile become the local end of a connection
// (long tests with many links saw it), and then nobody can listen on it.
// 0 (never connectable) if the system gave none.
inline int closedPort() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr int kFirst = 10000;
  const int low = detail::ephemeralLow();
  if (low > kFirst + 1000) {
    std::random_device seed;
    std::mt19937 rng(seed());
    std::uniform_int_distribution<int> pick(kFirst, low - 1);
    for (int tries = 0; tries < 100; ++tries) {
      a.sin_port = htons(uint16_t(pick(rng)));
      if (detail::bindable(a))
        return ntohs(a.sin_port);
    }
  }
  a.sin_port = 0;
  return detail::bindable(a) ? ntohs(a.sin_port) : 0;
}

// A blocking TCP connection to 127.0.0.1:port; the descriptor, which the
// caller closes, or -1 when nobody accepted it.
inline int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether something listens on 127.0.0.1:port (the probe connection is closed).
inline bool accepts(int port) {
  const int fd = connectTo(port);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

} // namespace loopback
