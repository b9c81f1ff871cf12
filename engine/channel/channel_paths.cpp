#include "engine/channel/channel_paths.h"

#include "engine/base/macro_replace.h"

#include <QDir>

namespace {

QString Slashes(QString path) {
  path.replace(u'\\', u'/');
  return path;
}

QString TrimTrailingSeparators(QString path) {
  while (path.size() > 1 && path.endsWith(u'/'))
    path.chop(1);
  return path;
}

} // namespace

QString SafeMacroValue(const QString &value) {
  QString out = value;
  for (qsizetype i = 0; i < out.size(); ++i) {
    const QChar c = out[i];
    if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
      out[i] = u'_';
  }
  qsizetype i = 0;
  while (i < out.size()) {
    if (out[i] != u'.') {
      ++i;
      continue;
    }
    qsizetype run = 1;
    while (i + run < out.size() && out[i + run] == u'.')
      ++run;
    if (run >= 2)
      out.replace(i, run, QString(run, u'_'));
    i += run;
  }
  if (out == QStringLiteral("."))
    out = QStringLiteral("_");
  return out;
}

QString ExpandDestFolder(const QString &pattern, const TPatternValues &values) {
  const QString out = ReplaceMacros(
      Slashes(pattern), {{QStringLiteral("$(DEST_DIR)"), Slashes(values.DestDir)},
                         {QStringLiteral("$(SRC_DIR)"), Slashes(values.SrcDir)},
                         {QStringLiteral("$(CHANNEL_NAME)"), SafeMacroValue(values.ChannelName)},
                         {QStringLiteral("$(IP)"), SafeMacroValue(values.IP)},
                         {QStringLiteral("$(PORT)"), SafeMacroValue(values.Port)}});
  return TrimTrailingSeparators(out);
}

QString ExpandSrcFolder(const QString &pattern, const TPatternValues &values) {
  const QString out = ReplaceMacros(
      Slashes(pattern), {{QStringLiteral("$(SRC_DIR)"), Slashes(values.SrcDir)},
                         {QStringLiteral("$(DEST_DIR)"), Slashes(values.DestDir)},
                         {QStringLiteral("$(CHANNEL_NAME)"), SafeMacroValue(values.ChannelName)},
                         {QStringLiteral("$(IP)"), SafeMacroValue(values.IP)},
                         {QStringLiteral("$(PORT)"), SafeMacroValue(values.Port)}});
  return TrimTrailingSeparators(out);
}

QString ExpandPrefix(const QString &pattern, const TPatternValues &values) {
  QString out = ReplaceMacros(
      pattern, {{QStringLiteral("$(CHANNEL_NAME)"), SafeMacroValue(values.ChannelName)},
                {QStringLiteral("$(IP)"), SafeMacroValue(values.IP)},
                {QStringLiteral("$(PORT)"), SafeMacroValue(values.Port)}});
  out.remove(u'<');
  out.remove(u'>');
  out.replace(u':', u'.');
  return PlainFileName(out);
}

QString PlainFileName(const QString &text) {
  QString out = text;
  out.replace(u'/', u'_');
  out.replace(u'\\', u'_');
  return out;
}

bool CreateFolder(const QString &path) {
  if (path.isEmpty())
    return false;
  QDir dir(path);
  if (dir.exists())
    return true;
  return QDir().mkpath(path);
}
