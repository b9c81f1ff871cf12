#pragma once
// Tests only (header only): another program's hold on a file, i.e. its own
// open file description with a flock on it, released with the object.
#include <QFile>
#include <QString>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

class ForeignLock {
public:
  // operation: LOCK_EX or LOCK_SH; taken without blocking, and the test
  // fails if it cannot be had.
  explicit ForeignLock(const QString &path, int operation = LOCK_EX) {
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, operation | LOCK_NB), 0);
  }
  ~ForeignLock() { Release(); }
  ForeignLock(const ForeignLock &) = delete;
  ForeignLock &operator=(const ForeignLock &) = delete;

  void Release() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};
