/*
 * Finds and creates the per-user configuration folder, seeds a missing file from the first usable
 * candidate, and reads and writes the operator program's [GENERAL] Address and Port through
 * IniFile. Folders and seeded files get owner-only permissions.
 */
#include "gui/main/program_files.h"

#include "engine/base/ini_file.h"
#include "engine/base/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace gui {

namespace {
// rwx for the owner only, as needed to enter a folder, and rw for the owner only for files.
constexpr auto kOwnerOnlyDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
} // namespace

QString DefaultConfigDir() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Quarvel/Orlix");
}

bool MakeConfigDir(const QString &dir) {
  return MakePrivatePath(dir);
}

// Skips empty paths and candidates that are not regular files. It stops at the first usable one
// whether or not the copy succeeds, and permissions are set only after a successful copy.
void SeedFile(const QString &target, const QStringList &candidates) {
  if (QFileInfo::exists(target))
    return;
  for (const QString &source : candidates) {
    if (source.isEmpty() || !QFileInfo(source).isFile())
      continue;
    if (QFile::copy(source, target))
      QFile::setPermissions(target, kOwnerOnlyFile);
    return;
  }
}

QString InstalledExampleIni() {
  return QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                QStringLiteral("orlix/Orlix.ini"));
}

TClientEndpoint ReadClientIni(const QString &path) {
  TClientEndpoint endpoint;
  IniFile ini(path);
  const QString general = QStringLiteral("GENERAL");
  endpoint.Port = ini.ReadInteger(general, QStringLiteral("Port"), endpoint.Port);
  endpoint.Address = ini.ReadString(general, QStringLiteral("Address"), endpoint.Address);
  return endpoint;
}

bool WriteClientIni(const QString &path, const TClientEndpoint &endpoint) {
  IniFile ini(path);
  const QString general = QStringLiteral("GENERAL");
  ini.WriteInteger(general, QStringLiteral("Port"), endpoint.Port);
  ini.WriteString(general, QStringLiteral("Address"), endpoint.Address);
  // The returned value is only whether IniFile::Save succeeded.
  return ini.Save();
}

} // namespace gui
