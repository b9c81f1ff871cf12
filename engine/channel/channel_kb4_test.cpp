// KB4 channels end to end: the collector's blocks reach the channel's data
// file through the owner's window (AppendData), from an e-mail folder and
// from the device's FTP server.
#include "engine/channel/channel.h"

#include "engine/base/date_time.h"
#include "engine/channel/channel_test_owner.h"
#include "sim/kb4/kb4_file_writer.h"
#include "sim/kb4/kb4_ftp_device.h"
#include "tests/support/read_file.h"

#include <QDir>
#include <curl/curl.h>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using channeltest::Fixture;

class ChannelKb4 : public Fixture {
protected:
  // libcurl needs its global setup once before any handle is used and its cleanup after the last,
  // so both run once around the whole suite.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
  static void TearDownTestSuite() { curl_global_cleanup(); }

  TChannel &Kb4Channel(int mode) {
    TChannel &c = MakeChannel();
    c.SetName("KB4");
    c.SetMode(uint8_t(mode));
    c.SetFileDateEnable(false);
    c.SetFileSrcDir("$(SRC_DIR)/mail");
    // Points the fixture's window at this channel so the collector messages it receives are handed
    // back to this channel, as the owner does.
    Win().Target = &c;
    // A fixed clock makes the download time predictable; the mail test compares it, encoded, at
    // the end.
    c.SetClock([] { return QDateTime(QDate(2024, 5, 6), QTime(10, 7, 30)); });
    return c;
  }
};

TEST_F(ChannelKb4, MailFolderFilesAreAppendedInFileIdOrder) {
  TChannel &c = Kb4Channel(4);
  c.SetUser("DEV1");
  c.SetPswd("mailpass");
  ASSERT_TRUE(c.Activate());
  c.Activated();
  const std::string folder = c.GetSrcPath().toStdString();
  // The "$(SRC_DIR)/mail" pattern set in Kb4Channel expands with the fixture's source folder.
  ASSERT_EQ(folder, (src_ + "/mail").toStdString());
  // Written before a.kb4 but carrying the later file id, so the expected order can only come from
  // the ids, not from names or write order.
  ASSERT_TRUE(kb4sim::writeKb4File(folder + "/b.kb4", {"DEV1", "240506_101500_0002", "mailpass"},
                                   "second block\r\n"));
  ASSERT_TRUE(kb4sim::writeKb4File(folder + "/a.kb4", {"DEV1", "240506_101000_0001", "mailpass"},
                                   "first block\r\n"));
  // Another device's file stays where it is.
  ASSERT_TRUE(
      kb4sim::writeKb4File(folder + "/c.kb4", {"DEV2", "240506_101000_0001", "other"}, "not ours"));

  ASSERT_TRUE(c.DownloadNow());
  // The download runs on the collector's thread, so right after DownloadNow nothing has been
  // received yet.
  EXPECT_EQ(c.GetStatus().LastRx, 0u);
  ASSERT_TRUE(testsupport::waitUntil([&] { return Win().Count(WM_COLLECTOR_DONE) == 1; }));
  EXPECT_EQ(testsupport::readFile(c.GetDataFilePath()), "first block\r\nsecond block\r\n");
  // 13 bytes from the first block plus 14 from the second give 27.
  EXPECT_EQ(c.GetStatus().Rx, 27u);
  EXPECT_EQ(c.GetStatus().LastRx, 27u);
  EXPECT_EQ(c.GetStatus().FileSize, 27u);
  EXPECT_EQ(c.GetLastDownload(), EncodeDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 7, 30))));
  EXPECT_EQ(c.GetState(), 0);
  // Only the other device's file is left: both processed files are gone from the folder.
  EXPECT_EQ(QDir(c.GetSrcPath()).entryList(QDir::Files), QStringList{"c.kb4"});
  EXPECT_GE(Win().Count(WM_COLLECTOR_STATE), 1);
}

TEST_F(ChannelKb4, FtpFileIsAppendedAndDeletedOnTheDevice) {
  testsupport::TempDir root;
  std::ofstream(root.file("default.dat"), std::ios::binary) << "ftp data\r\n";
  kb4sim::Kb4FtpDevice device({root.path().string(), "kb4", "secret"});
  // Port 0 means the simulated server did not start, and the test stops here.
  ASSERT_NE(device.port(), 0) << "FTP server did not come up";

  TChannel &c = Kb4Channel(3);
  c.SetIP("127.0.0.1");
  c.SetPort(device.port());
  c.SetUser("kb4");
  c.SetPswd("secret");
  c.SetPasive(true);
  c.SetFtpFile("default.dat");
  ASSERT_TRUE(c.Activate());
  ASSERT_TRUE(c.DownloadNow());
  ASSERT_TRUE(testsupport::waitUntil([&] { return Win().Count(WM_COLLECTOR_DONE) == 1; }));
  EXPECT_EQ(testsupport::readFile(c.GetDataFilePath()), "ftp data\r\n");
  EXPECT_EQ(c.GetStatus().Rx, 10u);
  // After fetching its 10 bytes the download removes the file from the device's root.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(root.file("default.dat"))));
  EXPECT_TRUE(Win().HasLine("Successful data download (10 bytes)"));
}

TEST_F(ChannelKb4, DeactivateStopsTheCollector) {
  TChannel &c = Kb4Channel(4);
  c.SetUser("DEV1");
  ASSERT_TRUE(c.Activate());
  EXPECT_TRUE(c.Deactivate()); // idle: nothing to stop
  EXPECT_FALSE(c.GetActive());
  // Once deactivated the channel refuses a download.
  EXPECT_FALSE(c.DownloadNow());
}

} // namespace
