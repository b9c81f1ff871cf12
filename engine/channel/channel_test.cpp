/*
 * Tests TChannel through channeltest::Fixture. MakeChannel builds channels, optionally loading a
 * section of ini_. dest_ and src_ are the default folders, and Win records the log lines and
 * messages the channel posts. SetClock pins the time, so file names and due times are fixed
 * values. The tests cover defaults, building the data file name and folders from patterns,
 * activation and scheduling, error and disconnect reporting, and the round trip through the INI
 * file.
 */
#include "engine/channel/channel.h"

#include "engine/base/date_time.h"
#include "engine/base/ini_file.h"
#include "engine/channel/channel_test_owner.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using channeltest::Fixture;

// Seconds default to 0, so most times here fall on a whole minute.
QDateTime At(int y, int mo, int d, int h, int mi, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

class Channel : public Fixture {};

TEST_F(Channel, NewChannelDefaults) {
  TChannel &c = MakeChannel();
  EXPECT_EQ(c.GetName(), "<Unknown>");
  EXPECT_TRUE(c.GetLogEnable());
  EXPECT_TRUE(c.GetAutoActive());
  EXPECT_EQ(c.GetFileDestDir(), "$(DEST_DIR)/Quarvel/Orlix");
  EXPECT_EQ(c.GetFileSrcDir(), "");
  EXPECT_EQ(c.GetFilePrefix(), "$(CHANNEL_NAME)");
  EXPECT_EQ(c.GetFileExt(), "txt");
  EXPECT_EQ(c.GetFileDateFormat(), "YYYYMMDD");
  EXPECT_TRUE(c.GetFileDateEnable());
  EXPECT_EQ(c.GetDownloadFreq(), 1);
  EXPECT_TRUE(c.GetShareReadOnly());
  EXPECT_EQ(c.GetMAC(), "00:00:00:00:00:00");
  EXPECT_FALSE(c.GetActive());
  EXPECT_TRUE(IsDateTimeNone(c.GetNextDue()));
  EXPECT_TRUE(IsDateTimeNone(c.GetLastDownload()));
  const TChannelStatus s = c.GetStatus();
  EXPECT_EQ(s.Rx + s.LastRx + s.Queue + s.FileSize, 0u);
  EXPECT_EQ(c.GetMode(), 2);
  EXPECT_EQ(c.GetIP(), "127.0.0.1");
  EXPECT_EQ(c.GetPort(), 23);
  EXPECT_TRUE(c.GetNvt());
  EXPECT_FALSE(c.GetServer());
  EXPECT_EQ(c.GetState(), 0);
}

TEST_F(Channel, DataFileNameFromThePatterns) {
  TChannel &c = MakeChannel();
  // A fixed clock fixes the date part of the data file name.
  c.SetClock([] { return At(2024, 5, 6, 10, 7); });
  c.SetName("PBX");
  c.SetIP("192.168.1.5");
  c.SetPort(23);
  c.SetFilePrefix("$(CHANNEL_NAME)_$(IP):$(PORT)");
  c.SetFileDestDir("$(DEST_DIR)\\Quarvel\\$(CHANNEL_NAME)");
  c.SetFileSrcDir("$(SRC_DIR)/mail/$(IP)");
  c.RecomputePaths();
  // The prefix has name, IP and port filled in, and ':' becomes '.', giving "PBX_192.168.1.5.23".
  // The date follows as YYYYMMDD, then '.' and the extension.
  EXPECT_EQ(c.GetDataFileName(), "PBX_192.168.1.5.2320240506.txt");
  // Backslashes in the folder pattern come out as '/' separators.
  EXPECT_EQ(c.GetDestPath(), dest_ + "/Quarvel/PBX");
  EXPECT_EQ(c.GetDataFilePath(), dest_ + "/Quarvel/PBX/PBX_192.168.1.5.2320240506.txt");
  // RecomputePaths creates the destination and source folders.
  EXPECT_TRUE(QDir(dest_ + "/Quarvel/PBX").exists());
  EXPECT_EQ(c.GetSrcPath(), src_ + "/mail/192.168.1.5");
  EXPECT_TRUE(QDir(c.GetSrcPath()).exists());
  // The connection's mail folder follows the computed source path.
  EXPECT_EQ(c.Connection().GetMailFolder(), c.GetSrcPath());
  // The queue file lives in the destination folder under the generated tmp- name.
  EXPECT_TRUE(c.GetTmpFileName().startsWith("tmp-"));
  EXPECT_EQ(c.GetQueueFilePath(), c.GetDestPath() + "/" + c.GetTmpFileName());

  c.SetFileDateEnable(false);
  c.UpdateDataFileName();
  // With the date disabled the name ends at the port, then ".txt".
  EXPECT_EQ(c.GetDataFileName(), "PBX_192.168.1.5.23.txt");
}

TEST_F(Channel, QueueFileNamesDifferBetweenChannels) {
  TChannel &a = MakeChannel();
  TChannel &b = MakeChannel();
  a.RecomputePaths();
  b.RecomputePaths();
  EXPECT_NE(a.GetTmpFileName(), b.GetTmpFileName());
  // Generated names match tmp-digits-digits.two digits, and two channels never share one.
  EXPECT_TRUE(QRegularExpression("^tmp-\\d+-\\d+\\.\\d\\d$").match(a.GetTmpFileName()).hasMatch())
      << a.GetTmpFileName().toStdString();
}

TEST_F(Channel, HostileNameStaysInsideTheFolder) {
  TChannel &c = MakeChannel();
  c.SetName("../../x/..");
  c.SetFileDestDir("$(DEST_DIR)/$(CHANNEL_NAME)");
  c.SetFileDateEnable(false);
  c.RecomputePaths();
  // The hostile name ends up as a single folder directly inside dest_, and the data file name
  // holds no '/'.
  EXPECT_EQ(QFileInfo(c.GetDestPath()).path(), dest_);
  EXPECT_EQ(QFileInfo(c.GetDataFilePath()).path(), c.GetDestPath());
  EXPECT_FALSE(c.GetDataFileName().contains(u'/'));
}

TEST_F(Channel, DateSeparatorsAndExtensionStayInTheName) {
  TChannel &c = MakeChannel();
  c.SetClock([] { return At(2024, 5, 6, 10, 7); });
  c.SetName("PBX");
  c.SetFileDateFormat("YY/MM/DD");
  c.SetFileExt("a/b");
  c.RecomputePaths();
  // Slashes in the date format and the extension become '_', so the separators stay inside one
  // file name.
  EXPECT_EQ(c.GetDataFileName(), "PBX24_05_06.a_b");
}

TEST_F(Channel, DataFileChangesWithTheDate) {
  TChannel &c = MakeChannel();
  // One second before midnight. One second later UpdateDataFileName moves to the next day's file.
  QDateTime now = At(2024, 5, 6, 23, 59, 59);
  c.SetClock([&] { return now; });
  c.SetName("PBX");
  c.RecomputePaths();
  EXPECT_EQ(c.GetDataFileName(), "PBX20240506.txt");
  now = now.addSecs(1);
  c.UpdateDataFileName();
  EXPECT_EQ(c.GetDataFileName(), "PBX20240507.txt");
}

TEST_F(Channel, EmptyDefaultFolderMeansTheProgramFolder) {
  // Empty default folders resolve to the program's own folder.
  owner_.SetDirs(QString(), QString());
  TChannel &c = MakeChannel();
  c.SetFileDestDir("$(DEST_DIR)");
  c.SetFileSrcDir("$(SRC_DIR)");
  c.RecomputePaths();
  EXPECT_EQ(c.GetDestPath(), QCoreApplication::applicationDirPath());
  EXPECT_EQ(c.GetSrcPath(), QCoreApplication::applicationDirPath());
}

TEST_F(Channel, SetFilePrefixDropsLeadingBlanksOnly) {
  TChannel &c = MakeChannel();
  c.SetFilePrefix(" A ");
  EXPECT_EQ(c.GetFilePrefix(), "A ");
  // StoreToIni writes section 0 to ini_, and MakeChannel(0, ini_) below loads the prefix back.
  c.StoreToIni(ini_, 0);
  {
    IniFile ini(ini_);
    // The stored value is the prefix between double quotes.
    QFile f(ini_);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("FilePrefix=\"A \"\n"));
  }
  TChannel &r = MakeChannel(0, ini_);
  EXPECT_EQ(r.GetFilePrefix(), "A ");
}

