/*
 * Writes log lines with their control characters escaped. Each line goes to an optional OnLog
 * callback and to a file that is opened for appending for that one line. After the write, a file
 * that has reached RotateSize is renamed to a time-stamped name built by ReplaceExtension.
 */
#include "engine/base/logger.h"

#include "devlib/core/posix_file.h"
#include "engine/base/date_format.h"

#include <QFile>
#include <algorithm>

namespace {

// "dir/name.ext" -> "dir/name" + suffix; a name without extension keeps its
// whole name.
QString ReplaceExtension(const QString &fileName, const QString &suffix) {
  const qsizetype slash = fileName.lastIndexOf(u'/');
  const qsizetype dot = fileName.lastIndexOf(u'.');
  // A dot counts only after the last slash and not as its first character. "dir/name.ext" gives
  // end 8, so "dir/name" plus the suffix; with "dir/.rc" the dot at 4 is not past 4, so the whole
  // name is kept.
  const qsizetype end = dot > slash + 1 ? dot : fileName.size();
  return fileName.left(end) + suffix;
}

} // namespace

QString EscapeControlCharacters(const QString &text) {
  const auto isControl = [](QChar c) {
    const char16_t u = c.unicode();
    // C0 is below 0x20; DEL is 0x7f and C1 is 0x80 to 0x9f.
    return u < 0x20 || (u >= 0x7f && u <= 0x9f);
  };
  // Most texts have nothing to escape and are returned as they are, without a copy loop.
  if (std::none_of(text.begin(), text.end(), isControl))
    return text;
  QString out;
  out.reserve(text.size() + 8);
  for (const QChar c : text) {
    if (!isControl(c)) {
      out += c;
      continue;
    }
    switch (c.unicode()) {
    case u'\n':
      out += QStringLiteral("\\n");
      break;
    case u'\r':
      out += QStringLiteral("\\r");
      break;
    case u'\t':
      out += QStringLiteral("\\t");
      break;
    default:
      // Other codes become two lower-case hex digits, zero-padded: ESC (27) gives "\x1b", and 0x85
      // gives "\x85".
      out += QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
    }
  }
  return out;
}

TLogger::TLogger() : fileName_(DefaultLogFileName()), clock_(&QDateTime::currentDateTime) {}

TLogger::~TLogger() = default;

QString TLogger::DefaultLogFileName() {
  return ReplaceExtension(QFile::decodeName(posix::ProgramPath().c_str()), QStringLiteral(".log"));
}

void TLogger::SetFileName(const QString &fileName) {
  if (!fileName.isEmpty())
    fileName_ = fileName;
}

void TLogger::SetClock(std::function<QDateTime()> clock) {
  // An empty function falls back to the local clock, so clock_ can always be called.
  clock_ = clock ? std::move(clock) : std::function<QDateTime()>(&QDateTime::currentDateTime);
}

void TLogger::Log(const QString &raw, bool fileOnly) {
  // Names from devices and clients end up in lines: a line break must not
  // start an undated line, nor an escape sequence reach a terminal.
  const QString text = EscapeControlCharacters(raw);
  // OnLog gets the escaped text without a date; only the file line gets one.
  if (onLog_ && !fileOnly)
    onLog_(text);
  if (fileEnable_)
    WriteLine(text);
}

void TLogger::WriteLine(const QString &text) {
  QFile file(fileName_);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    if (onLog_)
      onLog_(QStringLiteral("Open LOG file ") + fileName_ + QStringLiteral(" failed"));
    return;
  }
  // One time value serves both the line's date and any rotation name, so they match.
  const QDateTime now = clock_();
  const QString line = FormatDate(QLatin1String(LineDateFormat), now) + QStringLiteral(": ") +
                       text + QStringLiteral("\r\n");
  file.write(line.toUtf8());
  file.flush();
  // Measured after flush, so the size includes the line just written.
  const qint64 size = file.size();
  file.close();
  // With a file at 4,999,990 bytes, a 20-byte line brings it to 5,000,010, which is at least
  // RotateSize, so "dir/engine.log" becomes "dir/engine" plus the formatted time plus ".log".
  if (size >= RotateSize) {
    // Fails when the target exists: the file then grows until a later try.
    QFile::rename(
        fileName_,
        ReplaceExtension(fileName_, FormatDate(QStringLiteral("_YYMMDD_HHNNSS'.log'"), now)));
  }
}
