#include "engine/base/logger.h"

#include "engine/base/date_format.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

// "dir/name.ext" -> "dir/name" + suffix; a name without extension keeps its
// whole name.
QString ReplaceExtension(const QString &fileName, const QString &suffix) {
  const qsizetype slash = fileName.lastIndexOf(u'/');
  const qsizetype dot = fileName.lastIndexOf(u'.');
  const qsizetype end = dot > slash + 1 ? dot : fileName.size();
  return fileName.left(end) + suffix;
}

} // namespace

TLogger::TLogger() : fileName_(DefaultLogFileName()), clock_(&QDateTime::currentDateTime) {}

TLogger::~TLogger() = default;

QString TLogger::DefaultLogFileName() {
  QString program;
  if (QCoreApplication::instance() != nullptr)
    program = QCoreApplication::applicationFilePath();
  if (program.isEmpty())
    program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  return ReplaceExtension(program, QStringLiteral(".log"));
}

void TLogger::SetFileName(const QString &fileName) {
  if (!fileName.isEmpty())
    fileName_ = fileName;
}

void TLogger::SetClock(std::function<QDateTime()> clock) {
  clock_ = clock ? std::move(clock) : std::function<QDateTime()>(&QDateTime::currentDateTime);
}

void TLogger::Log(const QString &text, bool fileOnly) {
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
  const QDateTime now = clock_();
  const QString line = FormatDate(QLatin1String(LineDateFormat), now) + QStringLiteral(": ") +
                       text + QStringLiteral("\r\n");
  file.write(line.toUtf8());
  file.flush();
  const qint64 size = file.size();
  file.close();
  if (size >= RotateSize) {
    // Fails when the target exists: the file then grows until a later try.
    QFile::rename(
        fileName_,
        ReplaceExtension(fileName_, FormatDate(QStringLiteral("_YYMMDD_HHNNSS'.log'"), now)));
  }
}
