/*
 * Builds lock-file paths in the user's runtime folder, or the temp folder when Qt reports none,
 * and holds them: an exclusive QLockFile for a single running program, a shared flock for the
 * installer mark.
 */
#include "gui/main/instance_locks.h"

#include <QDir>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace gui {

QString RuntimeLockPath(const QString &name) {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty())
    dir = QDir::tempPath();
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name + QStringLiteral(".lock");
}

TSingleInstance::TSingleInstance(const QString &name) : lock_(RuntimeLockPath(name)) {
  // Only a dead owner makes the lock stale, never its age.
  lock_.setStaleLockTime(0);
  // A zero timeout makes tryLock return at once, so a second start learns immediately that it
  // lost.
  acquired_ = lock_.tryLock(0);
}

TInstallerMark::TInstallerMark(const QString &name) {
  const QByteArray path = QFile::encodeName(RuntimeLockPath(name));
  fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Any number of programs can hold the shared lock together; only an exclusive holder makes it
  // fail.
  if (fd_ >= 0 && ::flock(fd_, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

TInstallerMark::~TInstallerMark() {
  if (fd_ >= 0)
    ::close(fd_);
}

} // namespace gui
