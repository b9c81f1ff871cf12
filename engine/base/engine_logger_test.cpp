/*
 * Exercises the file logger in a temporary directory, with a fixed clock and a listener that
 * records every line it hears, so expected file contents can be written as exact strings. Each
 * line reaches the listener as given and the file as a timestamp, a colon, a space, the text and
 * CRLF. The tests cover the order of listener and file write, file-only lines, the file switch,
 * open failures, size-based rotation with a name taken from the clock, durability when the process
 * is killed, the default file name and escaping of control characters.
 */
#include "engine/base/logger.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <csignal>
#include <filesystem>
#include <vector>

namespace {

// The test clock always returns this time, so every timestamp prefix and the rotated file name in
// the expectations follow from it.
const QDateTime kNow(QDate(2024, 1, 31), QTime(23, 59, 59));

// Gives empty content when the file cannot be opened, so a missing file compares equal to an empty
// one.
QByteArray ReadAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates or truncates the file and sets its length; a failing ASSERT returns only from this
// helper, not from the calling test.
void MakeFileOfSize(const QString &path, qint64 size) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_TRUE(f.resize(size));
}

class Logger : public ::testing::Test {
protected:
  // Tests that replace the file name, clock or listener do so after this constructor has run.
  Logger() {
    logger.SetFileName(path);
    logger.SetClock([] { return kNow; });
    logger.SetOnLog([this](const QString &line) { heard.push_back(line); });
  }

  testsupport::TempDir dir;
  QString path = QString::fromStdString(dir.file("Orlix.log"));
  // The base name followed by the fixed clock as two-digit year, month and day, then hour, minute
  // and second, in the same directory.
  QString rotated = QString::fromStdString(dir.file("Orlix_240131_235959.log"));
  std::vector<QString> heard;
  // Declared last, so it is destroyed first, while heard, which its listener writes to, still
  // exists.
  TLogger logger;
};

TEST_F(Logger, WritesDatedLineAfterTellingTheListener) {
  // Starts at a value no read can return, so the final check also proves the listener ran.
  QByteArray fileWhenHeard = "unset";
  logger.SetOnLog([&](const QString &line) {
    heard.push_back(line);
    fileWhenHeard = ReadAll(path);
  });
  logger.Log("PBX: Channel is activated");
  logger.Log("second");

  EXPECT_EQ(ReadAll(path), "31/01/2024 23:59:59: PBX: Channel is activated\r\n"
                           "31/01/2024 23:59:59: second\r\n");
  EXPECT_EQ(heard, (std::vector<QString>{"PBX: Channel is activated", "second"}));
  // The variable was last set during the second Log, when the file still held only the first line:
  // the listener is called before the line is written.
  EXPECT_EQ(fileWhenHeard, "31/01/2024 23:59:59: PBX: Channel is activated\r\n");
}

TEST_F(Logger, FileOnlyLineSkipsTheListener) {
  // A true second argument sends the line to the file only.
  logger.Log("quiet", true);
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(ReadAll(path), "31/01/2024 23:59:59: quiet\r\n");
}

TEST_F(Logger, FileSwitchOffStillTellsTheListenerAndCreatesNoFile) {
  logger.SetLogFileEnable(false);
  logger.Log("only live");
  EXPECT_EQ(heard, std::vector<QString>{"only live"});
  // Switching the file off creates nothing on disk, not even an empty file.
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(logger.GetLogFileEnable());
}

TEST_F(Logger, MissingFolderReportsOnEveryLine) {
  const QString bad = QString::fromStdString(dir.file("no/such/folder/Orlix.log"));
  // The folders do not exist and are not created.
  logger.SetFileName(bad);
  logger.Log("one");
  logger.Log("two");
  const QString failed = "Open LOG file " + bad + " failed";
  // Nothing about the failure is remembered: every line retries the open and reports the failure
  // again, right after the line itself.
  EXPECT_EQ(heard, (std::vector<QString>{"one", failed, "two", failed}));
  EXPECT_FALSE(QFile::exists(bad));
}

