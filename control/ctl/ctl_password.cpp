#include "control/ctl/ctl_password.h"

#include "devlib/core/posix_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace ctl {

namespace {

// A password line is short; anything beyond this is not one.
constexpr size_t kMaxLine = 4096;

// Reads up to the first line break; false on an error or an interrupted
// read, and at end of input before any byte.
bool ReadLine(int fd, std::string &line) {
  line.clear();
  bool any = false;
  char c = 0;
  while (line.size() < kMaxLine) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0)
      return false; // EINTR included: Ctrl+C ends the prompt
    if (n == 0)
      return any;
    any = true;
    if (c == '\n')
      break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return true;
}

void WriteAll(int fd, const std::string &text) {
  posix::WriteAll(fd, text.data(), text.size());
}

using posix::TFd;

// Echo off for the lifetime of the object, when fd is a terminal.
class TEchoOff {
public:
  explicit TEchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0)
      return;
    termios quiet = saved_;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL; // the Enter key still moves to the next line
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~TEchoOff() {
    if (active_)
      ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  TEchoOff(const TEchoOff &) = delete;
  TEchoOff &operator=(const TEchoOff &) = delete;
  bool Active() const { return active_; }

private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

} // namespace

std::optional<std::string> ReadPasswordFile(const std::string &path, std::string &error) {
  const bool stdinput = path == "-";
  TFd file(stdinput ? -1 : posix::Open(path.c_str(), O_RDONLY));
  if (!stdinput && file.Get() < 0) {
    error = "cannot read the password file " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string line;
  if (!ReadLine(stdinput ? STDIN_FILENO : file.Get(), line)) {
    error = stdinput ? std::string("no password on standard input")
                     : "cannot read a password from " + path;
    return std::nullopt;
  }
  return line;
}

std::optional<std::string> PromptPassword(int inFd, int outFd, const std::string &prompt) {
  WriteAll(outFd, prompt);
  std::string line;
  bool ok = false;
  bool echoWasOff = false;
  {
    TEchoOff quiet(inFd);
    echoWasOff = quiet.Active();
    ok = ReadLine(inFd, line);
  }
  // With ECHONL the terminal already moved on after Enter; otherwise (an
  // interrupted read, or no terminal) end the prompt's line ourselves.
  if (!ok || !echoWasOff)
    WriteAll(outFd, "\n");
  if (!ok)
    return std::nullopt;
  return line;
}

std::optional<std::string> ObtainPassword(const std::string &passwordFile, const char *envName,
                                          const std::string &prompt, std::string &error) {
  if (!passwordFile.empty())
    return ReadPasswordFile(passwordFile, error);
  if (const char *env = std::getenv(envName); env != nullptr && *env != 0)
    return std::string(env);
  TFd tty(posix::Open("/dev/tty", O_RDWR | O_NOCTTY));
  if (tty.Get() < 0) {
    error = std::string("a password is needed: set ") + envName +
            ", use --password-file, or run on a terminal";
    return std::nullopt;
  }
  auto password = PromptPassword(tty.Get(), tty.Get(), prompt);
  if (!password)
    error = "no password given";
  return password;
}

} // namespace ctl
