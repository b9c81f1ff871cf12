// The FTP cycle of TKb4Dowl.
#include "engine/kb4/kb4_dowl.h"

#include "engine/base/engine_messages.h"
#include "engine/kb4/kb4_ftp_client.h"

namespace {

// A file this large suggests the device has more waiting.
constexpr qsizetype kMoreDataSize = 1048576;

} // namespace

bool TKb4Dowl::FtpCycle(const Settings &s) {
  const QString device = s.host + ":" + QString::number(s.port);
  SetState(StateRunning);
  Log("Connecting to device " + device + "...");

  kb4::Kb4FtpSettings ftp;
  ftp.host = s.host.toStdString();
  ftp.port = s.port;
  ftp.user = s.user.toLatin1().toStdString();
  ftp.password = s.password.toLatin1().toStdString();
  ftp.fileName = s.fileName.toLatin1().toStdString();
  ftp.passive = s.passive;
  ftp.activePort = s.activePort;
  kb4::Kb4FtpClient client(ftp, [this] { return abort_.load(); });

  QByteArray content;
  bool reported = false;
  std::int64_t posted = -1;
  kb4::Kb4FtpResult got = client.download(content, [&](std::int64_t received) {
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
  });
  if (!got.ok) {
    Log("Data download failed: " + got.error);
    return false;
  }

  kb4::Kb4FtpResult removed = client.remove();
  if (!removed.ok) {
    Log("Data delete failed: " + removed.error + ". It will be tryed again");
    removed = client.remove();
    if (!removed.ok) {
      // The file stays on the device and comes again with the next cycle.
      Log("Data delete failed: " + removed.error);
      return false;
    }
  }

  const qsizetype length = content.size();
  PostCollectorData(window_, channel_, std::move(content));
  Log("Successful data download (" + QString::number(length) + " bytes)");
  return length >= kMoreDataSize;
}
