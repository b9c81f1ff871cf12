#include "engine/channel/channel_storage.h"

#include "devlib/core/posix_file.h"
#include "engine/channel/channel_paths.h"

#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using posix::TFd;
using posix::WriteAll;

QByteArray Native(const QString &path) {
  return QFile::encodeName(path);
}

int OpenRetry(const QByteArray &path, int flags, mode_t mode = 0644) {
  return posix::Open(path.constData(), flags, mode);
}

// Cuts a file back to the size it had before a failed append. If even that
// fails there is nothing better to do than leave it.
void CutBack(int fd, qint64 size) {
  if (size >= 0 && ::ftruncate(fd, off_t(size)) != 0)
    return;
}

qint64 FdSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return -1;
  return qint64(st.st_size);
}

// The data file opened for appending and locked by the sharing rule, or an
// invalid descriptor when another program holds it (error 0) or it cannot be
// opened (error: the reason).
TFd OpenDataFile(const QString &path, bool shareReadOnly, int &error) {
  error = 0;
  TFd fd(OpenRetry(Native(path), O_WRONLY | O_CREAT | O_APPEND));
  if (!fd.Valid()) {
    error = errno;
    return fd;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = EISDIR;
    return TFd();
  }
  int rc;
  do {
    rc = ::flock(fd.Get(), (shareReadOnly ? LOCK_SH : LOCK_EX) | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EWOULDBLOCK)
      error = errno;
    return TFd();
  }
  return fd;
}

enum class TCopy { NoQueue, Copied, Failed };

// Appends the whole queue file to the data file. The queue file is left in
// place; the caller deletes it once everything after it has been written.
TCopy CopyQueue(int dataFd, const QString &queueFile) {
  TFd queue(OpenRetry(Native(queueFile), O_RDONLY));
  if (!queue.Valid())
    return errno == ENOENT ? TCopy::NoQueue : TCopy::Failed;
  std::vector<char> chunk(QueueCopyChunk);
  for (;;) {
    const ssize_t n = ::read(queue.Get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return TCopy::Failed;
    }
    if (n == 0)
      return TCopy::Copied;
    if (!WriteAll(dataFd, chunk.data(), n))
      return TCopy::Failed;
  }
}

// Appends to the queue file; its new size, or -1 when it cannot be written.
qint64 AppendToQueue(const QString &queueFile, const char *data, qint64 length) {
  const QByteArray path = Native(queueFile);
  int raw = OpenRetry(path, O_WRONLY | O_CREAT | O_APPEND);
  if (raw < 0) {
    // The folder may have been removed under the running engine.
    CreateFolder(QFileInfo(queueFile).path());
    raw = OpenRetry(path, O_WRONLY | O_CREAT | O_APPEND);
  }
  TFd fd(raw);
  if (!fd.Valid())
    return -1;
  const qint64 before = FdSize(fd.Get());
  if (!WriteAll(fd.Get(), data, length)) {
    // Leave no torn block behind in the queue either.
    CutBack(fd.Get(), before);
    return -1;
  }
  return FdSize(fd.Get());
}

// Removes a queue file that has been moved into the data file, or, when it
// cannot be removed, empties it. False when it is still there with its bytes.
bool DiscardMovedQueue(const QString &queueFile) {
  const QByteArray path = Native(queueFile);
  if (::unlink(path.constData()) == 0 || errno == ENOENT)
    return true;
  int rc;
  do {
    rc = ::truncate(path.constData(), 0);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

TStoreResult QueueBlock(const TStoragePaths &paths, const char *data, qint64 length) {
  TStoreResult result;
  const qint64 size = AppendToQueue(paths.QueueFile, data, length);
  if (size < 0) {
    result.Outcome = TStoreResult::Lost;
    result.Queue = QueueFileSize(paths.QueueFile);
    return result;
  }
  result.Outcome = TStoreResult::Queued;
  result.Queue = size;
  return result;
}

} // namespace

qint64 QueueFileSize(const QString &queueFile) {
  struct stat st {};
  if (::stat(Native(queueFile).constData(), &st) != 0)
    return 0;
  return qint64(st.st_size);
}

TStoreResult StoreBlock(const TStoragePaths &paths, bool shareReadOnly, const char *data,
                        qint64 length) {
  TStoreResult result;
  if (length < 1 || data == nullptr) {
    result.Outcome = TStoreResult::Written;
    result.Queue = QueueFileSize(paths.QueueFile);
    return result;
  }
  int error = 0;
  TFd dataFd = OpenDataFile(paths.DataFile, shareReadOnly, error);
  if (!dataFd.Valid()) {
    TStoreResult queued = QueueBlock(paths, data, length);
    queued.DataError = error;
    return queued;
  }

  const qint64 before = FdSize(dataFd.Get());
  const TCopy copy = CopyQueue(dataFd.Get(), paths.QueueFile);
  if (copy == TCopy::Failed || !WriteAll(dataFd.Get(), data, length)) {
    error = errno != 0 ? errno : EIO;
    // Undo the partial append so a later retry does not duplicate bytes.
    CutBack(dataFd.Get(), before);
    TStoreResult queued = QueueBlock(paths, data, length);
    queued.DataError = error;
    return queued;
  }
  if (copy == TCopy::Copied)
    result.QueueStuck = !DiscardMovedQueue(paths.QueueFile);
  result.Outcome = TStoreResult::Written;
  result.Queue = 0;
  result.FileSize = FdSize(dataFd.Get());
  return result;
}

TFlushResult FlushQueueFile(const TStoragePaths &paths, bool shareReadOnly) {
  TFlushResult result;
  TFd dataFd = OpenDataFile(paths.DataFile, shareReadOnly, result.DataError);
  if (!dataFd.Valid()) {
    result.Queue = QueueFileSize(paths.QueueFile);
    return result;
  }
  const qint64 before = FdSize(dataFd.Get());
  const TCopy copy = CopyQueue(dataFd.Get(), paths.QueueFile);
  if (copy == TCopy::Failed) {
    result.DataError = errno != 0 ? errno : EIO;
    CutBack(dataFd.Get(), before);
    result.Queue = QueueFileSize(paths.QueueFile);
    return result;
  }
  if (copy == TCopy::Copied)
    result.QueueStuck = !DiscardMovedQueue(paths.QueueFile);
  result.Flushed = true;
  result.Queue = 0;
  result.FileSize = FdSize(dataFd.Get());
  return result;
}
