/*
 * Tests NVT handles in server mode over loopback, with Peer playing a device that connects to the
 * PC. Each test opens a listening handle through listen(), which waits for on_listen, and finds
 * the bound port with listeningPort because it asked for port 0. The cases are: a second server on
 * the same host and port is refused with 15; single-client mode serves the device on the listening
 * handle; one handle is spawned per device up to max_clients; the TEA challenge; listen failure;
 * and where client_close is not allowed.
 */
#include "devlib/core/tea.h"
#include "devlib/nvt/nvt.h"
#include "devlib/nvt/nvt_test_recorder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using nvttest::lastCode;
using nvttest::Recorder;
using testsupport::waitUntil;

namespace {

// A device that connects to the PC: a plain socket on loopback.
class Peer {
public:
  // connect blocks in the constructor, and ok() is false when it is refused. The destructor closes
  // the socket whether or not connect worked.
  explicit Peer(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  }
  ~Peer() { ::close(fd_); }
  bool ok() const { return ok_; }
  // MSG_NOSIGNAL turns a send to a closed connection into an error rather than a SIGPIPE that
  // would end the test.
  void send(const std::vector<uint8_t> &b) {
    ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
  }
  // Reads until `n` bytes have come or the peer closed (bounded).
  std::vector<uint8_t> read(size_t n, bool *closed = nullptr) {
    std::vector<uint8_t> out;
    // Each poll waits at most 10 ms and waitUntil bounds the total time. A recv of 0 or an error
    // counts as closed. On timeout the result may be shorter than n.
    waitUntil([&] {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0)
        return false;
      uint8_t buf[4096];
      const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) {
        if (closed != nullptr)
          *closed = true;
        return true;
      }
      out.insert(out.end(), buf, buf + r);
      return out.size() >= n;
    });
    return out;
  }

private:
  int fd_;
  bool ok_ = false;
};

int listeningPort(int h) {
  int port = 0;
  char host[QVNVT_HOST_MAX];
  EXPECT_EQ(qvnvt_get_ip_port(h, host, &port), 0);
  return port;
}

class NvtServer : public nvttest::NvtFamily {
protected:
  Recorder rec;

  // Takes the settings by value and forces server mode. It waits for rec.listening to equal
  // exactly 1, so a fixture's rec can serve only one listen() call.
  int listen(qvnvt_settings s, int port = 0) {
    s.server = 1;
    const int h = qvnvt_open("127.0.0.1", port, &s, &rec);
    EXPECT_GT(h, 0);
    EXPECT_TRUE(waitUntil([&] { return rec.with([&] { return rec.listening; }) == 1; }));
    return h;
  }
};

} // namespace

TEST_F(NvtServer, SecondServerOnTheSameHostAndPortIsRefusedWith15) {
  auto s = Recorder::settings();
  s.server = 1;
  s.single_client = 1;
  const int h = listen(s);
  const int port = listeningPort(h);
  // A port taken by port 0 counts once it is known.
  Recorder other;
  // A port bound through port 0 is refused once it is known. The reason is read from handle 0
  // because no handle was made.
  EXPECT_EQ(qvnvt_open("127.0.0.1", port, &s, &other), -1);
  EXPECT_EQ(lastCode(0), 15);
  EXPECT_EQ(qvnvt_close(h), 0);

  Recorder first, second;
  const int a = qvnvt_open("127.0.0.1", port, &s, &first);
  ASSERT_GT(a, 0);
  // The refusal comes at open, before the first handle has even reported listening.
  EXPECT_EQ(qvnvt_open("127.0.0.1", port, &s, &second), -1);
  EXPECT_EQ(lastCode(0), 15);
  EXPECT_TRUE(waitUntil([&] { return first.with([&] { return first.listening; }) == 1; }));
  EXPECT_EQ(qvnvt_close(a), 0);
  // Once the first is closed the port may be used again.
  const int b = qvnvt_open("127.0.0.1", port, &s, &second);
  EXPECT_GT(b, 0);
  EXPECT_TRUE(waitUntil([&] { return second.with([&] { return second.listening; }) == 1; }));
}

TEST_F(NvtServer, SingleClientServesTheDeviceOnTheListeningHandle) {
  auto s = Recorder::settings();
  s.single_client = 1;
  const int h = listen(s);
  const uint8_t b = 7;
  EXPECT_EQ(qvnvt_write_tx(h, &b, 1), -1); // no device yet
  // Writing before a device has connected fails with code 40.
  EXPECT_EQ(lastCode(h), 40);

  {
    Peer dev(listeningPort(h));
    ASSERT_TRUE(dev.ok());
    // Here open_finish returns 0 once a device has connected to the listening handle.
    EXPECT_TRUE(waitUntil([&] { return qvnvt_open_finish(h) == 0; }));
    EXPECT_TRUE(
        waitUntil([&] { return rec.with([&] { return rec.clients; }) == std::vector<int>{h}; }));
    dev.send({'h', 'i', 255, 255});
    // Four bytes are sent but 3 are expected, because the doubled 255 is one data byte.
    EXPECT_TRUE(waitUntil([&] { return rec.rxSize() == 3; }));
    ASSERT_EQ(qvnvt_write_tx(h, &b, 1), 0);
    EXPECT_EQ(dev.read(1), std::vector<uint8_t>{7});

    // client_close drops only the device. The handle keeps listening, which the next block relies
    // on.
    ASSERT_EQ(qvnvt_client_close(h), 0);
    bool closed = false;
    dev.read(1, &closed);
    EXPECT_TRUE(closed);
  }
  // The next device is taken; one that leaves is reported and the server goes on.
  {
    Peer dev(listeningPort(h));
    EXPECT_TRUE(waitUntil([&] { return rec.with([&] { return rec.clients.size(); }) == 2; }));
  }
  // The scoped Peer closed its socket on leaving the block, and that departure is reported through
  // on_lost with 34.
  EXPECT_TRUE(
      waitUntil([&] { return rec.with([&] { return rec.lost; }) == std::vector<int>{34}; }));
  Peer third(listeningPort(h));
  EXPECT_TRUE(waitUntil([&] { return rec.with([&] { return rec.clients.size(); }) == 3; }));
  EXPECT_EQ(qvnvt_close(h), 0);
}

