/*
 * Expands channel folder and file name patterns into paths and names. Patterns and the two default
 * folders get "/" separators, while channel name, address and port first pass through
 * SafeMacroValue; ReplaceMacros then substitutes everything and trailing separators are trimmed.
 * DataFileName joins base and extension and keeps the result within NAME_MAX bytes in the file
 * system encoding. CreateFolder is the only function that touches the disk.
 */
#include "engine/channel/channel_paths.h"

#include "engine/base/macro_replace.h"

#include <QDir>
#include <QFile>
#include <climits>

namespace {

QString Slashes(QString path) {
  path.replace(u'\\', u'/');
  return path;
}

// Stops at one character so a bare "/" stays the root, while "/a///" becomes "/a".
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
  // Every run of two or more dots becomes as many "_", so "a..b" gives "a__b" while "a.b" keeps
  // its single dot; a lone "." passes this loop untouched and is handled below.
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
  // "$(DEST_DIR)" is replaced before "$(SRC_DIR)", so a "$(SRC_DIR)" inside the destination
  // default is expanded as well, but a "$(DEST_DIR)" inside the source default is not.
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
  // With ":" becoming ".", "$(IP):$(PORT)" yields e.g. "192.168.1.5.23"; the final PlainFileName
  // also turns separators written in the pattern itself into "_".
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

namespace {

qsizetype EncodedSize(const QString &text) {
  return QFile::encodeName(text).size();
}

// Drops whole characters from the end until the text's encoding fits.
QString CutToBytes(QString text, qsizetype bytes) {
  while (!text.isEmpty() && EncodedSize(text) > bytes) {
    text.chop(1);
    // A character outside the basic plane is a surrogate pair; dropping the dangling high half
    // keeps the pair whole.
    if (!text.isEmpty() && text.back().isHighSurrogate())
      text.chop(1);
  }
  return text;
}

} // namespace

QString DataFileName(const QString &base, const QString &ext) {
  QString b = base;
  QString e = ext;
  const auto name = [&] { return b + u'.' + e; };
  if (EncodedSize(name()) > NAME_MAX) {
    // One byte goes to the dot: with NAME_MAX 255 and "txt", room is 251, so a 300-letter base is
    // cut to 251 letters.
    const qsizetype room = NAME_MAX - 1 - EncodedSize(e);
    if (room >= 1) {
      b = CutToBytes(b, room);
    } else {
      // The extension alone leaves no room: the base keeps one byte and the extension takes the
      // rest, e.g. "PBX" with 300 "x" gives "P." plus 253 "x".
      b = CutToBytes(b, 1);
      e = CutToBytes(e, NAME_MAX - 1 - EncodedSize(b));
    }
  }
  const QString out = name();
  // Empty parts give "." (both empty) or ".." (one of them "."); a leading "_" turns them into
  // ordinary names.
  if (out == QStringLiteral(".") || out == QStringLiteral(".."))
    return u'_' + out;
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
