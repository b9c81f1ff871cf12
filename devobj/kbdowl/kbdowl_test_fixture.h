#pragma once
// Test fixture: Qt application, simulated KB2 devices that live until the end
// of the test, and helpers to point a TKbDowl at them.
#include "devobj/kbdowl/kb_dowl.h"
#include "devobj/kbdowl/kbdowl_test_recorder.h"
#include "sim/kb2/kb2_device.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class KbDowlTest : public testing::Test {
protected:
  void SetUp() override { testsupport::qtApp(); }
  void TearDown() override {
    devices_.clear();
    EXPECT_EQ(qvxapi::TKbDowl::Class().InstanceCount(), 0);
  }

  // A started simulator; it lives until the end of the test.
  sim::Kb2Device &device(sim::Kb2Config cfg) {
    devices_.push_back(std::make_unique<sim::Kb2Device>(std::move(cfg)));
    EXPECT_TRUE(devices_.back()->start());
    return *devices_.back();
  }

  // Client-role settings towards `dev`.
  static void aim(qvxapi::TKbDowl &kb, const sim::Kb2Device &dev, uint8_t mode, bool nvt) {
    kb.Address = "127.0.0.1";
    kb.Port = dev.port();
    kb.Mode = mode;
    kb.Nvt = nvt;
  }

  static bool waitFor(const std::function<bool()> &cond,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return testsupport::waitUntil(cond, timeout);
  }

  static std::vector<uint8_t> pattern(size_t n, unsigned seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
      v[i] = uint8_t((i * 31 + seed + (i >> 9)) & 0xFF);
    return v;
  }

  // The ring contents the simulator builds when none is given.
  static uint8_t ringByte(uint32_t i) { return uint8_t(i * 7 + (i >> 8)); }

private:
  std::vector<std::unique_ptr<sim::Kb2Device>> devices_;
};

// A TCP socket bound to a free port of 127.0.0.1, listening or not, kept open
// for the life of the object (to make a port that refuses, or one in use).
class BoundSocket {
public:
  explicit BoundSocket(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        (!listening || ::listen(fd_, 1) == 0) &&
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~BoundSocket() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  BoundSocket(const BoundSocket &) = delete;
  BoundSocket &operator=(const BoundSocket &) = delete;
  int port() const { return port_; }

private:
  int fd_ = -1;
  int port_ = 0;
};
