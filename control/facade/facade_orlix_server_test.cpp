// The engine facade: what it writes at shut-down and when, where log lines
// go with and without a connected client, the manager's events as client
// notifications, and a stop that leaves no listening socket behind.
#include "control/facade/orlix_server.h"
#include "control/protocol/control_test_client.h"
#include "control/server/control_server.h"
#include "engine/base/channel_record_test_data.h"
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"
#include "engine/base/store_settings.h"
#include "engine/manager/channel_manager.h"
#include "tests/support/loopback_port.h"
#include "tests/support/qt_app.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

namespace {

using controltest::TMatch;
using controltest::TTestClient;
using namespace std::chrono_literals;

// Whether something accepts connections on 127.0.0.1:port.
bool Accepts(int port) {
  // Waits until the attempt settles: an accepting port ends in ConnectedState and a refused one in
  // UnconnectedState.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, quint16(port));
  testsupport::waitUntil([&] {
    return socket.state() == QAbstractSocket::ConnectedState ||
           socket.state() == QAbstractSocket::UnconnectedState;
  });
  return socket.state() == QAbstractSocket::ConnectedState;
}

// Each test gets a temporary folder holding the ini file, the log file and the data folder.
// Server() builds the facade on first use and Destroy() tears it down; the destructor also calls
// Destroy() before printing the collected lines.
class Facade : public ::testing::Test {
protected:
  Facade() {
    testsupport::qtApp();
    QDir().mkpath(dest_);
  }
  ~Facade() override {
    Destroy();
    // The lines gathered through OnLog are printed only for a failed test, to show what the engine
    // said.
    if (HasFailure())
      for (const QString &line : lines_)
        std::cerr << "  log: " << line.toStdString() << "\n";
  }

