/*
 * Tests for how the control tool obtains a password. ReadPasswordFile returns the first line of a
 * file. ObtainPassword prefers a named file over an environment variable. PromptPassword writes a
 * prompt and reads one line from a descriptor, turning echo off while the descriptor is a
 * terminal. Pipes and a pseudo-terminal pair stand in for a person typing. Fd closes each
 * descriptor once, and Drain collects what the prompt displayed.
 */
#include "control/ctl/ctl_password.h"

#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace ctl;
using testing::HasSubstr;
using testing::Not;

namespace {

// A test-only variable name, so no real password variable in the environment is read or cleared.
constexpr const char *kEnv = "ORLIX_CTL_TEST_PASSWORD";

// Owns one descriptor, closing it on destruction. Copying is deleted so the descriptor is never
// closed twice. Reset closes it early, which the pipe test uses to produce end of input.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

// Everything readable on fd within a short bounded wait for the first byte.
std::string Drain(int fd) {
  std::string out;
  char buf[256];
  pollfd p{fd, POLLIN, 0};
  // Waits up to 2 s for the first byte, then only 50 ms for each further chunk. It therefore
  // returns soon after the writer falls silent, and also stops on a read error or end of file.
  while (::poll(&p, 1, out.empty() ? 2000 : 50) > 0) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    out.append(buf, size_t(n));
  }
  return out;
}

TEST(CtlPassword, FileGivesItsFirstLine) {
  testsupport::TempDir dir;
  const std::string path = dir.file("pw");
  // The file's line ends in "\r\n", and the expected "s3cret" shows the carriage return is
  // stripped together with the newline; the second line is ignored.
  std::ofstream(path) << "s3cret\r\nsecond line\n";
  std::string error;
  EXPECT_EQ(ReadPasswordFile(path, error), "s3cret");

  // An empty file has no first line, so the result is nullopt with an explanatory error rather
  // than an empty password.
  std::ofstream(dir.file("empty")).flush();
  EXPECT_EQ(ReadPasswordFile(dir.file("empty"), error), std::nullopt);
  EXPECT_THAT(error, HasSubstr("cannot read a password from"));

  EXPECT_EQ(ReadPasswordFile(dir.file("missing"), error), std::nullopt);
  EXPECT_THAT(error, HasSubstr("cannot read the password file " + dir.file("missing")));
}

TEST(CtlPassword, FileBeforeEnvironment) {
  testsupport::TempDir dir;
  std::ofstream(dir.file("pw")) << "from-file\n";
  ::setenv(kEnv, "from-env", 1);
  std::string error;
  EXPECT_EQ(ObtainPassword(dir.file("pw"), kEnv, "?", error), "from-file");
  // An empty file path means no file was named, so the environment variable is used.
  EXPECT_EQ(ObtainPassword("", kEnv, "?", error), "from-env");
  // A named file that fails is an error, not a reason to use the environment.
  EXPECT_EQ(ObtainPassword(dir.file("missing"), kEnv, "?", error), std::nullopt);
  ::unsetenv(kEnv);
}

TEST(CtlPassword, PromptReadsALineFromAPipe) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  Fd in(p[0]), feed(p[1]);
  Fd out(::open("/dev/null", O_WRONLY));
  // The line is written before prompting, so the read finds it already waiting in the pipe buffer
  // and does not block.
  ASSERT_EQ(::write(feed.Get(), "abc\n", 4), 4);
  EXPECT_EQ(PromptPassword(in.Get(), out.Get(), "Password: "), "abc");
  // Closing the only write end makes the next read see end of file, which PromptPassword reports
  // as nullopt.
  feed.Reset();
  EXPECT_EQ(PromptPassword(in.Get(), out.Get(), "Password: "), std::nullopt); // end of input
}

TEST(CtlPassword, PromptOnATerminalDoesNotEcho) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_GE(master.Get(), 0);
  ASSERT_EQ(::grantpt(master.Get()), 0);
  ASSERT_EQ(::unlockpt(master.Get()), 0);
  Fd slave(::open(::ptsname(master.Get()), O_RDWR | O_NOCTTY));
  ASSERT_GE(slave.Get(), 0);

  std::optional<std::string> result;
  // The prompt runs on its own thread because it blocks reading the slave side until something is
  // written to the master side.
  std::thread prompt([&] { result = PromptPassword(slave.Get(), slave.Get(), "Password: "); });
  // Type only once the echo is off, as a person would after the prompt.
  const bool quiet = testsupport::waitUntil([&] {
    termios t{};
    return ::tcgetattr(slave.Get(), &t) == 0 && (t.c_lflag & ECHO) == 0;
  });
  // If echo never turned off, a bare newline is still sent so the blocked thread ends and join
  // returns before the assertion fails.
  if (quiet)
    EXPECT_EQ(::write(master.Get(), "hunter2\n", 8), 8);
  else
    EXPECT_EQ(::write(master.Get(), "\n", 1), 1); // let the thread end
  prompt.join();
  ASSERT_TRUE(quiet);
  EXPECT_EQ(result, "hunter2");

  // The master side shows what the terminal displayed: the prompt appears, but the typed password
  // was not echoed.
  const std::string screen = Drain(master.Get());
  EXPECT_THAT(screen, HasSubstr("Password: "));
  EXPECT_THAT(screen, Not(HasSubstr("hunter2")));
  termios after{};
  ASSERT_EQ(::tcgetattr(slave.Get(), &after), 0);
  // Echo must be restored once the prompt has read its line.
  EXPECT_NE(after.c_lflag & ECHO, 0u); // echo is back
}

} // namespace