TEST_F(Channel, LogLinesCarryTheNameUnlessDisabled) {
  TChannel &c = MakeChannel();
  c.SetName("PBX");
  c.Log("hello");
  c.SetLogEnable(false);
  c.Log("hidden");
  // Log lines reach the window through the event loop, so events are pumped. Only the line logged
  // while enabled arrives, prefixed with the name.
  testsupport::pumpEvents(std::chrono::milliseconds(20));
  EXPECT_EQ(Win().Lines(), QStringList{"PBX: hello"});
}

TEST_F(Channel, ActivationLifecycle) {
  TChannel &c = MakeChannel();
  c.SetName("PBX");
  c.SetClock([] { return At(2024, 5, 6, 10, 7, 30); });
  // With the default schedule code 1 and the clock at 10:07:30, the next due time is the next
  // whole minute, 10:08:00.
  ASSERT_TRUE(c.Activate());
  EXPECT_TRUE(c.GetActive());
  EXPECT_EQ(c.GetNextDue(), EncodeDateTime(At(2024, 5, 6, 10, 8)));
  EXPECT_TRUE(IsDateTimeNone(c.GetLastDownload()));
  EXPECT_TRUE(c.QueueTimerActive());
  EXPECT_TRUE(QDir(c.GetDestPath()).exists());
  // A client-role channel does not touch the network on activation.
  EXPECT_EQ(c.GetState(), 0);

  // A second Activate returns false and the channel stays active.
  EXPECT_FALSE(c.Activate());
  EXPECT_TRUE(c.GetActive());

  // Activated logs the activation and posts WM_CHANNEL_CHANGED.
  c.Activated();
  ASSERT_TRUE(WaitLine("PBX: Channel is activated"));
  EXPECT_GE(Win().Count(WM_CHANNEL_CHANGED), 1);

  EXPECT_TRUE(c.Deactivate());
  EXPECT_FALSE(c.GetActive());
  EXPECT_FALSE(c.QueueTimerActive());
  EXPECT_TRUE(IsDateTimeNone(c.GetNextDue()));
  ASSERT_TRUE(WaitLine("PBX: Channel is deactivated"));

  const size_t lines = Win().Lines().size();
  // Deactivating an inactive channel still returns true but logs nothing. DownloadNow and
  // Disconnect refuse on an inactive channel.
  EXPECT_TRUE(c.Deactivate());
  testsupport::pumpEvents(std::chrono::milliseconds(20));
  EXPECT_EQ(Win().Lines().size(), lines);
  EXPECT_FALSE(c.DownloadNow());
  EXPECT_FALSE(c.Disconnect());
}

