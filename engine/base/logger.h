#pragma once
// The engine's log: one text file appended line by line and rotated by size,
// plus a live copy of each line for whoever listens (OnLog).
//
// Each line is written as "<date and time>: <text>\r\n" with the date as
// LineDateFormat. The file is opened, appended to and closed for every line,
// so other programs may read, copy or delete it at any time and a crash loses
// nothing already logged. When the file has reached RotateSize bytes after a
// line, it is renamed to its name with the extension replaced by the time as
// "_YYMMDD_HHNNSS'.log'"; the next line starts a new file. A failed rename
// (for instance the target exists) leaves the file growing until a later
// rotation succeeds. Rotated files are never touched again.
//
// Control characters of a text (C0, DEL, C1) are shown escaped in the line
// ("\n", "\r", "\t", "\x1b"), in the file and for OnLog alike.
//
// One logger per engine, created by the channel manager and used only on the
// engine thread (no locking).
#include <QDateTime>
#include <QString>
#include <functional>

// The text with every control character escaped as described above.
QString EscapeControlCharacters(const QString &text);

class TLogger {
public:
  using TOnLog = std::function<void(const QString &)>;

  static constexpr qint64 RotateSize = 5000000;
  static constexpr const char *LineDateFormat = "DD/MM/YYYY HH:NN:SS";

  // The file name starts as DefaultLogFileName(); the file switch is on.
  TLogger();
  virtual ~TLogger();
  TLogger(const TLogger &) = delete;
  TLogger &operator=(const TLogger &) = delete;

  // Emits one line: first to OnLog (when set and fileOnly is false), then to
  // the file (when the file switch is on). A file that cannot be opened gives
  // "Open LOG file <name> failed" to OnLog and the line is not written.
  virtual void Log(const QString &text, bool fileOnly = false);

  // An empty name is ignored.
  void SetFileName(const QString &fileName);
  QString GetFileName() const { return fileName_; }

  void SetOnLog(TOnLog onLog) { onLog_ = std::move(onLog); }
  const TOnLog &GetOnLog() const { return onLog_; }

  void SetLogFileEnable(bool enable) { fileEnable_ = enable; }
  bool GetLogFileEnable() const { return fileEnable_; }

  // Source of the current time for line dates and rotation names; the local
  // clock unless replaced (tests).
  void SetClock(std::function<QDateTime()> clock);

  // The running program's path with its extension replaced by ".log".
  static QString DefaultLogFileName();

private:
  void WriteLine(const QString &text);

  QString fileName_;
  TOnLog onLog_;
  bool fileEnable_ = true;
  std::function<QDateTime()> clock_;
};
