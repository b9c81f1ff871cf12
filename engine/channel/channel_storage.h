#pragma once
// Where a channel's received bytes go: appended to the data file, or, while
// another program holds the data file, to the channel's queue file, which is
// moved in front of the next data written.
//
// A data file counts as held when it cannot be opened for writing or when a
// non-blocking flock is refused: LOCK_SH while the channel shares the file
// for reading (shareReadOnly), LOCK_EX otherwise. The lock is held only while
// one block (and any queued bytes before it) is written; the file is opened
// and closed for every block, so other programs may read, move or delete it
// between blocks.
//
// Order guarantee: queued bytes always reach the data file before newer
// bytes, and a failure while writing never leaves part of the queue or the
// block in the data file: the data file is cut back to its size before the
// attempt, the queue file is kept and the block is queued behind it.
//
// A queue file that, once moved, can be neither removed nor emptied (an
// append-only file, a folder that forbids removal) is reported as stuck: its
// bytes are in the data file already, so the caller must never take from it
// again and goes on queueing in another file.
//
// Plain functions over files; the caller (the channel, on the engine thread)
// serialises calls for one channel.
#include <QString>
#include <cstdint>

struct TStoragePaths {
  QString DataFile;  // full path of the current data file
  QString QueueFile; // full path of the channel's queue file
};

struct TStoreResult {
  enum TOutcome {
    Written, // the block (and the queue before it) is in the data file
    Queued,  // the block was appended to the queue file
    Lost,    // neither file could be written; the block is dropped
  };
  TOutcome Outcome = Lost;
  qint64 Queue = 0;        // bytes in the queue file afterwards (0 once flushed)
  qint64 FileSize = 0;     // data file size after the write; valid for Written
  bool QueueStuck = false; // the queue was moved but is still there (see above)
  // Why the data file could not be written (an errno value); 0 when it was
  // written or only held by another program.
  int DataError = 0;
};

struct TFlushResult {
  bool Flushed = false;    // the data file could be taken; the queue is empty now
  qint64 Queue = 0;        // bytes still waiting in the queue file
  qint64 FileSize = 0;     // data file size; valid when Flushed
  bool QueueStuck = false; // the queue was moved but is still there (see above)
  int DataError = 0;       // as in TStoreResult
};

// Chunk size for moving the queue file into the data file.
inline constexpr qint64 QueueCopyChunk = 10000;

// Stores one block. A length below 1 touches no file (Outcome Written,
// FileSize 0, Queue the queue file's size). When the queue file cannot be opened,
// its folder is created once and the open retried before the block is lost.
TStoreResult StoreBlock(const TStoragePaths &paths, bool shareReadOnly, const char *data,
                        qint64 length);

// Moves the queue file into the data file when the data file can be taken;
// with no queue file it only reports the data file's size.
TFlushResult FlushQueueFile(const TStoragePaths &paths, bool shareReadOnly);

// Size of the queue file, 0 when it does not exist.
qint64 QueueFileSize(const QString &queueFile);
