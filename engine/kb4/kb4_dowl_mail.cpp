// The e-mail cycle of TKb4Dowl.
#include "engine/kb4/kb4_dowl.h"

#include "devlib/core/posix_file.h"

#include "engine/base/engine_messages.h"
#include "engine/kb4/kb4_data_file.h"
#include "engine/kb4/kb4_file_decode.h"
#include "engine/kb4/kb4_mail_folder.h"
#include "engine/kb4/kb4_temp_file.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string LocalPath(const QString &path) {
  return QFile::encodeName(path).toStdString();
}

} // namespace

void TKb4Dowl::MailCycle(const Settings &s) {
  SetState(StateConnected);
  const std::string folder = LocalPath(s.mailFolder);
  Kb4FileList files = ScanKb4Folder(folder, s.deviceId.toLatin1().toStdString(), stop_,
                                    [this](const std::string &text) { Log(text); });
  Kb4Numbering numbering;
  for (const auto &[fileId, path] : files) {
    if (stop_)
      break;
    for (int missing : numbering.missingBefore(Kb4FileNumber(fileId)))
      Log("Warning: Data file number " + std::to_string(missing) + " is missing");
    ProcessFile(s, fileId, path);
  }
}

void TKb4Dowl::ProcessFile(const Settings &s, const std::string &fileId, const std::string &path) {
  // fileId has been checked to be yymmdd_HHMMSS_nnnn, so it cannot leave the
  // temporary folder.
  char identity[32];
  std::snprintf(identity, sizeof identity, "%p", static_cast<const void *>(this));
  std::string temp = LocalPath(s.tempFolder) + "/" + identity + "_" + fileId + ".tmp";
  for (std::size_t at; (at = temp.find("//")) != std::string::npos;)
    temp.erase(at, 1);

  posix::TFd source(posix::Open(path.c_str(), O_RDONLY));
  if (!source) {
    Log("Data file can't be opened: " + path);
    return;
  }
  posix::TFd destination(CreateKb4TempFile(temp));
  if (!destination) {
    Log("Temporary destination data file can't be opened: " + temp);
    return;
  }
  Kb4TempFileRemover remover{temp};

  const Kb4Header expected{s.deviceId.toLatin1().toStdString(), fileId};
  const QByteArray password = s.decryptPassword.toLatin1();
  Kb4DecodeResult result =
      DecodeKb4File(source.Get(), destination.Get(),
                    std::string_view(password.constData(), password.size()), expected);
  source.Reset();

  switch (result.status) {
  case Kb4DecodeStatus::ReadError:
    Log("Data file can't be opened: " + path);
    return;
  case Kb4DecodeStatus::WriteError:
    Log("Temporary destination data file can't be opened: " + temp);
    return;
  case Kb4DecodeStatus::Rejected: {
    // Kept for a second try with the right password, never destroyed.
    std::optional<std::string> moved = MoveToRejected(LocalPath(s.mailFolder), path);
    if (moved)
      Log("Decryption failed the data file was moved to: " + *moved);
    else
      Log("Decryption failed the data file can't be moved: " + path);
    return;
  }
  case Kb4DecodeStatus::Ok:
    break;
  }

  QByteArray block;
  block.resize(static_cast<qsizetype>(result.length));
  if (!posix::ReadAllAt(destination.Get(), block.data(), result.length)) {
    // The data file stays and is decoded again by the next cycle.
    Log("Temporary source data file can't be opened: " + temp);
    return;
  }
  // The file goes before its data: one that stayed would be decoded and
  // delivered again by every later cycle, also after a restart. One that
  // cannot be removed keeps its data until it can be.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const std::string reason = std::strerror(errno);
    if (undeletable_.insert(path).second)
      Log("Data file can't be deleted (" + reason + "), it is kept and not delivered: " + path);
    return;
  }
  undeletable_.erase(path);
  PostCollectorData(window_, channel_, std::move(block));
  Log("Data file was decoded successful (" + std::to_string(result.length) + " bytes): " + path);
}
