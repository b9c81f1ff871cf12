// One standalone program per user: the real Orlix refuses a second start
// while the first runs, and a lock left by a killed one does not block.
#include "gui/main/instance_locks.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class Instance : public ::testing::Test {
protected:
  // XDG_RUNTIME_DIR is pointed at a private owner-only folder, both for this process and in the
  // child's environment. That way the child's lock file and RuntimeLockPath here resolve to the
  // same place, apart from any copy already running for the user.
  Instance() {
    testsupport::qtApp();
    run_ = QString::fromStdString(tmp_.file("run"));
    QDir().mkpath(run_);
    QFile::setPermissions(run_,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", run_.toUtf8());
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("XDG_RUNTIME_DIR", run_);
    env_.insert("XDG_CONFIG_HOME", QString::fromStdString(tmp_.file("config")));
    env_.insert("QT_QPA_PLATFORM", "offscreen");
  }
  // Children still running are killed and the variable is restored, so later tests see the
  // original runtime folder.
  ~Instance() override {
    for (QProcess *p : {&first_, &second_})
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(10000);
      }
    qputenv("XDG_RUNTIME_DIR", savedRuntime_);
  }
  void Start(QProcess &p) {
    p.setProcessEnvironment(env_);
    p.start(ORLIX_PROGRAM, {});
    ASSERT_TRUE(p.waitForStarted(30000));
  }
  // This checks only that the lock file exists, not whether a process holds it.
  bool Locked() const { return QFile::exists(gui::RuntimeLockPath("orlix_standalone_mutex")); }

  testsupport::TempDir tmp_;
  QString run_;
  QByteArray savedRuntime_;
  QProcessEnvironment env_;
  QProcess first_, second_;
};

} // namespace

TEST_F(Instance, SecondStartIsRefusedAndAKilledOneLeavesNoBlock) {
  Start(first_);
  ASSERT_TRUE(testsupport::waitUntil([&] { return Locked(); }, 60s));
  // While the first program runs, a lock taken from this process must fail.
  EXPECT_FALSE(gui::TSingleInstance("orlix_standalone_mutex").Acquired());

  QByteArray said;
  Start(second_);
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        // Each read returns only bytes not read before, so the output is gathered across polls
        // until the message appears.
        said += second_.readAllStandardError();
        return said.contains("Orlix is already running?");
      },
      60s))
      << said.toStdString();
  second_.kill();
  second_.waitForFinished(10000);
  EXPECT_EQ(first_.state(), QProcess::Running);

  // A crash leaves the lock file behind; it no longer blocks.
  first_.kill();
  first_.waitForFinished(10000);
  // After the kill the file is still there, yet acquiring succeeds: the file's presence alone does
  // not block a new start.
  EXPECT_TRUE(Locked());
  EXPECT_TRUE(gui::TSingleInstance("orlix_standalone_mutex").Acquired());
}
