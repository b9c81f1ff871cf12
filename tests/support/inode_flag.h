#pragma once
// Tests only (header only): an inode flag (FS_APPEND_FL, FS_IMMUTABLE_FL) set
// on a file or folder for the guard's life, to make removal or truncation
// fail whatever the process's rights. Set() is false where the file system or
// the process's privileges do not allow it (the test then skips).
#include <QFile>
#include <QString>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testsupport {

class InodeFlag {
public:
  InodeFlag(QString path, int flag) : path_(std::move(path)), flag_(flag) {}
  ~InodeFlag() { Clear(); }
  InodeFlag(const InodeFlag &) = delete;
  InodeFlag &operator=(const InodeFlag &) = delete;

  bool Set() { return set_ = Change(true); }
  void Clear() {
    if (set_)
      Change(false);
    set_ = false;
  }

private:
  bool Change(bool on) {
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flag_ : flags & ~flag_;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }

  QString path_;
  int flag_;
  bool set_ = false;
};

} // namespace testsupport