TEST_F(Logger, RotatesOnceTheFileReachesTheLimit) {
  struct Case {
    qint64 before;
    bool rotated;
  };
  // The new line adds 32 bytes. 4999000 becomes 4999032 and stays below 5000000, while 4999999
  // becomes 5000031, so rotation follows the write once the size reaches 5000000.
  const Case cases[] = {{4999000, false}, {4999999, true}, {5000000, true}, {6000000, true}};
  for (const Case &c : cases) {
    // A previous case may have left only the rotated file, so both are cleared.
    QFile::remove(path);
    QFile::remove(rotated);
    MakeFileOfSize(path, c.before);
    logger.Log("next line");
    // sizeof counts the terminating NUL, hence the minus one: 32 bytes.
    const qint64 after = c.before + qint64(sizeof("31/01/2024 23:59:59: next line\r\n") - 1);
    if (c.rotated) {
      EXPECT_FALSE(QFile::exists(path)) << c.before;
      EXPECT_EQ(QFileInfo(rotated).size(), after) << c.before;
    } else {
      EXPECT_EQ(QFileInfo(path).size(), after) << c.before;
      EXPECT_FALSE(QFile::exists(rotated)) << c.before;
    }
  }
  // The next line starts a new file under the configured name.
  logger.Log("fresh");
  EXPECT_EQ(ReadAll(path), "31/01/2024 23:59:59: fresh\r\n");
}

TEST_F(Logger, FailedRenameLeavesTheFileGrowing) {
  MakeFileOfSize(path, 5000000);
  // The rotated name is already taken, so the rename cannot happen.
  MakeFileOfSize(rotated, 10);
  logger.Log("kept");
  // The line is still appended: 21 bytes of prefix, 4 of text and 2 of CRLF make 27.
  EXPECT_EQ(QFileInfo(path).size(), 5000000 + 27);
  EXPECT_EQ(QFileInfo(rotated).size(), 10);

  // A second later the name is free and the rotation succeeds.
  logger.SetClock([] { return kNow.addSecs(1); });
  logger.Log("then rotated");
  EXPECT_FALSE(QFile::exists(path));
  // One second later the clock rolls into the next day, giving a rotated name that is free.
  EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.file("Orlix_240201_000000.log"))));
}

TEST_F(Logger, AbruptEndLosesNothingAlreadyLogged) {
  // The child writes two lines and kills itself, so no destructor or exit-time flush runs; the
  // parent still finds both lines on disk.
  EXPECT_EXIT(
      {
        TLogger child;
        child.SetFileName(path);
        child.Log("first");
        child.Log("second");
        std::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const QByteArray content = ReadAll(path);
  // The child uses the real clock, so only the line count and the ending are checked.
  EXPECT_EQ(content.count("\r\n"), 2);
  EXPECT_TRUE(content.endsWith(": second\r\n"));
}

TEST_F(Logger, FileNameDefaultsBesideTheProgram) {
  TLogger fresh;
  // With no name set, the log is named after the running program (here the test binary) with a
  // .log extension.
  EXPECT_TRUE(fresh.GetFileName().endsWith("/engine_logger_test.log"))
      << fresh.GetFileName().toStdString();
  // An empty name restores the default instead of being used.
  fresh.SetFileName("");
  EXPECT_TRUE(fresh.GetFileName().endsWith("/engine_logger_test.log"));
  EXPECT_TRUE(fresh.GetLogFileEnable());
}

TEST_F(Logger, ControlCharactersAreShownEscaped) {
  // The input mixes an accented letter, CRLF, a terminal escape, a tab, DEL and U+0085, so one Log
  // call could otherwise start a second line in the file.
  logger.Log(QString::fromUtf8("Ch\xc3\xa9: name\r\nfake line\x1b[31m\tred\x7f\xc2\x85"));
  const QString expected =
      QString::fromUtf8("Ch\xc3\xa9: name\\r\\nfake line\\x1b[31m\\tred\\x7f\\x85");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], expected);
  // The file receives the same escaped text as the listener.
  EXPECT_EQ(ReadAll(path), "31/01/2024 23:59:59: " + expected.toUtf8() + "\r\n");
}

} // namespace