TEST_F(Channel, ActivatedResetsTheCounters) {
  TChannel &c = MakeChannel();
  ASSERT_TRUE(c.Activate());
  // Rx counts the appended bytes. Activated clears Rx and LastRx, while FileSize still reports the
  // 3 bytes in the data file.
  c.AppendData(QByteArray("abc"));
  EXPECT_EQ(c.GetStatus().Rx, 3u);
  c.Activated();
  EXPECT_EQ(c.GetStatus().Rx, 0u);
  EXPECT_EQ(c.GetStatus().LastRx, 0u);
  EXPECT_EQ(c.GetStatus().FileSize, 3u);
}

TEST_F(Channel, ScheduleCodeOutsideTheTableIsNeverDue) {
  TChannel &c = MakeChannel();
  c.SetClock([] { return At(2024, 5, 6, 10, 7, 30); });
  // Codes 0 and 14 fall outside the schedule table and get no due time. Code 13 gives the coming
  // midnight.
  for (uint8_t code : {0, 14}) {
    c.SetDownloadFreq(code);
    c.ComputeNextDue();
    EXPECT_TRUE(IsDateTimeNone(c.GetNextDue())) << int(code);
  }
  c.SetDownloadFreq(13);
  c.ComputeNextDue();
  EXPECT_EQ(c.GetNextDue(), EncodeDateTime(At(2024, 5, 7, 0, 0)));
}

TEST_F(Channel, ServerRoleIsNeverScheduled) {
  TChannel &c = MakeChannel();
  c.SetServer(true);
  c.SetClock([] { return At(2024, 5, 6, 10, 7, 30); });
  c.ComputeNextDue();
  EXPECT_TRUE(IsDateTimeNone(c.GetNextDue()));
}

TEST_F(Channel, KindSixErrorAsksTheOwnerToDeactivate) {
  TChannel &c = MakeChannel();
  // An error of kind 5 only posts WM_CHANNEL_CHANGED. Kind 6 posts that too, plus
  // WM_CHANNEL_FAILED carrying the channel, hence 2 and 1.
  c.ConnectionError(TLinkError{5, 1, "x"});
  c.ConnectionError(TLinkError{6, 77, "no memory"});
  ASSERT_TRUE(testsupport::waitUntil([&] { return Win().Count(WM_CHANNEL_FAILED) == 1; }));
  EXPECT_EQ(Win().Count(WM_CHANNEL_CHANGED), 2);
  for (const auto &m : Win().Messages) {
    if (m.Code == WM_CHANNEL_FAILED) {
      EXPECT_EQ(m.Channel, &c);
    }
  }
}

