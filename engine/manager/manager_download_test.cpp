// The first complete data path: channels of the manager download from the
// simulated devices over real sockets (and an e-mail folder) into their
// data files, on schedule and on demand.
#include "engine/base/date_time.h"
#include "engine/manager/manager_test_support.h"
#include "sim/kb2/kb2_device.h"
#include "sim/kb4/kb4_file_writer.h"
#include "sim/kb4/kb4_ftp_device.h"
#include "tests/support/read_file.h"

#include <fstream>

namespace {

using managertest::Fixture;

QByteArray CallRecords(int n) {
  QByteArray out;
  for (int i = 0; i < n; ++i)
    out += "06/05/24 10:" + QByteArray::number(10 + i % 50) +
           " 201 0123456789 00:01:" + QByteArray::number(10 + i % 50) + "\r\n";
  return out;
}

std::vector<uint8_t> Bytes(const QByteArray &text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

QDateTime At(int h, int mi, int s) {
  return QDateTime(QDate(2024, 5, 6), QTime(h, mi, s));
}

class ManagerDownload : public Fixture {
protected:
  // A client-role channel aimed at 127.0.0.1:port, activated and confirmed
  // through the activation thread.
  int ActiveClient(const QString &name, int mode, int port, bool nvt) {
    TChannelRecord r = Record(name);
    r.Mode = uint8_t(mode);
    r.Port = port;
    r.Nvt = nvt ? 1 : 0;
    const int index = Add(r);
    EXPECT_TRUE(Manager().SubmitActivationList({index}, false));
    EXPECT_TRUE(WaitActivatorDone());
    EXPECT_TRUE(WaitLine(name + ": Channel is activated"));
    return index;
  }
  bool WaitFile(int index, const QByteArray &content) {
    return testsupport::waitUntil(
        [&] { return testsupport::readFile(Manager().GetDataFilePath(index)) == content; },
        std::chrono::seconds(30));
  }
};

TEST_F(ManagerDownload, ScheduledDownloadStartsAtTheDueTime) {
  const QByteArray data = CallRecords(30);
  sim::Kb2Config cfg;
  cfg.raw_data = Bytes(data);
  cfg.close_after_sent = cfg.raw_data.size();
  sim::Kb2Device device(cfg);
  ASSERT_TRUE(device.start());

  TChannelManager &m = Manager();
  QDateTime now = At(10, 7, 30);
  m.SetClock([&] { return now; });
  const int index = ActiveClient("PBX", 0, device.port(), false);
  EXPECT_EQ(m.GetNextDue(index), EncodeDateTime(At(10, 8, 0)));

  m.Tick();
  now = At(10, 7, 59);
  m.Tick();
  EXPECT_EQ(m.GetState(index), 0) << "nothing is due before 10:08";
  EXPECT_EQ(device.connections(), 0);

  now = At(10, 8, 0);
  m.Tick();
  // The download starts at once; on a busy machine it may even be over already.
  EXPECT_TRUE(m.GetState(index) != 0 || device.connections() == 1);
  EXPECT_EQ(m.GetNextDue(index), EncodeDateTime(At(10, 9, 0)));
  const QString n = QString::number(data.size());
  ASSERT_TRUE(WaitLine("PBX: Successful data download (" + n + " bytes)"));
  EXPECT_EQ(testsupport::readFile(m.GetDataFilePath(index)), data);
  EXPECT_EQ(m.GetLastDownload(index), EncodeDateTime(now));
  EXPECT_EQ(m.GetStatus(index).FileSize, uint32_t(data.size()));
  EXPECT_EQ(device.connections(), 1);

  // The timer's own next tick starts nothing more before the next due time.
  const size_t ticks = rec_.StatusEvents.size();
  ASSERT_TRUE(testsupport::waitUntil([&] { return rec_.StatusEvents.size() > ticks; }));
  EXPECT_EQ(device.connections(), 1);
}

TEST_F(ManagerDownload, ServerRoleAndInactiveChannelsDoNotDownload) {
  TChannelManager &m = Manager();
  TChannelRecord r = Record("S");
  r.Server = 1;
  const int server = Add(r);
  const int inactive = Add(Record("I"));
  EXPECT_FALSE(m.DownloadNow(inactive));
  EXPECT_FALSE(m.DisconnectChannel(inactive));
  m.SetPort(server, 0);
  ASSERT_TRUE(m.SubmitActivationList({server}, false));
  ASSERT_TRUE(WaitActivatorDone());
  ASSERT_TRUE(m.GetActive(server));
  EXPECT_FALSE(m.DownloadNow(server));
  EXPECT_TRUE(IsDateTimeNone(m.GetNextDue(server)));
}

// DownloadNow in every download mode, each against its simulated device.
class ManagerDownloadMode : public ManagerDownload, public ::testing::WithParamInterface<int> {};

TEST_P(ManagerDownloadMode, DownloadNowFillsTheDataFile) {
  const int mode = GetParam();
  const QByteArray data = CallRecords(mode == 0 ? 40 : 200);
  TChannelManager &m = Manager();
  std::unique_ptr<sim::Kb2Device> kb2;
  std::unique_ptr<kb4sim::Kb4FtpDevice> ftp;
  testsupport::TempDir ftpRoot;
  int index = -1;

  switch (mode) {
  case 0: { // RAW: the device sends its stream and closes
    sim::Kb2Config cfg;
    cfg.raw_data = Bytes(data);
    cfg.close_after_sent = cfg.raw_data.size();
    kb2 = std::make_unique<sim::Kb2Device>(cfg);
    ASSERT_TRUE(kb2->start());
    index = ActiveClient("M0", 0, kb2->port(), false);
    break;
  }
  case 1:   // REPBUF: the ring is replayed up to the write pointer
  case 2: { // AUTO: the device's kind is detected first
    sim::Kb2Config cfg;
    cfg.mode = sim::Kb2Config::Mode::repbuf;
    cfg.banner = "<DUD51 H V2.4 0A1B2C3#*RepBuf>";
    cfg.ring = Bytes(data);
    cfg.write_ptr = uint32_t(data.size());
    kb2 = std::make_unique<sim::Kb2Device>(cfg);
    ASSERT_TRUE(kb2->start());
    index = ActiveClient("M" + QString::number(mode), mode, kb2->port(), true);
    break;
  }
  case 3: { // KB4 files from the device's FTP server
    std::ofstream(ftpRoot.file("default.dat"), std::ios::binary) << data.toStdString();
    ftp = std::make_unique<kb4sim::Kb4FtpDevice>(
        kb4sim::Kb4FtpDevice::Options{ftpRoot.path().string(), "kb4", "secret"});
    ASSERT_NE(ftp->port(), 0) << "FTP server did not come up";
    TChannelRecord r = Record("M3");
    r.Mode = 3;
    r.Port = ftp->port();
    r.User.Set("kb4");
    r.Pswd.Set("secret");
    r.FtpFile.Set("default.dat");
    index = Add(r);
    break;
  }
  case 4: { // KB4 files from a folder of e-mail attachments
    TChannelRecord r = Record("M4");
    r.Mode = 4;
    r.User.Set("DEV1");
    r.Pswd.Set("mailpass");
    index = Add(r);
    const std::string folder = (src_ + "/M4").toStdString();
    ASSERT_TRUE(kb4sim::writeKb4File(folder + "/a.kb4", {"DEV1", "240506_101000_0001", "mailpass"},
                                     data.toStdString()));
    break;
  }
  }
  if (mode >= 3) {
    ASSERT_TRUE(m.SubmitActivationList({index}, false));
    ASSERT_TRUE(WaitActivatorDone());
  }

  ASSERT_TRUE(m.GetActive(index));
  ASSERT_TRUE(m.DownloadNow(index));
  ASSERT_TRUE(WaitFile(index, data)) << testsupport::readFile(m.GetDataFilePath(index)).size();
  if (mode == 1 || mode == 2) { // a replay stays open until the link is idle
    EXPECT_TRUE(m.DisconnectChannel(index));
  }
  const QString name = "M" + QString::number(mode);
  const QString n = QString::number(data.size());
  if (mode == 4) {
    EXPECT_TRUE(WaitLine(name + ": Data file was decoded successful (" + n + " bytes): " + src_ +
                         "/M4/a.kb4"));
  } else {
    EXPECT_TRUE(WaitLine(name + ": Successful data download (" + n + " bytes)"));
  }
  EXPECT_TRUE(testsupport::waitUntil([&] { return m.GetState(index) == 0; }));
  // The collector reports the end of its cycle after the data: wait for it.
  EXPECT_TRUE(testsupport::waitUntil([&] { return !IsDateTimeNone(m.GetLastDownload(index)); }));
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ManagerDownloadMode, ::testing::Values(0, 1, 2, 3, 4),
                         [](const auto &info) { return "Mode" + std::to_string(info.param); });

} // namespace
