/*
 * Runs a Python FTP server script as a child process and learns its port from the first line the
 * child prints on stdout. The constructor spawns the child with its stdout on a pipe and waits up
 * to 15 seconds for that line. A missing or out-of-range port stops the child and leaves port() at
 * 0. stop() sends SIGTERM, waits up to 5 seconds, then sends SIGKILL and always reaps the child.
 * It runs from the constructor on failure and again from the destructor, and the pid_ guard makes
 * the second call do nothing.
 */
#include "sim/kb4/kb4_ftp_device.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace kb4sim {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kStopTimeout = std::chrono::seconds(5);

// The system interpreter carries the Debian FTP package; a python3 found
// first on PATH (a private install) may not.
const char *python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Reads the first line from fd, waiting at most until the deadline.
std::string readLine(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return {};
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return {};
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0)
      return {};
    if (c == '\n')
      return line;
    line += c;
  }
}

} // namespace

Kb4FtpDevice::Kb4FtpDevice(const Options &options) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the write end reaches it only as stdout
  // through dup2, whose target descriptor does not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The two permission strings differ only in pyftpdlib's d, the delete permission.
  std::string perm = options.allowDelete ? "elradfmw" : "elrafmw";
  std::vector<std::string> args = {python(),     KB4_FTP_SERVER_SCRIPT, options.root,
                                   options.user, options.password,      perm};
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH when argv[0] is the bare "python3".
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc == 0) {
    pid_ = pid;
    std::string line = readLine(fds[0], std::chrono::steady_clock::now() + kStartTimeout);
    // atoi turns an empty or non-numeric line into 0, which the range check below rejects.
    port_ = std::atoi(line.c_str());
  }
  ::close(fds[0]);
  if (port_ <= 0 || port_ > 65535) {
    port_ = 0;
    stop();
  }
}

Kb4FtpDevice::~Kb4FtpDevice() {
  stop();
}

void Kb4FtpDevice::stop() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  int status = 0;
  // Polls every 10 ms. A waitpid error (-1) also ends the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

} // namespace kb4sim
