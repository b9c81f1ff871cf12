#include "engine/channel/channel.h"

#include "engine/channel/channel_storage.h"
#include "engine/channel/channel_test_owner.h"
#include "engine/channel/foreign_lock.h"
#include "tests/support/inode_flag.h"
#include "tests/support/read_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

struct StuckCase {
  const char *name;
  bool appendOnlyQueue; // else the folder forbids removal, the queue can be emptied
};

class ChannelQueueStuck : public ChannelQueue, public testing::WithParamInterface<StuckCase> {};

// A moved queue file that cannot be removed is never copied a second time:
// emptied when it can be, else left for good while queueing goes on in a
// new file (logged once).
TEST_P(ChannelQueueStuck, MovedQueueIsNeverTakenTwice) {
  TChannel &c = Active();
  c.AppendData(QByteArray("one;"));
  {
    ForeignLock hold(c.GetDataFilePath());
    c.AppendData(QByteArray("two;"));
  }
  const QString firstQueue = c.GetQueueFilePath();
  testsupport::InodeFlag flag(GetParam().appendOnlyQueue ? firstQueue
                                                         : QFileInfo(firstQueue).path(),
                              GetParam().appendOnlyQueue ? FS_APPEND_FL : FS_IMMUTABLE_FL);
  if (!flag.Set())
    GTEST_SKIP() << "inode flags are not available here";

  c.AppendData(QByteArray("three;"));
  c.AppendData(QByteArray("four;"));
  EXPECT_EQ(testsupport::readFile(c.GetDataFilePath()), "one;two;three;four;");
  EXPECT_EQ(c.GetStatus().Queue, 0u);
  const QString line = "PBX: Error: Queue file " + firstQueue +
                       " cannot be removed or emptied; its data is in the data file, new data is "
                       "queued in another file";
  testsupport::pumpEvents(std::chrono::milliseconds(50));
  if (GetParam().appendOnlyQueue) {
    EXPECT_EQ(Win().Lines().count(line), 1);
    EXPECT_NE(c.GetQueueFilePath(), firstQueue);
    EXPECT_EQ(QueueFileSize(firstQueue), 4);
  } else {
    EXPECT_FALSE(Win().HasLine(line));
    EXPECT_EQ(c.GetQueueFilePath(), firstQueue);
    EXPECT_EQ(QueueFileSize(firstQueue), 0);
  }

  // Queueing goes on and the queue still comes before newer data.
  {
    ForeignLock hold(c.GetDataFilePath());
    c.AppendData(QByteArray("five;"));
    EXPECT_EQ(c.GetStatus().Queue, 5u);
  }
  c.AppendData(QByteArray("six"));
  EXPECT_EQ(testsupport::readFile(c.GetDataFilePath()), "one;two;three;four;five;six");
  EXPECT_EQ(c.GetStatus().Queue, 0u);
}

INSTANTIATE_TEST_SUITE_P(Queues, ChannelQueueStuck,
                         testing::Values(StuckCase{"AppendOnlyQueue", true},
                                         StuckCase{"FolderForbidsRemoval", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A data file name made of the settings that no file can have is repaired:
// the data reaches a file instead of piling up in the queue.
TEST_F(ChannelQueue, DataFileNameThatCannotBeAFileIsRepaired) {
  const struct {
    QString prefix, ext;
  } cases[] = {{"", ""}, {".", ""}, {QString(300, u'p'), "txt"}};
  for (const auto &k : cases) {
    TChannel &c = Active();
    c.SetFilePrefix(k.prefix);
    c.SetFileExt(k.ext);
    c.RecomputePaths();
    c.AppendData(QByteArray("data"));
    const QString path = c.GetDataFilePath();
    EXPECT_EQ(c.GetStatus().Queue, 0u) << c.GetDataFileName().toStdString();
    EXPECT_EQ(testsupport::readFile(path), "data");
    EXPECT_TRUE(c.Deactivate());
    DestroyChannel(c);
    QFile::remove(path);
  }
}

// A data file that cannot be written is said once per cause, while its data
// waits in the queue; once it can be written again everything arrives.
TEST_F(ChannelQueue, DataFileWriteFailureIsLoggedOncePerCause) {
  TChannel &c = Active();
  c.SetFileExt("dir");
  c.RecomputePaths();
  ASSERT_TRUE(QDir().mkpath(c.GetDataFilePath())); // a folder where the file should be
  c.AppendData(QByteArray("one;"));
  c.AppendData(QByteArray("two;"));
  c.FlushQueue();
  EXPECT_EQ(c.GetStatus().Queue, 8u);
  const QString line = "PBX: Error: Data file " + c.GetDataFilePath() +
                       " cannot be written (Is a directory); data is kept in the queue file";
  ASSERT_TRUE(WaitLine(line));
  testsupport::pumpEvents(std::chrono::milliseconds(50));
  EXPECT_EQ(Win().Lines().count(line), 1);

  ASSERT_TRUE(QDir().rmdir(c.GetDataFilePath()));
  c.AppendData(QByteArray("three"));
  EXPECT_EQ(c.GetStatus().Queue, 0u);
  EXPECT_EQ(testsupport::readFile(c.GetDataFilePath()), "one;two;three");

  // A new episode is told again.
  ASSERT_TRUE(QFile::remove(c.GetDataFilePath()));
  ASSERT_TRUE(QDir().mkpath(c.GetDataFilePath()));
  c.AppendData(QByteArray("four"));
  ASSERT_TRUE(testsupport::waitUntil([&] { return Win().Lines().count(line) == 2; }));
  ASSERT_TRUE(QDir().rmdir(c.GetDataFilePath()));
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
