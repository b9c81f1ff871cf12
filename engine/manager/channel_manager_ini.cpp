// The configuration file: "[GENERAL]" and one "[CHANNEL<n>]" section per
// channel, numbered from 0 in list order.
#include "engine/manager/channel_manager.h"

#include "devlib/core/posix_file.h"
#include "engine/base/ini_file.h"
#include "engine/channel/channel_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString General = QStringLiteral("GENERAL");

QString ProgramFolder() {
  return QFile::decodeName(posix::ProgramFolder().c_str());
}

// The documents folder shared by all users; empty when the system cannot
// tell it.
QString SharedDocumentsFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace

QString TChannelManager::GetDefaultIniFileName() {
  return ProgramFolder() + QStringLiteral("/Orlix.ini");
}

bool TChannelManager::ChannelSectionExists(int index) const {
  return IniFile(iniFileName_).SectionExists(ChannelSection(index));
}

QString TChannelManager::BaseFolder() const {
  return QFileInfo(iniFileName_).absolutePath();
}

QString TChannelManager::ResolveFolder(const QString &folder) const {
  if (folder.isEmpty() || !QDir::isRelativePath(folder))
    return folder;
  return QDir::cleanPath(QDir(BaseFolder()).absoluteFilePath(folder));
}

bool TChannelManager::LoadGeneral() {
  return LoadGeneral(IniFile(iniFileName_));
}

bool TChannelManager::LoadGeneral(const IniFile &ini) {
  logger_.SetLogFileEnable(true);
  bool found = false;
  if (ini.SectionExists(General)) {
    logger_.SetLogFileEnable(ini.ReadBool(General, QStringLiteral("LogFileEnable"), true));
    const QString documents = SharedDocumentsFolder();
    // A relative folder means the same from a shell and from the service:
    // it is taken from the INI file's folder, not the working directory.
    defaultDestDir_ = ResolveFolder(ini.ReadString(General, QStringLiteral("DestDir"), documents));
    defaultSrcDir_ = ResolveFolder(ini.ReadString(General, QStringLiteral("SrcDir"), documents));
    found = true;
  }
  Log(QStringLiteral("Default source directory: ") + defaultSrcDir_);
  Log(QStringLiteral("Default destination directory: ") + defaultDestDir_);
  return found;
}

void TChannelManager::WriteGeneral(IniFile &ini) const {
  ini.WriteBool(General, QStringLiteral("LogFileEnable"), logger_.GetLogFileEnable());
}

bool TChannelManager::StoreGeneral() {
  IniFile ini(iniFileName_);
  WriteGeneral(ini);
  if (!ini.Save())
    Log(QStringLiteral("Store <TChannelManager> to INI file ") + iniFileName_ +
        QStringLiteral(" failed"));
  return true;
}

bool TChannelManager::LoadFromIni() {
  if (!channels_.empty() || loading_)
    return false;
  loading_ = true;
  loaded_ = true;
  Log(QStringLiteral("Loading INI file: ") + iniFileName_);
  // The file is read once for the whole list.
  const IniFile ini(iniFileName_);
  if (!LoadGeneral(ini))
    Log(QStringLiteral("Loading INI file failed"));

  // An activator started earlier (an empty list submitted before loading)
  // has nothing left to do; the slot is needed for the loaded channels.
  StopActivator();
  auto activator =
      std::make_unique<TActivateChannels>(static_cast<THost &>(*this), window_.get(), false, true);
  int i = 0;
  for (; ini.SectionExists(ChannelSection(i)); ++i) {
    // Pending engine messages (log lines, notifications) keep flowing while
    // a long list loads. Client requests (socket notifications) wait, so
    // none of them can change the list half-way.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::ExcludeSocketNotifiers);
    TChannel *channel = AppendChannel(-1, QString());
    if (channel == nullptr)
      break;
    // The connection first: the channel's paths use its address and port.
    channel->Connection().LoadFromIni(ini, i);
    channel->LoadFromIni(ini, i);
    const int index = GetCount() - 1;
    if (channel->GetAutoActive())
      activator->AddIndex(index);
    TChannelRecord record = EmptyChannelRecord();
    GetChannelRecord(record, index);
    channel->Log(QStringLiteral("Channel was loaded from INI file"));
    if (OnChannelAdded)
      OnChannelAdded(index, record);
  }
  ownedSections_ = GetCount();
  unloadedSections_ = 0;
  while (ini.SectionExists(ChannelSection(i + unloadedSections_)))
    ++unloadedSections_;
  if (unloadedSections_ > 0)
    Log(QStringLiteral("Error: Channel sections [") + ChannelSection(i) + QStringLiteral("] to [") +
        ChannelSection(i + unloadedSections_ - 1) +
        QStringLiteral("] were not loaded; they are kept in the INI file as they are"));
  iniLoaded_ = true;
  loading_ = false;
  StartActivator(std::move(activator));
  return true;
}

void TChannelManager::PlaceChannelSections(IniFile &ini) {
  const int count = GetCount();
  // Sections of channels that are gone.
  for (int i = count; i < ownedSections_; ++i)
    ini.EraseSection(ChannelSection(i));
  // Sections that were never loaded follow the stored channels, unchanged,
  // so that no number is skipped (a gap ends the next load).
  const int from = ownedSections_;
  const auto move = [&](int j) {
    if (!ini.RenameSection(ChannelSection(from + j), ChannelSection(count + j)))
      Log(QStringLiteral("Error: Channel section [") + ChannelSection(from + j) +
          QStringLiteral("] could not be moved to [") + ChannelSection(count + j) +
          QStringLiteral("]"));
  };
  if (count < from)
    for (int j = 0; j < unloadedSections_; ++j)
      move(j);
  else if (count > from)
    for (int j = unloadedSections_ - 1; j >= 0; --j)
      move(j);
}

bool TChannelManager::StoreToIni() {
  Log(QStringLiteral("Store actual configuration to INI file ") + iniFileName_);
  // One document, read afresh (a password set meanwhile stays) and saved
  // once: the file is replaced whole or not at all. Lines the engine does
  // not write (comments, unknown keys and sections) stay where they are.
  IniFile ini(iniFileName_);
  WriteGeneral(ini);
  if (!iniLoaded_) {
    // Never loaded: every section from 0 up is the engine's to replace.
    ownedSections_ = 0;
    while (ini.SectionExists(ChannelSection(ownedSections_)))
      ++ownedSections_;
    unloadedSections_ = 0;
  }
  PlaceChannelSections(ini);
  for (int i = 0; i < GetCount(); ++i)
    channels_[size_t(i)].Channel().StoreToIni(ini, i);
  if (!ini.Save()) {
    Log(QStringLiteral("Store <TChannelManager> to INI file ") + iniFileName_ +
        QStringLiteral(" failed"));
    return true;
  }
  ownedSections_ = GetCount();
  iniLoaded_ = true;
  return true;
}
