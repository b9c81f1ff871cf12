#pragma once
// Plain descriptors for whoever works below Qt's file classes (the data and
// queue files, the KB4 collector's temporary files, password files, the log):
// one owner type, interrupted calls retried, partial writes finished, and the
// running program's own path. No Qt; any thread.
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace posix {

// An owned descriptor, closed with the object; -1 holds none.
class TFd {
public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() { Reset(); }
  TFd(TFd &&other) noexcept : fd_(other.Release()) {}
  TFd &operator=(TFd &&other) noexcept;
  TFd(const TFd &) = delete;
  TFd &operator=(const TFd &) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  explicit operator bool() const { return Valid(); }
  // Gives the descriptor up without closing it.
  int Release();
  // Closes the held descriptor and takes `fd`.
  void Reset(int fd = -1);

private:
  int fd_;
};

// open(2), close-on-exec, retried while a signal interrupts it; the
// descriptor or -1 (errno set).
int Open(const char *path, int flags, mode_t mode = 0644);

// Writes all `size` bytes, retrying interrupted and partial writes; false on
// an error (errno set) or when nothing more can be written.
bool WriteAll(int fd, const void *data, std::size_t size);

// Reads exactly `size` bytes at `offset`; false when fewer could be read.
bool ReadAllAt(int fd, void *data, std::size_t size, long long offset = 0);

// The running program's file and its folder (from /proc/self/exe, as
// resolved by the system); empty when the system cannot tell.
std::string ProgramPath();
std::string ProgramFolder();

} // namespace posix