  // DestDir and SrcDir both name the data folder inside the temporary folder.
  QByteArray General() const {
    return "[GENERAL]\nDestDir=" + dest_.toUtf8() + "\nSrcDir=" + dest_.toUtf8() + "\n";
  }
  // The caller's more carries per-test keys such as AutoActive=1, which then win over the
  // AutoActive=0 default placed after them.
  static QByteArray Section(int n, const QByteArray &name, const QByteArray &more = {}) {
    // The first of two equal keys wins: more overrides the defaults after it.
    return "[CHANNEL" + QByteArray::number(n) + "]\nName=" + name + "\n" + more +
           "AutoActive=0\nFileDateEnable=0\nFileDestDir=$(DEST_DIR)\n";
  }
  // Truncate makes a rewrite within one test, as in the malformed-password loop, keep nothing of
  // the previous text.
  void WriteIni(const QByteArray &text) {
    QFile f(ini_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }

  // The facade with its files in the temporary folder; its control server
  // listens on the loopback interface only.
  TOrlixServer &Server(uint8_t kind = hkService) {
    // Built once: later calls return the same facade, so kind only counts on the first call after
    // construction or Destroy().
    if (!server_) {
      server_ = std::make_unique<TOrlixServer>(kind);
      server_->SetIniFileName(ini_);
      server_->SetLogFileName(log_);
      server_->ControlServer().SetListenAddress(QHostAddress::LocalHost);
      // lines_ receives what the facade hands its local handler, which HandleLog does only while
      // no client is connected.
      server_->OnLog = [this](const QString &line) { lines_ << line; };
    }
    return *server_;
  }
  // The port is read back after listening because 0 is asked for.
  int Listen() {
    EXPECT_TRUE(Server().ControlServer().Listen(0));
    return Server().GetControlPort();
  }
  // After the reset it waits until TChannelManager::Lingering() is 0, so the next facade or test
  // starts with none lingering.
  void Destroy() {
    if (!server_)
      return;
    server_.reset();
    EXPECT_TRUE(testsupport::waitUntil([] { return TChannelManager::Lingering() == 0; }));
  }
  // Counts the occurrences of ": " + line + CRLF in the log file, matching each entry whatever
  // comes before its colon.
  int FileLines(const QString &line) const {
    return int(QString::fromUtf8(testsupport::readFile(log_)).count(": " + line + "\r\n"));
  }

  static TChannelRecord Record(const QString &name) {
    TChannelRecord r = CompleteTestRecord(name);
    r.DownloadFreq = 13; // once a day: activating starts no download
    return r;
  }

  testsupport::TempDir tmp_;
  QString dest_ = QString::fromStdString(tmp_.file("data"));
  QString ini_ = QString::fromStdString(tmp_.file("Orlix.ini"));
  QString log_ = QString::fromStdString(tmp_.file("Orlix.log"));
  QStringList lines_;
  std::unique_ptr<TOrlixServer> server_;
};

// hkStandalone and hkService are known kinds, while 2 and 255 are not.
TEST(HostKind, KindsTwoAndAboveAreUnknown) {
  EXPECT_FALSE(IsUnknownHostKind(hkStandalone));
  EXPECT_FALSE(IsUnknownHostKind(hkService));
  EXPECT_TRUE(IsUnknownHostKind(2));
  EXPECT_TRUE(IsUnknownHostKind(255));
}

// Without Start the engine is not loaded, so the destructor stores nothing: an existing file keeps
// its bytes and a missing one is not created.
TEST_F(Facade, DestroyedRightAfterConstructionItWritesNothing) {
  const QByteArray text = General() + Section(0, "A");
  WriteIni(text);
  Server();
  Destroy();
  EXPECT_EQ(testsupport::readFile(ini_), text);

  QFile::remove(ini_);
  Server();
  Destroy();
  EXPECT_FALSE(QFile::exists(ini_));
}

// Start loads both sections. At destruction the store rewrites the file with keys the hand-written
// sections lacked, and each removal is logged once.
TEST_F(Facade, StopAfterStartRewritesGeneralAndEveryChannelSection) {
  WriteIni(General() + Section(0, "A") + Section(1, "B"));
  Server().Start();
  ASSERT_EQ(Server().Manager().GetCount(), 2);
  Destroy();

  const IniFile ini(ini_);
  EXPECT_TRUE(ini.ReadBool("GENERAL", "LogFileEnable", false));
  for (const char *section : {"CHANNEL0", "CHANNEL1"})
    for (const char *key : {"TmpFileName", "DownloadFreq", "Mode", "IP", "Pswd", "FtpFile"})
      EXPECT_TRUE(ini.ValueExists(section, key)) << section << " " << key;
  EXPECT_EQ(ini.ReadString("CHANNEL1", "Name", ""), "B");
  EXPECT_EQ(FileLines("Store actual configuration to INI file " + ini_), 1);
  EXPECT_EQ(FileLines("B: Channel is removed"), 1);
}

// A missing file still leaves the engine loaded after Start, so the stop writes a fresh file
// holding the GENERAL defaults.
TEST_F(Facade, MissingIniFileStartsEmptyAndIsWrittenAtTheStop) {
  Server().Start();
  EXPECT_EQ(Server().Manager().GetCount(), 0);
  EXPECT_TRUE(lines_.contains("Loading INI file failed"));
  EXPECT_FALSE(QFile::exists(ini_));
  Destroy();
  EXPECT_TRUE(IniFile(ini_).ValueExists("GENERAL", "LogFileEnable"));
}

// The second Start returns at once because GetLoaded is true, so the file is read once and the
// channel is not added twice.
TEST_F(Facade, StartOnALoadedEngineDoesNothing) {
  WriteIni(General() + Section(0, "A"));
  Server().Start();
  Server().Start();
  EXPECT_EQ(lines_.count("Loading INI file: " + ini_), 1);
  EXPECT_EQ(Server().Manager().GetCount(), 1);
}

TEST_F(Facade, AChannelAddedWithoutStartIsStoredAtTheStop) {
  WriteIni(General() + Section(0, "Old"));
  EXPECT_EQ(Server().Manager().AddChannel(Record("New")), 0);
  Server().Start(); // the engine counts as loaded: the file is not read
  EXPECT_EQ(Server().Manager().GetCount(), 1);
  Destroy();
  // The stored file holds the added channel in place of the one the file had.
  EXPECT_EQ(IniFile(ini_).ReadString("CHANNEL0", "Name", ""), "New");
}

// Log with true goes to the file only. A plain Log reaches OnLog while no client is connected, and
// reaches the client instead while one is.
TEST_F(Facade, LocalHandlerSeesLinesOnlyWhileNoClientIsConnected) {
  const int port = Listen();
  Server().Manager().Log("alone");
  Server().Manager().Log("file only", true);
  EXPECT_TRUE(lines_.contains("alone"));
  EXPECT_FALSE(lines_.contains("file only"));

  {
    TTestClient client;
    ASSERT_TRUE(client.Connect(port));
    // Waiting for HasClients keeps the line from being logged before the server counts the client,
    // which would send it to OnLog.
    ASSERT_TRUE(testsupport::waitUntil([&] { return Server().ControlServer().HasClients(); }));
    Server().Manager().Log("watched");
    EXPECT_TRUE(client.WaitLog("watched"));
    EXPECT_FALSE(lines_.contains("watched"));
    client.Disconnect();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !Server().ControlServer().HasClients(); }));
  }
  Server().Manager().Log("alone again");
  EXPECT_TRUE(lines_.contains("alone again"));
  // The file gets the line even though OnLog never did.
  EXPECT_EQ(FileLines("watched"), 1);
}