TEST_F(NvtServer, SpawnsOneHandlePerDeviceUpToMaxClients) {
  auto s = Recorder::settings();
  s.max_clients = 2;
  const int h = listen(s);
  const int port = listeningPort(h);
  // With max_clients 2, each device gets its own new handle, distinct from the listening one and
  // from each other.
  Peer d1(port), d2(port);
  EXPECT_TRUE(waitUntil([&] { return rec.with([&] { return rec.clients.size(); }) == 2; }));
  const auto handles = rec.with([&] { return rec.clients; });
  EXPECT_NE(handles[0], h);
  EXPECT_NE(handles[1], h);
  EXPECT_NE(handles[0], handles[1]);
  const uint8_t b = 0x55;
  ASSERT_EQ(qvnvt_write_tx(handles[1], &b, 1), 0);
  EXPECT_EQ(d2.read(1), std::vector<uint8_t>{0x55});
  // Two spawned: the listening socket is gone.
  EXPECT_TRUE(waitUntil([&] { return !Peer(port).ok(); }));
  EXPECT_EQ(qvnvt_close(handles[0]), 0);
  EXPECT_EQ(qvnvt_close(h), 0); // the other device handle is closed by uninit
}

TEST_F(NvtServer, TeaChallengeOfTheDevice) {
  auto s = Recorder::settings();
  s.single_client = 1;
  s.tea = 1;
  const qv_tea_key key = qv_tea_key_from_text(QV_TEA_DEFAULT_KEY);
  const uint32_t words[4] = {key.k0, key.k1, key.k2, key.k3};
  std::memcpy(s.tea_words, words, sizeof words);
  const int h = listen(s);
  {
    Peer dev(listeningPort(h));
    // The device first reads the token of QV_TEA_TOKEN_LEN bytes. qv_tea_answer writes 12 answer
    // characters and a terminator into `answer`.
    const auto token = dev.read(QV_TEA_TOKEN_LEN);
    ASSERT_EQ(token.size(), size_t(QV_TEA_TOKEN_LEN));
    const std::string text(token.begin(), token.end());
    char answer[13];
    ASSERT_EQ(qv_tea_answer(text.c_str(), answer, &key, 0), 0);
    // The answer split over two sends, data right behind it.
    dev.send(std::vector<uint8_t>(answer, answer + 5));
    // answer + 5 up to answer + 12 gives the other 7 of the 12 characters. The 'd' in the same
    // send must reach on_rx, not the answer.
    std::vector<uint8_t> rest(answer + 5, answer + 12);
    rest.push_back('d');
    dev.send(rest);
    EXPECT_TRUE(waitUntil([&] { return rec.with([&] { return rec.teaOk; }) == 1; }));
    EXPECT_TRUE(
        waitUntil([&] { return rec.with([&] { return rec.rx; }) == std::vector<uint8_t>{'d'}; }));
  }
  {
    Peer dev(listeningPort(h));
    ASSERT_EQ(dev.read(QV_TEA_TOKEN_LEN).size(), size_t(QV_TEA_TOKEN_LEN));
    dev.send(std::vector<uint8_t>(12, 'A')); // sums to 0 (all zero bytes) but is not the answer
    EXPECT_TRUE(
        waitUntil([&] { return rec.with([&] { return rec.teaFailed; }) == std::vector<int>{79}; }));
    bool closed = false;
    dev.read(1, &closed);
    EXPECT_TRUE(closed);
  }
}

TEST_F(NvtServer, ListenFailureIsReported) {
  auto s = Recorder::settings();
  s.server = 1;
  // A documentation address no interface has: the bind fails without any
  // name lookup leaving the machine.
  const int h = qvnvt_open("192.0.2.1", 0, &s, &rec);
  // open itself succeeds. The failure comes later through on_listen_failed, and not through
  // on_lost.
  ASSERT_GT(h, 0);
  EXPECT_TRUE(waitUntil([&] { return !rec.with([&] { return rec.listenFailed.empty(); }); }));
  EXPECT_TRUE(rec.with([&] { return rec.lost.empty(); }));
  EXPECT_EQ(qvnvt_client_close(h), -1); // the handle has ended
}

TEST_F(NvtServer, ClientCloseOnAClientHandleIsNotValid) {
  auto s = Recorder::settings();
  s.server = 1;
  const int h = listen(s); // spawning server
  // client_close is refused on a spawning server handle, with code 2.
  EXPECT_EQ(qvnvt_client_close(h), -1);
  EXPECT_EQ(lastCode(h), 2);
}
