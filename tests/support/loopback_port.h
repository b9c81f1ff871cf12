#pragma once
// Tests only (header only): loopback ports for the "device is not there" and
// "is anyone listening" cases of socket tests. Plain sockets, no Qt; any
// thread may call these.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {

// A loopback port on which nobody listens: taken from the system, then freed.
// 0 (never connectable) if the system gave none.
inline int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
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