TEST_F(Facade, ListensOnTheIniFilesControlPortAndGreetsWithItsKind) {
  // The ini file then names a port nothing listened on before.
  const int port = loopback::closedPort();
  WriteIni(General() + "ControlPort=" + QByteArray::number(port) + "\n");
  TOrlixServer &server = Server(hkStandalone);
  ASSERT_TRUE(server.ListenFromIni());
  EXPECT_EQ(server.GetControlPort(), port);
  TTestClient client;
  ASSERT_TRUE(client.Connect(port));
  // Byte 2 of the checked greeting token is the host kind the facade was built with.
  const auto token = CheckToken(control::ChallengeOf(*client.Hello()));
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ((*token)[2], hkStandalone);
}

// Manager events reach a client that never logged in: addition, status, change and removal, each
// with the channel index as param.
TEST_F(Facade, ManagerEventsReachEveryClient) {
  const int port = Listen();
  TTestClient client;
  ASSERT_TRUE(client.Connect(port));
  TChannelManager &m = Server().Manager();

  ASSERT_EQ(m.AddChannel(Record("N")), 0);
  const auto added = client.WaitFor(TMatch(control::ccAddChannel).Param(0));
  ASSERT_TRUE(added.has_value());
  const auto record = control::DecodeImage<TChannelRecord>(added->Data);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Name.Get(), "N");
  EXPECT_EQ(record->Pswd.Get(), ""); // not logged in: no secret

  EXPECT_TRUE(client.WaitFor(TMatch(control::ccChannelStatus).Param(0)).has_value());

  // Waits from this count on skip earlier messages, so they match only what activation and the
  // later steps cause.
  const size_t before = client.MessageCount();
  ASSERT_TRUE(m.SubmitActivationList({0}, false));
  // Activation runs in the activator, so the test waits for it to end with channel 0 active before
  // deactivating.
  ASSERT_TRUE(testsupport::waitUntil([&] { return !m.ActivatorRunning() && m.GetActive(0); }));
  ASSERT_TRUE(m.DeactivateChannel(0));
  EXPECT_TRUE(client.WaitFor(TMatch(control::ccChannelChanged).Param(0).From(before)).has_value());

  ASSERT_TRUE(m.RemoveChannel(0));
  const auto removed = client.WaitFor(TMatch(control::ccRemoveChannel).Param(0).From(before));
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(control::DecodeCount(removed->Data), 0);
}

// The channel listens on channelPort. After Destroy neither it nor the control server accepts, the
// deactivation is logged once and the stored section keeps Server=1.
TEST_F(Facade, StopWithActiveChannelsLeavesNoListeningSocket) {
  const int channelPort = loopback::closedPort();
  WriteIni(General() + Section(0, "S",
                               "AutoActive=1\nServer=1\nMode=0\nNvt=0\nIP=127.0.0.1:" +
                                   QByteArray::number(channelPort) + "\n"));
  const int controlPort = Listen();
  Server().Start();
  ASSERT_TRUE(testsupport::waitUntil([&] { return lines_.contains("S: Channel is activated"); }));
  ASSERT_TRUE(Server().Manager().GetActive(0));
  ASSERT_TRUE(Accepts(channelPort));
  ASSERT_TRUE(Accepts(controlPort));

  Destroy();
  EXPECT_FALSE(Accepts(channelPort));
  EXPECT_FALSE(Accepts(controlPort));
  EXPECT_EQ(FileLines("S: Channel is deactivated"), 1);
  EXPECT_TRUE(IniFile(ini_).ReadBool("CHANNEL0", "Server", false));
}

