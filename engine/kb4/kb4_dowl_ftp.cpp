// The FTP cycle of TKb4Dowl.
#include "engine/kb4/kb4_dowl.h"

#include "devlib/core/posix_file.h"

#include "engine/base/engine_messages.h"
#include "engine/kb4/kb4_ftp_client.h"
#include "engine/kb4/kb4_temp_file.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace {

// A file this large suggests the device has more waiting.
constexpr std::int64_t MoreDataSize = 1048576;

} // namespace

bool TKb4Dowl::FtpCycle(const Settings &s) {
  const QString device = s.host + ":" + QString::number(s.port);
  SetState(StateRunning);
  Log("Connecting to device " + device + "...");

  Kb4FtpSettings ftp;
  ftp.host = s.host.toStdString();
  ftp.port = s.port;
  ftp.user = s.user.toLatin1().toStdString();
  ftp.password = s.password.toLatin1().toStdString();
  ftp.fileName = s.fileName.toLatin1().toStdString();
  ftp.passive = s.passive;
  ftp.activePort = s.activePort;
  Kb4FtpClient client(ftp, [this] { return abort_.load(); });

  // The file goes to a temporary file of ours, not to memory.
  char identity[32];
  std::snprintf(identity, sizeof identity, "%p", static_cast<const void *>(this));
  std::string temp = QFile::encodeName(s.tempFolder).toStdString() + "/" + identity + "_ftp.tmp";
  for (std::size_t at; (at = temp.find("//")) != std::string::npos;)
    temp.erase(at, 1);
  posix::TFd file(CreateKb4TempFile(temp));
  if (!file) {
    Log("Temporary destination data file can't be opened: " + temp);
    return false;
  }
  Kb4TempFileRemover remover{temp};
  std::int64_t length = 0;
  const Kb4FtpClient::Sink store = [&](const char *data, std::size_t size) {
    length += std::int64_t(size);
    return posix::WriteAll(file.Get(), data, size);
  };

  bool reported = false;
  std::int64_t posted = -1;
  Kb4FtpResult got = client.download(
      store,
      [&](std::int64_t received) {
        if (!reported) {
          reported = true;
          SetState(StateConnected);
          Log("Connection to device " + device + " successful");
        }
        // libcurl reports many times a second; repeats of a count say nothing new.
        if (received != posted) {
          posted = received;
          PostCollectorProgress(window_, channel_, received);
        }
        return true;
      },
      s.ftpSizeLimit);
  if (!got.ok) {
    Log("Data download failed: " + got.error);
    return false;
  }

  Kb4FtpResult removed = client.remove();
  if (!removed.ok) {
    Log("Data delete failed: " + removed.error + ". It will be tryed again");
    removed = client.remove();
    if (!removed.ok) {
      // The file stays on the device and comes again with the next cycle.
      Log("Data delete failed: " + removed.error);
      return false;
    }
  }

  // Removed on the device: delivered in blocks, so that no file of any size
  // is held in memory whole. Always at least one block, also for 0 bytes.
  std::int64_t offset = 0;
  do {
    const std::int64_t size = std::min(length - offset, FtpBlockSize);
    QByteArray block(qsizetype(size), Qt::Uninitialized);
    if (!posix::ReadAllAt(file.Get(), block.data(), std::size_t(size), offset)) {
      Log("Temporary source data file can't be opened: " + temp);
      return false;
    }
    PostCollectorData(window_, channel_, std::move(block));
    offset += size;
  } while (offset < length);
  Log("Successful data download (" + QString::number(length) + " bytes)");
  return length >= MoreDataSize;
}