TEST_F(Channel, DisconnectAfterAPlainDownloadLogsTheBytes) {
  TChannel &c = MakeChannel();
  c.SetName("PBX");
  c.SetClock([] { return At(2024, 5, 6, 10, 7, 30); });
  // After DeviceConnected and 12 bytes, an end with code 2 logs the byte count and records the
  // clock time as the last download.
  c.DeviceConnected();
  c.AppendData(QByteArray(12, 'x'));
  c.DeviceDisconnected(TLinkEnd{2, true});
  ASSERT_TRUE(WaitLine("PBX: Successful data download (12 bytes)"));
  EXPECT_EQ(c.GetLastDownload(), EncodeDateTime(At(2024, 5, 6, 10, 7, 30)));

  // Without an established connection nothing is counted as a download.
  c.SetClock([] { return At(2024, 5, 6, 11, 0); });
  // Neither of these ends adds a line, so exactly one download line is ever logged.
  c.DeviceDisconnected(TLinkEnd{1, false});
  c.DeviceDisconnected(TLinkEnd{3, true}); // whole buffer: the connection logged it
  testsupport::pumpEvents(std::chrono::milliseconds(20));
  EXPECT_EQ(Win().Lines().filter("Successful data download").size(), 1);
}

TEST_F(Channel, StoreAndLoadThroughTheIniFile) {
  {
    TChannel &c = MakeChannel();
    c.SetName("PBX");
    c.SetLogEnable(false);
    c.SetAutoActive(false);
    c.SetFileDestDir("$(DEST_DIR)/out");
    c.SetFileSrcDir("$(SRC_DIR)/in");
    c.SetFilePrefix("$(CHANNEL_NAME)-");
    c.SetFileExt("cdr");
    c.SetFileDateFormat("YYMMDD");
    c.SetFileDateEnable(false);
    c.SetDownloadFreq(7);
    c.SetShareReadOnly(false);
    c.SetMAC("00:20:4A:01:02:03");
    c.SetMode(1);
    c.SetIP("10.0.0.7");
    c.SetPort(4001);
    c.SetNvt(false);
    c.SetAuth(true);
    c.SetPswd("0123ABCD:4567EF01:89ABCDEF:01234567");
    c.RecomputePaths();
    // The values go to section 3, which MakeChannel(3, ini_) reads back.
    c.StoreToIni(ini_, 3);
  }
  TChannel &r = MakeChannel(3, ini_);
  EXPECT_EQ(r.GetName(), "PBX");
  EXPECT_FALSE(r.GetLogEnable());
  EXPECT_FALSE(r.GetAutoActive());
  EXPECT_EQ(r.GetFileDestDir(), "$(DEST_DIR)/out");
  EXPECT_EQ(r.GetFileSrcDir(), "$(SRC_DIR)/in");
  EXPECT_EQ(r.GetFilePrefix(), "$(CHANNEL_NAME)-");
  EXPECT_EQ(r.GetFileExt(), "cdr");
  EXPECT_EQ(r.GetFileDateFormat(), "YYMMDD");
  EXPECT_FALSE(r.GetFileDateEnable());
  EXPECT_EQ(r.GetDownloadFreq(), 7);
  EXPECT_FALSE(r.GetShareReadOnly());
  EXPECT_EQ(r.GetMAC(), "00:20:4A:01:02:03");
  EXPECT_EQ(r.GetMode(), 1);
  EXPECT_EQ(r.GetIP(), "10.0.0.7");
  EXPECT_EQ(r.GetPort(), 4001);
  EXPECT_FALSE(r.GetNvt());
  EXPECT_TRUE(r.GetAuth());
  EXPECT_EQ(r.GetPswd(), "0123ABCD:4567EF01:89ABCDEF:01234567");
  // Loading recomputed the paths with the loaded address.
  EXPECT_EQ(r.GetDataFilePath(), dest_ + "/out/PBX-.cdr");
}

TEST_F(Channel, MissingSectionKeepsTheDefaults) {
  // Section 5 is absent, so the defaults stay and the paths are still computed from them.
  TChannel &c = MakeChannel(5, ini_);
  EXPECT_EQ(c.GetName(), "<Unknown>");
  EXPECT_EQ(c.GetMode(), 2);
  // The paths were computed all the same.
  EXPECT_EQ(c.GetDestPath(), dest_ + "/Quarvel/Orlix");
}

TEST_F(Channel, FailedSaveIsLogged) {
  TChannel &c = MakeChannel();
  c.SetName("PBX");
  // The folder doesn't exist, so the save fails and the failure is logged with the file's path.
  const QString bad = dest_ + "/missing/folder/Orlix.ini";
  c.StoreToIni(bad, 0);
  EXPECT_TRUE(WaitLine("PBX: Store <TChannel> to INI file " + bad + " failed"));
}

} // namespace
