// The bytes of Orlix.ini: a fixed configuration is loaded, changed through
// records, extended by new channels and stored; the file must equal the
// stored one byte for byte. Any change to how settings are read, applied or
// written shows here first.
//
// Two things differ on every run and are put in a fixed form before the
// comparison: a secret encoded afresh (random filler, see password_store.h)
// is replaced by its decoded text, and the channel number in a newly
// generated queue file name by "<id>". Values taken over from the input
// file are compared as they are.
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"
#include "engine/manager/manager_test_support.h"
#include "tests/support/read_file.h"

#include <QRegularExpression>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using managertest::Fixture;

QString TestData(const char *name) {
  return QStringLiteral(ORLIX_MANAGER_TESTDATA "/") + QString::fromLatin1(name);
}

// The written file in the fixed form described above.
QByteArray Normalised(const QByteArray &written, const QByteArray &input, const QString &iniPath) {
  const IniFile ini(iniPath);
  const QRegularExpression header(QStringLiteral("^\\[(.*)\\]$"));
  const QRegularExpression newQueueName(QStringLiteral("^TmpFileName=tmp-\\d+-"));
  QByteArray out;
  QString section;
  for (const QByteArray &line : written.split('\n')) {
    const QString text = QString::fromUtf8(line);
    if (const auto m = header.match(text); m.hasMatch())
      section = m.captured(1);
    QByteArray kept = line;
    if (!line.isEmpty() && !input.contains(line)) {
      if (line.startsWith("Pswd="))
        kept = "Pswd=<secret " + SecretText(ReadSecret(ini, section, "Pswd", {})) + ">";
      else if (newQueueName.match(text).hasMatch())
        kept =
            QString(text).replace(newQueueName, QStringLiteral("TmpFileName=tmp-<id>-")).toUtf8();
    }
    out += kept + '\n';
  }
  out.chop(1);
  return out;
}

class ManagerIniBytes : public Fixture {};

TEST_F(ManagerIniBytes, StoredFileMatchesTheReferenceByteForByte) {
  const QByteArray input = testsupport::readFile(TestData("orlix_input.ini"));
  ASSERT_FALSE(input.isEmpty());
  WriteIni(input);
  TChannelManager &m = Manager();
  m.SetClock([] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0)); });
  ASSERT_TRUE(m.LoadFromIni());
  ASSERT_EQ(m.GetCount(), 3);
  ASSERT_TRUE(WaitActivatorDone());

  // A marked change of a loaded channel: a new name, a prefix with blanks
  // around it, another schedule.
  TChannelRecord change = EmptyChannelRecord();
  change.Name.Set(QStringLiteral("REPBUF Nord"));
  change.NameMark = 1;
  change.FilePrefix.Set(QStringLiteral(" A "));
  change.FilePrefixMark = 1;
  change.DownloadFreq = 13;
  change.DownloadFreqMark = 1;
  m.ApplyChannelRecord(1, change);

  // New channels in both KB4 modes, each with its own secret.
  TChannelRecord ftp = CompleteTestRecord(QStringLiteral("FTP Ost"));
  ftp.AutoActive = 0;
  ftp.Mode = 3;
  ftp.IP.Set("10.1.1.1");
  ftp.Port = 21;
  ftp.User.Set("ftpuser");
  ftp.Pswd.Set("ftp-secret-1");
  ftp.Auth = 1;
  ftp.Pasive = 0;
  ftp.FtpPort = 2121;
  ftp.FtpFile.Set("data.kb4");
  ftp.FileDateEnable = 1;
  ftp.FileDateFormat.Set("YYMMDD");
  ASSERT_EQ(m.AddChannel(ftp), 3);

  TChannelRecord mail = CompleteTestRecord(QStringLiteral("Mail \u2013 West \u00e4\u00f6\u00fc"));
  mail.AutoActive = 0;
  mail.LogEnable = 0;
  mail.Mode = 4;
  mail.User.Set("KB4-0042");
  mail.Pswd.Set("mail secret");
  mail.Auth = 1;
  mail.ShareReadOnly = 0;
  mail.FileExt.Set("cdr");
  mail.MAC.Set("00:1A:2B:3C:4D:60");
  ASSERT_EQ(m.AddChannel(mail), 4);

  ASSERT_TRUE(m.StoreToIni());
  const QByteArray written = testsupport::readFile(ini_);
  const QByteArray expected = testsupport::readFile(TestData("orlix_expected.ini"));
  ASSERT_FALSE(expected.isEmpty());
  EXPECT_EQ(Normalised(written, input, ini_).toStdString(), expected.toStdString());
}

// Loading a list of channels reads the file once, and loading writes
// nothing to it.
TEST_F(ManagerIniBytes, LoadingManyChannelsOpensTheFileOnce) {
  QByteArray text = General();
  for (int i = 0; i < 20; ++i)
    text += Section(i, "C" + QByteArray::number(i), "AutoActive=0\n");
  WriteIni(text);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(ini_).constData(),
                              IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE),
            0);
  TChannelManager &m = Manager();
  ASSERT_TRUE(m.LoadFromIni());
  ASSERT_EQ(m.GetCount(), 20);
  ASSERT_TRUE(WaitActivatorDone());

  int opens = 0, writes = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
    for (char *at = buffer; at < buffer + n;) {
      const auto *event = reinterpret_cast<const inotify_event *>(at);
      opens += (event->mask & IN_OPEN) != 0;
      writes += (event->mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0;
      at += sizeof(inotify_event) + event->len;
    }
  close(watch);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(testsupport::readFile(ini_), text);
}

} // namespace
