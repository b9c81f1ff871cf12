#include "engine/channel/channel.h"

#include "engine/channel/channel_test_owner.h"
#include "engine/channel/foreign_lock.h"
#include "tests/support/read_file.h"

#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using channeltest::Fixture;

class ChannelQueue : public Fixture {
protected:
  TChannel &Active(int index = -1, const QString &ini = QString()) {
    TChannel &c = MakeChannel(index, ini);
    if (index == -1) {
      c.SetName("PBX");
      c.SetFileDateEnable(false);
    }
    EXPECT_TRUE(c.Activate());
    // Let the activation's first flush (nothing queued) run and stop.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !c.QueueTimerActive(); }));
    return c;
  }
};

TEST_F(ChannelQueue, HeldFileQueuesAndTheNextBlockFlushesInOrder) {
  TChannel &c = Active();
  c.AppendData(QByteArray("one;"));
  EXPECT_EQ(c.GetStatus().FileSize, 4u);
  EXPECT_EQ(c.GetStatus().Queue, 0u);
  {
    ForeignLock hold(c.GetDataFilePath());
    c.AppendData(QByteArray("two;"));
    EXPECT_EQ(c.GetStatus().Queue, 4u);
    c.AppendData(QByteArray("three;"));
    EXPECT_EQ(c.GetStatus().Queue, 10u);
    EXPECT_TRUE(c.QueueTimerActive());
    EXPECT_EQ(c.GetStatus().FileSize, 4u);
    EXPECT_TRUE(QFile::exists(c.GetQueueFilePath()));
  }
  c.AppendData(QByteArray("four"));
  EXPECT_EQ(c.GetStatus().Queue, 0u);
  EXPECT_EQ(c.GetStatus().FileSize, 18u);
  EXPECT_EQ(c.GetStatus().Rx, 18u);
  EXPECT_EQ(testsupport::readFile(c.GetDataFilePath()), "one;two;three;four");
  EXPECT_FALSE(QFile::exists(c.GetQueueFilePath()));
}

TEST_F(ChannelQueue, TimerMovesTheQueueOnceTheFileIsReleased) {
  TChannel &c = Active();
  ForeignLock hold(c.GetDataFilePath());
  c.AppendData(QByteArray("queued"));
  EXPECT_EQ(c.GetStatus().Queue, 6u);
  // A retry while the file is held changes nothing and keeps the timer.
  c.FlushQueue();
  EXPECT_TRUE(c.QueueTimerActive());
  EXPECT_EQ(c.GetStatus().Queue, 6u);

  hold.Release();
  ASSERT_TRUE(testsupport::waitUntil([&] { return c.GetStatus().Queue == 0; }));
  EXPECT_FALSE(c.QueueTimerActive());
  EXPECT_EQ(c.GetStatus().FileSize, 6u);
  EXPECT_EQ(testsupport::readFile(c.GetDataFilePath()), "queued");
}

TEST_F(ChannelQueue, ExclusiveWriterIsBlockedByAReader) {
  TChannel &c = Active();
  c.SetShareReadOnly(false);
  const int fd = ::open(QFile::encodeName(c.GetDataFilePath()).constData(),
                        O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
  c.AppendData(QByteArray("x"));
  EXPECT_EQ(c.GetStatus().Queue, 1u);
  c.SetShareReadOnly(true);
  c.AppendData(QByteArray("y"));
  EXPECT_EQ(c.GetStatus().Queue, 0u);
  ::close(fd);
  EXPECT_EQ(testsupport::readFile(c.GetDataFilePath()), "xy");
}

TEST_F(ChannelQueue, QueueSurvivesARestartAndIsFlushedAfterIt) {
  QString dataPath;
  QString queueName;
  {
    TChannel &c = Active();
    dataPath = c.GetDataFilePath();
    c.AppendData(QByteArray("before;"));
    ForeignLock hold(dataPath);
    c.AppendData(QByteArray("held;"));
    EXPECT_EQ(c.GetStatus().Queue, 5u);
    queueName = c.GetTmpFileName();
    c.StoreToIni(ini_, 0);
    EXPECT_TRUE(c.Deactivate());
    DestroyChannel(c);
  }
  // The engine restarts: the channel comes back from the INI file with the
  // same queue file and flushes it within a second of its activation.
  TChannel &c = Active(0, ini_);
  EXPECT_EQ(c.GetTmpFileName(), queueName);
  EXPECT_EQ(c.GetDataFilePath(), dataPath);
  EXPECT_EQ(testsupport::readFile(dataPath), "before;held;");
  EXPECT_FALSE(QFile::exists(c.GetQueueFilePath()));
  c.AppendData(QByteArray("after"));
  EXPECT_EQ(testsupport::readFile(dataPath), "before;held;after");
}

TEST_F(ChannelQueue, BlockWithNowhereToGoIsLoggedAsLost) {
  TChannel &c = Active();
  // Neither the data file nor the queue file can be created: both paths
  // lie under a plain file.
  QFile blocker(dest_ + "/blocker");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  c.SetFileDestDir(dest_ + "/blocker/sub");
  c.RecomputePaths();
  c.AppendData(QByteArray("lost"));
  EXPECT_TRUE(WaitLine("PBX: Temporary queue file openning failed"));
  EXPECT_EQ(c.GetStatus().Queue, 0u);
}

} // namespace
