/*
 * Runs StoreBlock, FlushQueueFile and QueueFileSize against real files in a temporary folder.
 * ForeignLock holds the data file with flock the way another program would, and FileSizeLimit
 * makes writes fail part-way. The tests check four things: queued bytes always land before newer
 * ones, the queue drains once the lock is gone, the sharing flag picks which foreign locks block
 * the writer, and a failed write leaves the data file at its earlier size.
 */
#include "engine/channel/channel_storage.h"
#include "engine/channel/foreign_lock.h"

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>

namespace {

// ASSERT inside a void helper only returns from the helper; the calling test goes on.
void WriteFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

class ChannelStorage : public ::testing::Test {
protected:
  // share defaults to true, so the channel asks for LOCK_SH unless a test says otherwise.
  TStoreResult Store(const QByteArray &bytes, bool share = true) {
    return StoreBlock(paths_, share, bytes.constData(), bytes.size());
  }

  testsupport::TempDir tmp_;
  // Both paths sit in the same temporary folder, and neither file exists when a test starts.
  TStoragePaths paths_{QString::fromStdString(tmp_.file("PBX20240506.txt")),
                       QString::fromStdString(tmp_.file("tmp-1-45418.50"))};
};

TEST_F(ChannelStorage, AppendsBlocksToTheDataFile) {
  TStoreResult r = Store("first;");
  EXPECT_EQ(r.Outcome, TStoreResult::Written);
  // FileSize is the data file's total size, so it grows from 6 to 12.
  EXPECT_EQ(r.FileSize, 6);
  r = Store("second");
  EXPECT_EQ(r.Outcome, TStoreResult::Written);
  EXPECT_EQ(r.FileSize, 12);
  EXPECT_EQ(r.Queue, 0);
  EXPECT_EQ(testsupport::readFile(paths_.DataFile), "first;second");
  EXPECT_FALSE(QFile::exists(paths_.QueueFile));
}

TEST_F(ChannelStorage, EmptyBlockTouchesNothing) {
  // A zero length with non-null data still reports Written, yet creates neither file.
  const TStoreResult r = StoreBlock(paths_, true, "x", 0);
  EXPECT_EQ(r.Outcome, TStoreResult::Written);
  EXPECT_FALSE(QFile::exists(paths_.DataFile));
  EXPECT_FALSE(QFile::exists(paths_.QueueFile));
}

TEST_F(ChannelStorage, HeldDataFileQueuesAndTheNextBlockGoesBehindTheQueue) {
  Store("a");
  {
    // A foreign LOCK_EX refuses our LOCK_SH, so each block goes to the queue: 2 bytes, then 2+3=5.
    ForeignLock hold(paths_.DataFile, LOCK_EX);
    TStoreResult r = Store("bb");
    EXPECT_EQ(r.Outcome, TStoreResult::Queued);
    EXPECT_EQ(r.Queue, 2);
    r = Store("ccc");
    EXPECT_EQ(r.Outcome, TStoreResult::Queued);
    EXPECT_EQ(r.Queue, 5);
    EXPECT_EQ(testsupport::readFile(paths_.DataFile), "a");
    EXPECT_EQ(QueueFileSize(paths_.QueueFile), 5);
  }
  // With the lock gone, the 5 queued bytes are copied in before "dddd": 1+5+4=10, and the queue
  // file is removed.
  const TStoreResult r = Store("dddd");
  EXPECT_EQ(r.Outcome, TStoreResult::Written);
  EXPECT_EQ(r.Queue, 0);
  EXPECT_EQ(r.FileSize, 10);
  EXPECT_EQ(testsupport::readFile(paths_.DataFile), "abbcccdddd");
  EXPECT_FALSE(QFile::exists(paths_.QueueFile));
}

TEST_F(ChannelStorage, FlushMovesTheQueueOnceTheFileIsFree) {
  Store("a");
  ForeignLock hold(paths_.DataFile, LOCK_EX);
  Store("bc");
  TFlushResult f = FlushQueueFile(paths_, true);
  EXPECT_FALSE(f.Flushed);
  EXPECT_EQ(f.Queue, 2);

  hold.Release();
  f = FlushQueueFile(paths_, true);
  EXPECT_TRUE(f.Flushed);
  EXPECT_EQ(f.Queue, 0);
  EXPECT_EQ(f.FileSize, 3);
  EXPECT_EQ(testsupport::readFile(paths_.DataFile), "abc");
  EXPECT_FALSE(QFile::exists(paths_.QueueFile));

  // Nothing queued: the flush only reports the size.
  f = FlushQueueFile(paths_, true);
  EXPECT_TRUE(f.Flushed);
  EXPECT_EQ(f.FileSize, 3);
}

TEST_F(ChannelStorage, SharingDecidesWhetherAReaderBlocksTheWriter) {
  struct Case {
    bool share;
    int foreign;
    TStoreResult::TOutcome outcome;
  };
  // Only shared with shared coexists. Without sharing, LOCK_EX is refused by either foreign lock.
  const Case cases[] = {
      {true, LOCK_SH, TStoreResult::Written},
      {true, LOCK_EX, TStoreResult::Queued},
      {false, LOCK_SH, TStoreResult::Queued},
      {false, LOCK_EX, TStoreResult::Queued},
  };
  for (const Case &c : cases) {
    // Clearing both files each round keeps one case's queue from being moved in during the next.
    QFile::remove(paths_.DataFile);
    QFile::remove(paths_.QueueFile);
    ForeignLock hold(paths_.DataFile, c.foreign);
    EXPECT_EQ(Store("x", c.share).Outcome, c.outcome)
        << "share " << c.share << " foreign " << c.foreign;
  }
}

TEST_F(ChannelStorage, QueueLargerThanOneChunkKeepsItsOrder) {
  QByteArray queued;
  {
    ForeignLock hold(paths_.DataFile, LOCK_EX);
    // 7 blocks of 4099 bytes make 28693 queued bytes. With QueueCopyChunk at 10000 the move reads
    // 10000, 10000 and 8693 bytes, so chunk order is exercised.
    for (int i = 0; i < 7; ++i) {
      const QByteArray block(4099, char('a' + i));
      queued += block;
      Store(block);
    }
  }
  ASSERT_GT(queued.size(), 2 * QueueCopyChunk);
  Store("tail");
  EXPECT_EQ(testsupport::readFile(paths_.DataFile), queued + "tail");
}

TEST_F(ChannelStorage, UnopenableDataFileQueues) {
  // A folder can't be opened for writing, so the block is queued and a later flush can't take the
  // data file either.
  ASSERT_TRUE(QDir().mkpath(paths_.DataFile)); // a folder where the file should be
  const TStoreResult r = Store("abc");
  EXPECT_EQ(r.Outcome, TStoreResult::Queued);
  EXPECT_EQ(r.Queue, 3);
  EXPECT_FALSE(FlushQueueFile(paths_, true).Flushed);
}

TEST_F(ChannelStorage, MissingFolderIsCreatedForTheQueue) {
  const QString folder = QString::fromStdString(tmp_.file("gone"));
  TStoragePaths paths{folder + "/data.txt", folder + "/tmp-2-1.00"};
  // The folder is missing. If the data file can't be opened, the queue append creates the folder
  // and retries.
  TStoreResult r = StoreBlock(paths, true, "abc", 3);
  // Whether the data file or the queue got the block, it is not lost.
  ASSERT_NE(r.Outcome, TStoreResult::Lost);
  // The second store finds the folder present and moves any queued bytes in first, so the result
  // is "abcde" either way.
  StoreBlock(paths, true, "de", 2);
  EXPECT_EQ(testsupport::readFile(paths.DataFile), "abcde");
}

TEST_F(ChannelStorage, BlockIsLostOnlyWhenNeitherFileCanBeWritten) {
  const QString blocker = QString::fromStdString(tmp_.file("plainfile"));
  WriteFile(blocker, "x");
  // The parent is a plain file, so neither path can be created; the block is Lost and
  // QueueFileSize reports 0 for the missing queue.
  TStoragePaths paths{blocker + "/data.txt", blocker + "/tmp-3-1.00"};
  const TStoreResult r = StoreBlock(paths, true, "abc", 3);
  EXPECT_EQ(r.Outcome, TStoreResult::Lost);
  EXPECT_EQ(r.Queue, 0);
}

// Write failures half-way through (here: the file size limit) must leave
// neither a torn block nor a partly copied queue in the data file.
class FileSizeLimit {
public:
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
  // process.
  explicit FileSizeLimit(rlim_t bytes) {
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

TEST_F(ChannelStorage, FailedAppendIsUndoneAndTheBlockQueued) {
  // 900 bytes already in the file plus the 200-byte block pass the 1000-byte limit. The append
  // fails part-way, the file is cut back to 900 and the whole block is queued.
  const QByteArray head(900, 'h');
  Store(head);
  const QByteArray block(200, 'b');
  TStoreResult r;
  {
    FileSizeLimit limit(1000);
    r = Store(block);
  }
  EXPECT_EQ(r.Outcome, TStoreResult::Queued);
  EXPECT_EQ(r.Queue, 200);
  EXPECT_EQ(testsupport::readFile(paths_.DataFile), head);

  // Without the limit the queued 200 bytes go in before "next".
  r = Store("next");
  EXPECT_EQ(r.Outcome, TStoreResult::Written);
  EXPECT_EQ(testsupport::readFile(paths_.DataFile), head + block + "next");
}

TEST_F(ChannelStorage, FailedQueueCopyKeepsTheQueueWhole) {
  // 600 + 500 passes the limit. Both the flush and the store fail while copying the queue, the
  // data file stays at 600, and "new" joins the queue: 500+3=503.
  const QByteArray head(600, 'h');
  Store(head);
  const QByteArray queued(500, 'q');
  {
    ForeignLock hold(paths_.DataFile, LOCK_EX);
    Store(queued);
  }
  TStoreResult r;
  TFlushResult f;
  {
    FileSizeLimit limit(1000);
    f = FlushQueueFile(paths_, true);
    r = Store("new");
  }
  EXPECT_FALSE(f.Flushed);
  EXPECT_EQ(f.Queue, 500);
  EXPECT_EQ(r.Outcome, TStoreResult::Queued);
  EXPECT_EQ(r.Queue, 503);
  EXPECT_EQ(testsupport::readFile(paths_.DataFile), head);

  // Once the limit is lifted, one flush moves all 503 queued bytes in order.
  EXPECT_TRUE(FlushQueueFile(paths_, true).Flushed);
  EXPECT_EQ(testsupport::readFile(paths_.DataFile), head + queued + "new");
}

} // namespace
