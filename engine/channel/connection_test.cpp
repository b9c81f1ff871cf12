/*
 * Tests TConnection against its two device objects: defaults, setters reaching both objects, mode
 * switching, results of idle operations, INI edge cases, the settings round trip, which modes
 * start a collector thread, and Close racing a link that ends on its own. The fixture waits for
 * every created collector to report that it has ended.
 */
#include "engine/channel/connection.h"

#include "devobj/kbdowl/kb_dowl.h"
#include "engine/base/engine_messages.h"
#include "engine/base/ini_file.h"
#include "engine/kb4/kb4_dowl.h"
#include "sim/kb2/kb2_device.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Receives the collector's messages; counts the ended collectors.
class Window : public QObject {
public:
  // Counts WM_COLLECTOR_ENDED messages; each destroyed connection must produce one.
  int Ended = 0;
  bool event(QEvent *e) override {
    TEngineEvent *m = TEngineEvent::From(e);
    if (m == nullptr)
      return QObject::event(e);
    Ended += m->Message() == WM_COLLECTOR_ENDED;
    return true;
  }
};

class Connection : public ::testing::Test {
protected:
  Connection() {
    testsupport::qtApp();
    conn_->OnLog = [this](const QString &line) { lines_ << line; };
  }
  // conn_ is destroyed first, then the test waits until the collectors of all connections built so
  // far have ended.
  ~Connection() override {
    conn_.reset();
    EXPECT_TRUE(testsupport::waitUntil([&] { return window_.Ended == made_; }));
  }
  // Every connection made here adds to made_, so the destructor waits for its collector too.
  std::unique_ptr<TConnection> Make(int index, const QString &ini) {
    ++made_;
    return std::make_unique<TConnection>(&channel_, &window_, index, ini);
  }
  void WriteIni(const QByteArray &text) {
    QFile f(ini_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }

  Window window_;
  int channel_ = 0; // stands for the owning channel
  // Starts at 1 because conn_ is built together with the fixture.
  int made_ = 1;
  std::unique_ptr<TConnection> conn_ = std::make_unique<TConnection>(&channel_, &window_);
  QStringList lines_;
  testsupport::TempDir tmp_;
  QString ini_ = QString::fromStdString(tmp_.file("Orlix.ini"));
};

TEST_F(Connection, DefaultsAtCreation) {
  EXPECT_EQ(conn_->GetMode(), 2);
  EXPECT_EQ(conn_->GetIP(), "127.0.0.1");
  EXPECT_EQ(conn_->GetPort(), 23);
  EXPECT_TRUE(conn_->GetNvt());
  EXPECT_FALSE(conn_->GetServer());
  EXPECT_FALSE(conn_->GetAuth());
  EXPECT_EQ(conn_->GetPswd(), "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6");
  EXPECT_EQ(conn_->GetState(), 0);
  EXPECT_EQ(conn_->Kb4().Host(), "127.0.0.1");
  EXPECT_EQ(conn_->Kb4().Port(), 23);
}

TEST_F(Connection, SettersReachBothObjects) {
  conn_->SetIP("10.0.0.7");
  conn_->SetPort(4001);
  conn_->SetPswd(QString(40, u'p'));
  conn_->SetUser("DEV1");
  conn_->SetFtpPort(2121);
  conn_->SetPasive(false);
  conn_->SetFtpFile("x.dat");
  conn_->SetMailFolder("/mail");
  EXPECT_EQ(conn_->Kb2().Address, "10.0.0.7");
  EXPECT_EQ(conn_->Kb4().Host(), "10.0.0.7");
  EXPECT_EQ(conn_->Kb2().Port, 4001);
  EXPECT_EQ(conn_->Kb4().Port(), 4001);
  EXPECT_EQ(conn_->Kb2().TeaKey, std::string(40, 'p'));
  EXPECT_EQ(conn_->Kb4().Password(), QString(40, u'p'));
  // The collector keeps only 32 characters of the 40 as its decryption password.
  EXPECT_EQ(conn_->Kb4().DecryptPassword(), QString(32, u'p'));
  EXPECT_EQ(conn_->Kb4().User(), "DEV1");
  EXPECT_EQ(conn_->Kb4().DeviceId(), "DEV1");
  EXPECT_EQ(conn_->Kb4().ActivePort(), 2121);
  EXPECT_FALSE(conn_->Kb4().Passive());
  EXPECT_EQ(conn_->Kb4().FileName(), "x.dat");
  EXPECT_EQ(conn_->GetMailFolder(), "/mail");
}

TEST_F(Connection, ModeSwitchKeepsEachObjectsOwnMode) {
  conn_->SetMode(1);
  EXPECT_EQ(conn_->Kb2().Mode, 1);
  conn_->SetMode(3);
  EXPECT_EQ(conn_->GetMode(), 3);
  EXPECT_EQ(conn_->Kb4().Mode(), TKb4Dowl::ModeFtpServer);
  EXPECT_EQ(conn_->Kb2().Mode, 1);
  conn_->SetMode(4);
  EXPECT_EQ(conn_->GetMode(), 4);
  EXPECT_EQ(conn_->Kb4().Mode(), TKb4Dowl::ModeEmail);
  // 7 is not a mode, so mode 4 stays.
  conn_->SetMode(7);
  EXPECT_EQ(conn_->GetMode(), 4);
  conn_->SetMode(1);
  EXPECT_EQ(conn_->GetMode(), 1);
  // Going back to KB2 leaves the collector in mail mode for a later switch.
  EXPECT_EQ(conn_->Kb4().Mode(), TKb4Dowl::ModeEmail);
}

TEST_F(Connection, IdleOperations) {
  // An idle KB2 link closes with 0, and Disconnect finds nothing to end.
  EXPECT_EQ(conn_->Close(), 0);
  EXPECT_EQ(conn_->Disconnect(), 0);
  char buf[8];
  EXPECT_EQ(conn_->Read(buf, sizeof buf), 0);
  conn_->SetServer(true);
  conn_->SetMode(0);
  // In the server role, DownloadNow returns -5 without calling the KB2 object.
  EXPECT_EQ(conn_->DownloadNow(), -5);
  // Listening needs REPBUF or RAW, and the server role.
  conn_->SetMode(2);
  EXPECT_EQ(conn_->Listen(), -4);
  conn_->SetServer(false);
  conn_->SetMode(0);
  EXPECT_EQ(conn_->Listen(), -5);
  // None of these results writes a log line.
  EXPECT_TRUE(lines_.isEmpty()) << lines_.join('|').toStdString();
  conn_->SetMode(4);
  EXPECT_EQ(conn_->Close(), 0);
  EXPECT_EQ(conn_->Disconnect(), -2); // the collector has no cycle to stop
}

TEST_F(Connection, InvalidTeaKeyRefusesToListen) {
  conn_->SetServer(true);
  conn_->SetMode(0);
  conn_->SetAuth(true);
  conn_->SetPswd("not a key");
  EXPECT_EQ(conn_->Listen(), -3);
  EXPECT_EQ(lines_, QStringList{"Error: Invalid TEA key format"});
}

// CHANNEL0 has a mode of 7, which is ignored, so mode 2 stays. CHANNEL1 has no IP key and so gets
// the file defaults. CHANNEL2's port is not a number and becomes 23.
TEST_F(Connection, IniEdgeCases) {
  WriteIni("[CHANNEL0]\nIP= 10.0.0.7 : 4001 \nMode=7\n"
           "[CHANNEL1]\nName=no address\nMode=3\n"
           "[CHANNEL2]\nIP=10.0.0.7:x\nMode=0\n");
  auto c0 = Make(0, ini_);
  EXPECT_EQ(c0->GetIP(), "10.0.0.7");
  EXPECT_EQ(c0->GetPort(), 4001);
  EXPECT_EQ(c0->GetMode(), 2);
  auto c1 = Make(1, ini_);
  EXPECT_EQ(c1->GetIP(), "127.0.0.1");
  EXPECT_EQ(c1->GetPort(), 23);
  EXPECT_EQ(c1->GetMode(), 3);
  EXPECT_EQ(c1->GetUser(), "user");
  EXPECT_EQ(c1->GetFtpPort(), 22);
  EXPECT_EQ(c1->GetFtpFile(), "default.dat");
  EXPECT_TRUE(c1->GetPasive());
  auto c2 = Make(2, ini_);
  EXPECT_EQ(c2->GetIP(), "10.0.0.7");
  EXPECT_EQ(c2->GetPort(), 23);
  EXPECT_EQ(c2->GetMode(), 0);
  // No section: the creation defaults stay.
  auto c9 = Make(9, ini_);
  EXPECT_EQ(c9->GetUser(), conn_->GetUser());
  EXPECT_EQ(c9->GetMode(), 2);
}

TEST_F(Connection, SettingsRoundTrip) {
  conn_->SetMode(4);
  conn_->SetIP("192.168.1.5");
  conn_->SetPort(4001);
  conn_->SetNvt(false);
  conn_->SetServer(true);
  conn_->SetAuth(true);
  conn_->SetUser("DEV1");
  conn_->SetPswd("secret");
  conn_->SetPasive(false);
  conn_->SetFtpPort(2121);
  conn_->SetFtpFile("x.dat");
  {
    IniFile ini(ini_);
    conn_->StoreToIni(ini, 4);
    ASSERT_TRUE(ini.Save());
  }
  // Reads the section back into a new connection; Mode 4 and the password survive the encrypted
  // storage.
  auto r = Make(4, ini_);
  const TConnectionSettings a = conn_->Settings();
  const TConnectionSettings b = r->Settings();
  EXPECT_EQ(b.Mode, 4);
  EXPECT_EQ(a.Address, b.Address);
  EXPECT_EQ(a.Port, b.Port);
  EXPECT_EQ(a.Nvt, b.Nvt);
  EXPECT_EQ(a.Server, b.Server);
  EXPECT_EQ(a.Auth, b.Auth);
  EXPECT_EQ(a.User, b.User);
  EXPECT_EQ(b.Pswd, "secret");
  EXPECT_EQ(a.Pasive, b.Pasive);
  EXPECT_EQ(a.FtpPort, b.FtpPort);
  EXPECT_EQ(a.FtpFile, b.FtpFile);
}

// The threads of this process now.
int ThreadCount() {
  // Counts the entries under /proc/self/task, one for each thread of the process.
  return int(
      QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

TEST_F(Connection, KbTwoModesStartNoCollectorThread) {
  // Whatever the process starts once (on the first connection) is there now.
  const int before = ThreadCount();
  std::vector<std::unique_ptr<TConnection>> many;
  // Ten connections in KB2 modes only.
  for (int mode : {0, 1, 2, 0, 1, 2, 0, 1, 2, 2}) {
    many.push_back(Make(-1, QString()));
    many.back()->SetMode(mode);
  }
  EXPECT_EQ(ThreadCount(), before);

  // The collector's thread comes with its first cycle. (At least one: a
  // sanitizer's runtime may start its own helper thread meanwhile.)
  many.back()->SetMode(4);
  many.back()->Kb4().SetMailFolder(QString::fromStdString(tmp_.path().string()));
  many.back()->Kb4().SetTempFolder(QString::fromStdString(tmp_.path().string()));
  ASSERT_EQ(many.back()->Kb4().Start(), 0);
  // Waits for the cycle to finish (state 0) so the thread check runs after a complete cycle.
  ASSERT_TRUE(testsupport::waitUntil([&] { return many.back()->Kb4().State() == 0; }));
  EXPECT_GE(ThreadCount(), before + 1);
}

} // namespace

namespace {

// A KB2 object whose link ends on its own in the moment before Close runs:
// `end` makes the device leave and the worker has stopped when Close goes on.
class EndsBeforeCloseKb : public qvxapi::TKbDowl {
public:
  // end is called at most once, from the first Close.
  EndsBeforeCloseKb(void *owner, std::function<void()> end)
      : TKbDowl(owner), end_(std::move(end)) {}
  int Close() override {
    if (end_) {
      end_();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Waits up to 10 seconds for the dropped link to reach state 0, so the base Close then sees
      // a link that has already ended.
      while (State() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // Cleared so any later Close goes straight to the base class.
      end_ = nullptr;
    }
    return TKbDowl::Close();
  }

private:
  std::function<void()> end_;
};

// A simulated KB2 device serves three raw bytes; dropping its connection during Close must still
// give 0 and a single disconnect report.
TEST_F(Connection, CloseSucceedsWhenTheLinkEndedJustBefore) {
  sim::Kb2Config cfg;
  cfg.raw_data = {'a', 'b', 'c'};
  sim::Kb2Device dev(cfg);
  ASSERT_TRUE(dev.start());
  TConnection conn(&channel_, &window_,
                   std::make_unique<EndsBeforeCloseKb>(&channel_, [&] { dev.drop_connection(); }));
  // Built directly instead of through Make, so it is counted here for the fixture's wait.
  ++made_;
  QStringList lines;
  int disconnects = 0;
  conn.OnLog = [&](const QString &line) { lines << line; };
  conn.OnDisconnected = [&](const TLinkEnd &) { ++disconnects; };
  conn.SetMode(0);
  // Raw mode without telnet framing, aimed at the simulated device's port.
  conn.SetNvt(false);
  conn.SetPort(dev.port());
  ASSERT_EQ(conn.DownloadNow(), 0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return conn.GetState() == 2; }));

  // Close receives -2 from the ended link and returns 0.
  EXPECT_EQ(conn.Close(), 0);
  EXPECT_EQ(conn.GetState(), 0);
  // The link's end is reported once, by the worker's own stop.
  ASSERT_TRUE(testsupport::waitUntil([&] { return disconnects == 1; }));
  // Keeps events flowing for a while so a second disconnect report, if any, would be counted.
  testsupport::pumpEvents(std::chrono::milliseconds(100));
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(lines.filter("Disconnect device").size(), 1) << lines.join('|').toStdString();
}

} // namespace
