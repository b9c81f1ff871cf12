/*
 * Creates each missing level of a folder path, top down, with mkdir mode 0700, so no parent is
 * made with a wider mode.
 */
#include "engine/base/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <sys/stat.h>

bool MakePrivatePath(const QString &folder) {
  const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  if (QFileInfo(path).isDir())
    return true;
  // The levels that are missing, from the top down.
  QStringList missing;
  for (QString level = path; !QFileInfo::exists(level); level = QFileInfo(level).path()) {
    missing.prepend(level);
    if (QFileInfo(level).path() == level)
      break;
  }
  // EEXIST is no failure; the isDir check below still rejects a non-folder left there.
  for (const QString &level : missing)
    if (::mkdir(QFile::encodeName(level).constData(), S_IRWXU) != 0 && errno != EEXIST)
      return false;
  return QFileInfo(path).isDir();
}
