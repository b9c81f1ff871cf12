#pragma once
// The collector's temporary files: created exclusively in a folder others may
// share (never following or reusing what someone else put there), removed
// when the work on them ends, read back whole or in parts.
#include <cstddef>
#include <string>

// An owned descriptor, closed with the object.
class Kb4Fd {
public:
  explicit Kb4Fd(int fd) : fd_(fd) {}
  ~Kb4Fd() { reset(); }
  Kb4Fd(const Kb4Fd &) = delete;
  Kb4Fd &operator=(const Kb4Fd &) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

private:
  int fd_;
};

// Removes the file at `path` when it goes, however the work ended.
struct Kb4TempFileRemover {
  std::string path;
  ~Kb4TempFileRemover();
};

// Creates the file for reading and writing, mode 0600, refusing links; a
// leftover of ours under that name is replaced. The descriptor or -1.
int CreateKb4TempFile(const std::string &path);

// Reads `size` bytes at `offset`; false when fewer could be read.
bool ReadKb4At(int fd, char *data, std::size_t size, long long offset = 0);

// Writes all of `size` bytes; false on a write error.
bool WriteKb4All(int fd, const char *data, std::size_t size);
