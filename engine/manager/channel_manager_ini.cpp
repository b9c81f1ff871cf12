// The configuration file: "[GENERAL]" and one "[CHANNEL<n>]" section per
// channel, numbered from 0 in list order.
#include "engine/manager/channel_manager.h"

#include "engine/base/ini_file.h"
#include "engine/channel/channel_settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString General = QStringLiteral("GENERAL");

QString ProgramFolder() {
  if (QCoreApplication::instance() != nullptr)
    return QCoreApplication::applicationDirPath();
  return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).path();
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

bool TChannelManager::LoadGeneral() {
  const IniFile ini(iniFileName_);
  logger_.SetLogFileEnable(true);
  bool found = false;
  if (ini.SectionExists(General)) {
    logger_.SetLogFileEnable(ini.ReadBool(General, QStringLiteral("LogFileEnable"), true));
    const QString documents = SharedDocumentsFolder();
    defaultDestDir_ = ini.ReadString(General, QStringLiteral("DestDir"), documents);
    defaultSrcDir_ = ini.ReadString(General, QStringLiteral("SrcDir"), documents);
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
  if (!LoadGeneral())
    Log(QStringLiteral("Loading INI file failed"));

  // An activator started earlier (an empty list submitted before loading)
  // has nothing left to do; the slot is needed for the loaded channels.
  StopActivator();
  auto activator =
      std::make_unique<TActivateChannels>(static_cast<THost &>(*this), window_.get(), false, true);
  for (int i = 0; ChannelSectionExists(i); ++i) {
    // Pending engine messages (log lines, notifications) keep flowing while
    // a long list loads. Client requests (socket notifications) wait, so
    // none of them can change the list half-way.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::ExcludeSocketNotifiers);
    TChannel *channel = AppendChannel(i, iniFileName_);
    if (channel == nullptr)
      break;
    const int index = GetCount() - 1;
    if (channel->GetAutoActive())
      activator->AddIndex(index);
    TChannelRecord record = EmptyChannelRecord();
    GetChannelRecord(record, index);
    channel->Log(QStringLiteral("Channel was loaded from INI file"));
    if (OnChannelAdded)
      OnChannelAdded(index, record);
  }
  loading_ = false;
  StartActivator(std::move(activator));
  return true;
}

bool TChannelManager::StoreToIni() {
  Log(QStringLiteral("Store actual configuration to INI file ") + iniFileName_);
  // One document, saved once: the file is replaced whole or not at all.
  IniFile ini(iniFileName_);
  WriteGeneral(ini);
  for (int i = 0; ini.SectionExists(ChannelSection(i)); ++i)
    ini.EraseSection(ChannelSection(i));
  for (int i = 0; i < GetCount(); ++i)
    channels_[size_t(i)].Channel().StoreToIni(ini, i);
  if (!ini.Save())
    Log(QStringLiteral("Store <TChannelManager> to INI file ") + iniFileName_ +
        QStringLiteral(" failed"));
  return true;
}
