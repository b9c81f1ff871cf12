/*
 * Reads the call-record resource as Latin-1 and splits it at LF, dropping each line's trailing CR
 * and one empty last line; a missing resource gives an empty list.
 */
#include "config/pbx/call_records.h"

#include <QFile>

namespace config {

QStringList LoadCallRecords() {
  QFile file(QStringLiteral(":/pbx/crecords.txt"));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
  for (QString &line : lines)
    if (line.endsWith(QLatin1Char('\r')))
      line.chop(1);
  if (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  return lines;
}

} // namespace config
