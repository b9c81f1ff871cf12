#pragma once
// The named locks of the operator programs, in the user's runtime folder so
// two users of one machine do not block each other.
//
// TSingleInstance: "orlix_standalone_mutex" held for the program's life; a
//   second start cannot take it. A lock left by a crashed program is stale
//   (its process is gone) and is taken over.
// TInstallerMark: "orlix_standalone_install_uninstall_mutex" or
//   "orlix_client_install_uninstall_mutex", held shared by every running
//   program; an installer that cannot take it exclusively knows one runs.
#include <QLockFile>
#include <QString>
#include <memory>

namespace gui {

QString RuntimeLockPath(const QString &name);

class TSingleInstance {
public:
  explicit TSingleInstance(const QString &name);
  bool Acquired() const { return acquired_; }

private:
  QLockFile lock_;
  bool acquired_ = false;
};

class TInstallerMark {
public:
  explicit TInstallerMark(const QString &name);
  ~TInstallerMark();
  TInstallerMark(const TInstallerMark &) = delete;
  TInstallerMark &operator=(const TInstallerMark &) = delete;

private:
  int fd_ = -1;
};

} // namespace gui
