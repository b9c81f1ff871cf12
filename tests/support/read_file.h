#pragma once
// Tests only (header only): a whole file's bytes, empty when it cannot be
// read (a missing file and an empty one look alike on purpose: tests wait for
// content to appear).
#include <QByteArray>
#include <QFile>
#include <QString>

namespace testsupport {

inline QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace testsupport
