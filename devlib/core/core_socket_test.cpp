/*
 * Tests the socket helpers. These are qv_socket_option for each kind, qv_resolve for dotted and
 * named hosts, qv_select_rounds reporting timeout, readiness or stop through a qv_run_flag, and
 * qv_socket_send reporting QV_ERR_SEND. qv_accept is tested when descriptors run out, when
 * stopped, and when the listener is shut down. Descriptors are owned by the small Fd guard, and a
 * run flag must be armed before a wait.
 */
#include "devlib/core/socket.h"

#include "devlib/core/error.h"
#include "devlib/core/thread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// Closes its descriptor through qv_socket_close at scope end; qv_socket_close sets the field to
// -1, as the send test checks.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() { qv_socket_close(&fd); }
};
} // namespace

TEST(SocketOption, EachKindTakesEffect) {
  Fd s(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_GE(s.fd, 0);
  EXPECT_EQ(qv_socket_option(s.fd, QV_SOCK_NONBLOCK), 0);
  EXPECT_TRUE(::fcntl(s.fd, F_GETFL) & O_NONBLOCK);

  int v = 0;
  socklen_t len = sizeof v;
  EXPECT_EQ(qv_socket_option(s.fd, QV_SOCK_NODELAY), 0);
  ::getsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &v, &len);
  EXPECT_NE(v, 0);
  EXPECT_EQ(qv_socket_option(s.fd, QV_SOCK_REUSEADDR), 0);
  ::getsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &v, &len);
  EXPECT_NE(v, 0);
  // Only the return value is checked for the send buffer kind.
  EXPECT_EQ(qv_socket_option(s.fd, QV_SOCK_SNDBUF), 0);

  linger l{};
  len = sizeof l;
  EXPECT_EQ(qv_socket_option(s.fd, QV_SOCK_LINGER), 0);
  ::getsockopt(s.fd, SOL_SOCKET, SO_LINGER, &l, &len);
  // Linger is on with a zero timeout.
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 0);
}

TEST(SocketOption, MaxSegSucceedsWithoutChangingTheSocket) {
  Fd s(::socket(AF_INET, SOCK_STREAM, 0));
  int before = 0, after = 0;
  socklen_t len = sizeof before;
  ::getsockopt(s.fd, IPPROTO_TCP, TCP_MAXSEG, &before, &len);
  EXPECT_EQ(qv_socket_option(s.fd, QV_SOCK_MAXSEG), 0);
  ::getsockopt(s.fd, IPPROTO_TCP, TCP_MAXSEG, &after, &len);
  EXPECT_EQ(before, after);
  // MAXSEG succeeds even for descriptor -1, while kind 6 is rejected with -1.
  EXPECT_EQ(qv_socket_option(-1, QV_SOCK_MAXSEG), 0);
  EXPECT_EQ(qv_socket_option(s.fd, 6), -1);
}

TEST(Resolve, DottedAndNamedAddresses) {
  char out[QV_IP_TEXT];
  ASSERT_EQ(qv_resolve("127.0.0.1", out), 0);
  EXPECT_STREQ(out, "127.0.0.1");
  ASSERT_EQ(qv_resolve("localhost", out), 0);
  EXPECT_STREQ(out, "127.0.0.1");
  // An empty name fails to resolve.
  EXPECT_EQ(qv_resolve("", out), -1);
}