// Five auto-active channels keep the activator running at the stop. The destructor stops it before
// storing, yet every channel up to CHANNEL4 is written, with one store line.
TEST_F(Facade, StopDuringActivationEndsTheActivator) {
  QByteArray ini = General();
  for (int i = 0; i < 5; ++i)
    ini += Section(i, "C" + QByteArray::number(i), "AutoActive=1\nMode=0\n");
  WriteIni(ini);
  Server().Start();
  EXPECT_TRUE(Server().Manager().ActivatorRunning());
  Destroy();
  const IniFile stored(ini_);
  EXPECT_EQ(stored.ReadString("CHANNEL4", "Name", ""), "C4");
  EXPECT_EQ(FileLines("Store actual configuration to INI file " + ini_), 1);
}

// Without a stored password the text comes from ORLIX_DEFAULT_PASSWORD; once WritePassword saves
// one, that one is returned.
TEST_F(Facade, PasswordTextIsTheStoredOneOrTheDefault) {
  qputenv("ORLIX_DEFAULT_PASSWORD", "fallback");
  WriteIni(General());
  EXPECT_EQ(Server().GetPasswordText(), "fallback");
  {
    IniFile ini(ini_);
    WritePassword(ini, "stored");
    ASSERT_TRUE(ini.Save());
  }
  EXPECT_EQ(Server().GetPasswordText(), "stored");
  // Unset so the variable does not reach later tests in the same process.
  qunsetenv("ORLIX_DEFAULT_PASSWORD");
}

// One warning comes from Start, then one more for each login with DefaultAdminPassword; the ccLog
// wait lets the warning reach the log before the file is counted.
TEST_F(Facade, DefaultPasswordIsWarnedAtStartAndAfterEachLoginWithIt) {
  WriteIni(General());
  Server().Start();
  EXPECT_EQ(FileLines(DefaultPasswordWarning), 1);
  const int port = Listen();
  for (int login = 1; login <= 2; ++login) {
    TTestClient client;
    ASSERT_TRUE(client.Connect(port));
    const auto reply = client.Login(DefaultAdminPassword());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Result, control::arLoggedIn);
    ASSERT_TRUE(client.WaitFor(TMatch(control::ccLog)).has_value());
    EXPECT_EQ(FileLines(DefaultPasswordWarning), 1 + login);
    ASSERT_TRUE(client.Disconnect());
    // The client must be gone before the next round so each login is a fresh connection.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !Server().ControlServer().HasClients(); }));
  }
}

// With a password of its own, neither Start nor a login logs the default-password warning.
TEST_F(Facade, NoWarningWithAPasswordOfItsOwn) {
  WriteIni(General());
  {
    IniFile ini(ini_);
    WritePassword(ini, "own one");
    ASSERT_TRUE(ini.Save());
  }
  Server().Start();
  const int port = Listen();
  TTestClient client;
  ASSERT_TRUE(client.Connect(port));
  EXPECT_EQ(client.Login("own one")->Result, control::arLoggedIn);
  EXPECT_EQ(client.RoundTrip(), 0);
  EXPECT_EQ(FileLines(DefaultPasswordWarning), 0);
}

// Each value is malformed stored text. Logins with the default, empty or same text are all
// refused, and the invalid-password line stays at one.
TEST_F(Facade, MalformedStoredPasswordRefusesEveryLoginAndIsLoggedOnce) {
  for (const char *value : {"ZZ", "A", "0", "ABC"}) {
    SCOPED_TRACE(value);
    // Each round starts with a new facade and an empty log file, so the counts belong to that
    // value.
    Destroy();
    QFile::remove(log_);
    WriteIni(General() + "Password=" + value + "\n");
    Server().Start();
    const QString invalid = "Control Server: The stored administrator password ([GENERAL] "
                            "Password in " +
                            ini_ +
                            ") is not valid; every login is refused. Set it with Orlix_passwd "
                            "--ini " +
                            ini_;
    EXPECT_EQ(FileLines(invalid), 1);
    const int port = Listen();
    TTestClient client;
    ASSERT_TRUE(client.Connect(port));
    for (const QByteArray &password : {DefaultAdminPassword(), QByteArray(), QByteArray(value)})
      EXPECT_EQ(client.Login(password)->Result, control::arRefused);
    // Still one: the refused logins add no further invalid-password line.
    EXPECT_EQ(FileLines(invalid), 1);
    EXPECT_EQ(FileLines(DefaultPasswordWarning), 0);
  }
}

} // namespace
