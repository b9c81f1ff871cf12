/*
 * Thin POSIX wrappers: a descriptor owner that closes on reset and destruction, open with
 * close-on-exec that is retried on EINTR, writes and positional reads that loop over partial
 * results, and the program's own path read from /proc/self/exe.
 */
#include "devlib/core/posix_file.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace posix {

// Closes the descriptor held here, then takes over the other's; the other is left holding -1.
TFd &TFd::operator=(TFd &&other) noexcept {
  if (this != &other)
    Reset(other.Release());
  return *this;
}

int TFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void TFd::Reset(int fd) {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = fd;
}

int Open(const char *path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool WriteAll(int fd, const void *data, std::size_t size) {
  const char *at = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR)
      continue;
    // A zero-byte write counts as failure, so the loop cannot spin without making progress.
    if (n <= 0)
      return false;
    at += n;
    size -= std::size_t(n);
  }
  return true;
}

bool ReadAllAt(int fd, void *data, std::size_t size, long long offset) {
  char *at = static_cast<char *>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, at, size, off_t(offset));
    if (n < 0 && errno == EINTR)
      continue;
    // n == 0 means end of file: with 60 bytes after `offset` and size 100, the result is false,
    // and the 60 bytes already read stay in `data`.
    if (n <= 0)
      return false;
    at += n;
    offset += n;
    size -= std::size_t(n);
  }
  return true;
}

std::string ProgramPath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminator, and a result that fills the whole buffer may be cut short, so
  // both cases give an empty path.
  if (n <= 0 || std::size_t(n) >= sizeof path)
    return {};
  return std::string(path, std::size_t(n));
}

std::string ProgramFolder() {
  std::string path = ProgramPath();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {};
  // For "/prog" the slash is at 0, and the folder kept is "/", not empty.
  path.resize(slash == 0 ? 1 : slash);
  return path;
}

} // namespace posix
