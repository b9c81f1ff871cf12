#include "engine/kb4/kb4_temp_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void Kb4Fd::reset() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

Kb4TempFileRemover::~Kb4TempFileRemover() {
  ::unlink(path.c_str());
}

int CreateKb4TempFile(const std::string &path) {
  constexpr int OpenFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), OpenFlags, 0600);
  if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0)
    fd = ::open(path.c_str(), OpenFlags, 0600);
  return fd;
}

bool ReadKb4At(int fd, char *data, std::size_t size, long long offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, off_t(offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    offset += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteKb4All(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
