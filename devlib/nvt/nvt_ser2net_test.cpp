// Interoperability with an independent RFC 2217 server: ser2net serving one
// end of a pseudo-terminal pair made by socat. The line settings go through
// the COM-PORT option and are read back, data passes both ways through the
// serial side.
#include "devlib/nvt/nvt.h"
#include "devlib/nvt/nvt_test_recorder.h"
#include "tests/support/loopback_port.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Passed to posix_spawn so the children inherit the test's environment, PATH included.
extern char **environ;

using nvttest::Recorder;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

// Returns the first executable named `name` found in the PATH entries, then in /usr/sbin and
// /sbin. It returns an empty string when there is none. The loop ends once start steps past the
// end after the last entry.
std::string findProgram(const std::string &name) {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find(':', start), path.size());
    const std::filesystem::path candidate = path.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

// A child process, ended (SIGTERM, then reaped) with the object.
class Child {
public:
  // Uses posix_spawn rather than posix_spawnp, so argv[0] must be a full path, as findProgram
  // returns. stdout and stderr go to /dev/null. If the spawn fails, pid_ stays -1 and running() is
  // false.
  explicit Child(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const auto &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // Polls waitpid without blocking for up to 5 s after SIGTERM. If the child has not been reaped
  // by then, it sends SIGKILL and waits for it.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      if (!waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 5s)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  bool running() const { return pid_ > 0; }

private:
  pid_t pid_ = -1;
};

class NvtSer2net : public nvttest::NvtFamily {
protected:
  void SetUp() override {
    socat_ = findProgram("socat");
    ser2net_ = findProgram("ser2net");
    // A skip returns from SetUp before the family is initialised, so TearDown checks the same
    // condition and does not uninitialise.
    if (socat_.empty() || ser2net_.empty())
      GTEST_SKIP() << "socat or ser2net is not installed";
    nvttest::NvtFamily::SetUp();
  }
  void TearDown() override {
    if (!socat_.empty() && !ser2net_.empty())
      nvttest::NvtFamily::TearDown();
  }
  std::string socat_, ser2net_;
};

} // namespace

TEST_F(NvtSer2net, LineSettingsAndDataThroughARealComPortServer) {
  testsupport::TempDir dir;
  const std::string device = dir.file("device"), peer = dir.file("peer");
  // socat links two raw pseudo-terminals into the temp dir. ser2net serves `device`, and the test
  // plays the serial far end on `peer`.
  Child ptys({socat_, "pty,raw,echo=0,link=" + device, "pty,raw,echo=0,link=" + peer});
  ASSERT_TRUE(ptys.running());
  // The links appear only after socat has started, so their existence is polled.
  ASSERT_TRUE(
      waitUntil([&] { return std::filesystem::exists(device) && std::filesystem::exists(peer); }));

  // ser2net cannot report a port it picked itself, so it gets a free one.
  const int port = loopback::closedPort();
  const std::string config = dir.file("ser2net.yaml");
  // The accepter offers telnet with RFC 2217 on the loopback port. The connector opens the device
  // at 9600n81, which the COM-PORT requests then change.
  std::ofstream(config) << "connection: &nvt\n"
                        << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port << "\n"
                        << "  connector: serialdev," << device << ",9600n81,local\n";
  Child server({ser2net_, "-n", "-u", "-c", config});
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(waitUntil([&] { return loopback::accepts(port); })) << "ser2net did not listen";

  Recorder rec;
  auto s = Recorder::settings();
  const int h = qvnvt_open("127.0.0.1", port, &s, &rec);
  ASSERT_GT(h, 0);
  // open_finish is polled until it returns 0, which marks the connection as done.
  ASSERT_TRUE(waitUntil([&] { return qvnvt_open_finish(h) == 0; }));

  const qvnvt_tty_settings want{19200, 7, 3, 1, 2}; // 7 bits, even parity, no flow, 2 stop
  ASSERT_EQ(qvnvt_set_tty_settings(h, &want), 0);
  // Each request is awaited for up to 5 s before the next is sent. The cache is then filled by a
  // separate get request, not by the set.
  ASSERT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_SET_TTY, 5), 0);
  ASSERT_EQ(qvnvt_get_tty_settings(h), 0);
  ASSERT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_GET_TTY, 5), 0);
  qvnvt_tty_cache c{};
  ASSERT_EQ(qvnvt_get_tty_settings_cache(h, &c), 0);
  EXPECT_EQ(c.baud.value, 19200);
  EXPECT_EQ(c.datasize.value, 7);
  EXPECT_EQ(c.parity.value, 3);
  EXPECT_EQ(c.control.value, 1);
  EXPECT_EQ(c.stopsize.value, 2);

  // The serial side really took them, as far as a pseudo-terminal keeps them
  // (the kernel holds a pty at 8 bits without parity).
  const int devFd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(devFd, 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(devFd, &t), 0);
  ::close(devFd);
  EXPECT_EQ(::cfgetospeed(&t), speed_t(B19200));
  // A set CSTOPB shows that the two stop bits reached the device.
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);

  // Data both ways through the serial side, 255 included.
  const int peerFd = ::open(peer.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(peerFd, 0);
  termios raw{};
  ::tcgetattr(peerFd, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(peerFd, TCSANOW, &raw);
  // The 255 must be escaped on the telnet side and unescaped by ser2net, while 13, 10 and 0 must
  // pass unchanged.
  const std::vector<uint8_t> toSerial = {1, 255, 13, 10, 0, 'A'};
  ASSERT_EQ(qvnvt_write_tx(h, toSerial.data(), int(toSerial.size())), 0);
  std::vector<uint8_t> got;
  // Reads accumulate because the pty may deliver the bytes in pieces.
  EXPECT_TRUE(waitUntil([&] {
    uint8_t buf[64];
    const ssize_t n = ::read(peerFd, buf, sizeof buf);
    if (n > 0)
      got.insert(got.end(), buf, buf + n);
    return got.size() >= toSerial.size();
  }));
  EXPECT_EQ(got, toSerial);

  // Each 255 from the serial side must reach on_rx once.
  const std::vector<uint8_t> fromSerial = {255, 2, 'x', 255};
  ASSERT_EQ(::write(peerFd, fromSerial.data(), fromSerial.size()), ssize_t(fromSerial.size()));
  EXPECT_TRUE(waitUntil([&] { return rec.rxSize() >= fromSerial.size(); }));
  // rx is copied under the recorder's lock because the callbacks fill it from another thread.
  EXPECT_EQ(rec.with([&] { return rec.rx; }), fromSerial);
  ::close(peerFd);
  EXPECT_EQ(qvnvt_close(h), 0);
}