TEST(SelectRounds, ReadinessTimeoutAndStop) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Fd a(pair[0]), b(pair[1]);
  qv_run_flag run;
  ASSERT_TRUE(run.arm());

  short rev = 0;
  // Nothing has been written yet, so three rounds of 10 ms end in a timeout; rev receives the
  // returned events.
  EXPECT_EQ(qv_select_rounds(run, a.fd, POLLIN, 3, &rev, 10), QV_WAIT_TIMEOUT);
  ASSERT_EQ(::write(b.fd, "x", 1), 1);
  EXPECT_EQ(qv_select_rounds(run, a.fd, POLLIN, 3, &rev, 10), QV_WAIT_READY);
  EXPECT_TRUE(rev & POLLIN);

  // A stop from another thread ends a long wait at once, even with data ready.
  char c;
  ASSERT_EQ(::read(a.fd, &c, 1), 1);
  qv_thread stopper = qv_thread_start([&] {
    std::this_thread::sleep_for(50ms);
    run.stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // Rounds of 10 s: a stop that did not wake the wait would show only at the
  // round's end, far beyond the bound below and any scheduling delay.
  EXPECT_EQ(qv_select_rounds(run, a.fd, POLLIN, QV_ROUNDS_ACCEPT, &rev, 10000), QV_WAIT_STOPPED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  qv_thread_join(stopper);
  ASSERT_EQ(::write(b.fd, "y", 1), 1);
  // Once stopped, the flag wins even though byte "y" is waiting.
  EXPECT_EQ(qv_select_rounds(run, a.fd, POLLIN, 1, &rev, 10), QV_WAIT_STOPPED);

  run.arm(); // re-armed: the old wake-up is gone
  // The still unread "y" now reports ready.
  EXPECT_EQ(qv_select_rounds(run, a.fd, POLLIN, 1, &rev, 10), QV_WAIT_READY);
}

TEST(SocketSend, SendsOrReportsTheCode) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Fd a(pair[0]), b(pair[1]);
  qv_run_flag run;
  run.arm();
  EXPECT_EQ(qv_socket_send(run, a.fd, "hello", 5), 0);
  char buf[8];
  EXPECT_EQ(::read(b.fd, buf, sizeof buf), 5);
  qv_socket_close(&b.fd);
  EXPECT_EQ(b.fd, -1);
  EXPECT_EQ(qv_socket_send(run, a.fd, "hello", 5), QV_ERR_SEND); // peer gone, no SIGPIPE
}

namespace {

// Binds a nonblocking listener to loopback with port 0 and reads back the port the kernel chose
// into addr. Returns -1 when any step fails.
int Listener(sockaddr_in &addr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  addr = sockaddr_in{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    return -1;
  return fd;
}

// Out of descriptors for a moment: the process may open none above `limit`.
class DescriptorLimit {
public:
  // Lowers only the soft limit and saves the old pair for the destructor to restore; ok tells
  // whether the lower limit took effect.
  explicit DescriptorLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = limit;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

private:
  rlimit saved_{};
  bool ok_ = false;
};

} // namespace

// A listener short of descriptors pauses instead of spinning, keeps the
// connection queued and takes it once it can; a listener that no longer
// works says so.
TEST(Accept, ResourceShortagePausesAndBrokenListenerIsReported) {
  sockaddr_in addr{};
  Fd listener(Listener(addr));
  ASSERT_GE(listener.fd, 0);
  qv_run_flag run;
  ASSERT_TRUE(run.arm());
  // With nobody connecting yet, accept reports QV_ACCEPT_AGAIN.
  EXPECT_EQ(qv_accept(run, listener.fd, nullptr, 10), QV_ACCEPT_AGAIN); // nobody yet

  Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The connection completes into the listen queue before any accept.
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  {
    const int lowest = ::dup(0); // the next descriptor a call would get
    ::close(lowest);
    // A limit equal to the lowest free descriptor leaves no descriptor a new connection could
    // take.
    DescriptorLimit limit{rlim_t(lowest)};
    ASSERT_TRUE(limit.ok());
    const auto start = std::chrono::steady_clock::now();
    // The 300 ms value is the pause taken on shortage; the elapsed time checked below proves that
    // accept waited and did not return early.
    EXPECT_EQ(qv_accept(run, listener.fd, nullptr, 300), QV_ACCEPT_AGAIN);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  }
  sockaddr_in peer{};
  // With the limit restored, the queued connection is still there: accept returns it as
  // nonblocking and fills in the peer address.
  Fd taken(qv_accept(run, listener.fd, &peer, 10));
  ASSERT_GE(taken.fd, 0);
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_TRUE(::fcntl(taken.fd, F_GETFL) & O_NONBLOCK);

  // A stop ends the pause at once.
  Fd second(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(second.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  {
    const int lowest = ::dup(0);
    ::close(lowest);
    DescriptorLimit limit{rlim_t(lowest)};
    // The stop comes before the call, so the 60 s pause must end at once with QV_WAIT_STOPPED.
    run.stop();
    EXPECT_EQ(qv_accept(run, listener.fd, nullptr, 60000), QV_WAIT_STOPPED);
  }

  ASSERT_EQ(::shutdown(listener.fd, SHUT_RDWR), 0);
  // A shut-down listener is reported as QV_ACCEPT_BROKEN.
  EXPECT_EQ(qv_accept(run, listener.fd, nullptr, 10), QV_ACCEPT_BROKEN);
}
