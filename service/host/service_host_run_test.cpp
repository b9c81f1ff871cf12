// Orlix_srv as a program: the real binary with a temporary INI and log
// file, a simulated KB2 device and a control client on 127.0.0.1. A client
// adds a channel that downloads into a file; SIGTERM stops the engine in
// order (configuration written, exit code 0); the next start loads the
// channel and activates it again.
#include "control/protocol/control_test_client.h"
#include "engine/base/channel_record_test_data.h"
#include "engine/base/engine_codes.h"
#include "engine/base/ini_file.h"
#include "sim/kb2/kb2_device.h"
#include "tests/support/loopback_port.h"
#include "tests/support/qt_app.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

namespace {

using controltest::TMatch;
using controltest::TTestClient;
using namespace std::chrono_literals;

// The administrator password is handed to the child through ORLIX_DEFAULT_PASSWORD. The temporary
// INI stores no password, so this is the one the login uses.
const QByteArray kPassword = "e2e-admin";

// One run of the program; stderr is collected for failure reports.
class TService {
public:
  // Starts the binary at once, with the control port bound to loopback. stderr is appended on
  // every readyRead, so the "running;" line can be seen while the process still runs.
  TService(const QString &ini, const QString &log) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORLIX_DEFAULT_PASSWORD", QString::fromLatin1(kPassword));
    process_.setProcessEnvironment(env);
    QObject::connect(&process_, &QProcess::readyReadStandardError, &process_,
                     [this] { errors_ += process_.readAllStandardError(); });
    process_.start(ORLIX_SRV_PROGRAM,
                   QStringList{"--ini", ini, "--log", log, "--listen", "127.0.0.1"});
  }
  // A process still running after the test is killed so it does not outlive it. Its stderr is
  // printed only when the test has already failed.
  ~TService() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
    if (::testing::Test::HasFailure())
      std::cerr << "  Orlix_srv stderr:\n" << errors_.toStdString();
  }

  // The "running;" line is printed from OnStarted, which fires once the engine is started and
  // before its event loop runs.
  bool WaitStarted() {
    return testsupport::waitUntil([this] { return errors_.contains("running;"); }, 30s);
  }
  // A real signal sent to the child's pid, so the test takes the same path as a stop from a shell
  // or a service manager.
  void Signal(int signal) { ::kill(pid_t(process_.processId()), signal); }
  bool WaitFinished(std::chrono::milliseconds timeout = 60s) {
    return testsupport::waitUntil([this] { return process_.state() == QProcess::NotRunning; },
                                  timeout);
  }
  bool Running() const { return process_.state() != QProcess::NotRunning; }
  // Exit code of a normal exit; -1 for a crash.
  int ExitCode() const {
    // A crash becomes -1, so it can never compare equal to the expected exit code 0.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  const QByteArray &Errors() const { return errors_; }

private:
  QProcess process_;
  QByteArray errors_;
};

class ServiceRun : public ::testing::Test {
protected:
  // The Qt application must exist before any QProcess or wait is used. The data and source folders
  // are created before the INI names them.
  ServiceRun() {
    testsupport::qtApp();
    QDir().mkpath(dest_);
    QDir().mkpath(src_);
  }

  // The [GENERAL] section of each test: logging on, both folders inside the temporary directory,
  // and the control port the test picked.
  QByteArray General(int controlPort) const {
    return "[GENERAL]\nLogFileEnable=1\nDestDir=" + dest_.toUtf8() + "\nSrcDir=" + src_.toUtf8() +
           "\nControlPort=" + QByteArray::number(controlPort) + "\n";
  }
  void WriteIni(const QByteArray &text) {
    QFile f(ini_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  // The log file is read anew on each call. The ": " prefix and the "\r\n" suffix make a count
  // match whole log lines only.
  int LogCount(const QString &line) const {
    const QString log = QString::fromUtf8(testsupport::readFile(log_));
    return int(log.count(": " + line + "\r\n"));
  }
  bool WaitLogLine(const QString &line, int count = 1, std::chrono::milliseconds timeout = 30s) {
    return testsupport::waitUntil([&] { return LogCount(line) >= count; }, timeout);
  }

  // tmp_ is declared first so that the path members below, initialized in declaration order, can
  // already use it.
  testsupport::TempDir tmp_;
  QString dest_ = QString::fromStdString(tmp_.file("data"));
  QString src_ = QString::fromStdString(tmp_.file("src"));
  QString ini_ = QString::fromStdString(tmp_.file("Orlix.ini"));
  QString log_ = QString::fromStdString(tmp_.file("Orlix_srv.log"));
};

// A complete record for a client-role RAW channel on the device.
TChannelRecord DeviceRecord(const char *name, int port) {
  // Port points at the simulated device, and the channel takes every other field from the complete
  // test record.
  TChannelRecord r = CompleteTestRecord(name);
  r.Port = port;
  r.Nvt = 0;
  r.Mode = 0;          // KB2 raw stream
  r.DownloadFreq = 13; // once a day: only the download asked for here runs
  return r;
}

TEST_F(ServiceRun, ClientAddsAChannelThatDownloadsAndTheNextStartActivatesIt) {
  // Two call records. The device sends them and then closes the link, so the expected download
  // size is their byte count.
  const std::string callRecords =
      "0001 12/12 10:00 0:42 555123\r\n0002 12/12 10:01 1:07 555987\r\n";
  sim::Kb2Config cfg;
  cfg.raw_data.assign(callRecords.begin(), callRecords.end());
  cfg.close_after_sent = callRecords.size(); // the download ends with the data
  sim::Kb2Device device(cfg);
  ASSERT_TRUE(device.start());

  // The control port is written into the INI before the service starts; both runs below use the
  // same port.
  const int controlPort = loopback::closedPort();
  WriteIni(General(controlPort));
  {
    TService service(ini_, log_);
    ASSERT_TRUE(service.WaitStarted());
    TTestClient client;
    ASSERT_TRUE(client.Connect(controlPort));
    // Before login, the hello already reports the channel count (0 for an empty INI) and a
    // challenge. Element 2 of its token must be hkService, the host kind TOrlix_Service gives its
    // facade.
    const auto hello = client.Hello();
    EXPECT_EQ(hello->ChannelCount, 0);
    const auto token = CheckToken(control::ChallengeOf(*hello));
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ((*token)[2], hkService);

    const auto login = client.Login(kPassword);
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->Result, control::arLoggedIn);
    EXPECT_EQ(login->State, control::ssLoggedIn);

    // Activate together with DownloadOnce activates the channel and starts one download right
    // away. The frequency set in DeviceRecord keeps the schedule from adding another.
    auto request = control::ZeroImage<control::TAddChannelRequest>();
    request.Activate = 1;
    request.DownloadOnce = 1;
    request.Record = DeviceRecord("E2E", device.port());
    ASSERT_TRUE(client.Send(control::ccAddChannel, 0, control::EncodeImage(request)));
    const auto added = client.WaitFor(TMatch(control::ccAddChannel).Param(0));
    ASSERT_TRUE(added.has_value());
    const auto record = control::DecodeImage<TChannelRecord>(added->Data);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->Name.Get(), "E2E");

    // Activated, downloaded once, and the device closed the link.
    const QString downloaded =
        "E2E: Successful data download (" + QString::number(callRecords.size()) + " bytes)";
    ASSERT_TRUE(client.WaitLog(downloaded));
    // Messages already received are counted first, so WaitFor accepts only a data-file-path reply
    // sent after this request.
    const size_t asked = client.MessageCount();
    ASSERT_TRUE(client.Send(control::ccDataFilePath, 0));
    const auto pathReply = client.WaitFor(TMatch(control::ccDataFilePath).Param(0).From(asked));
    ASSERT_TRUE(pathReply.has_value());
    const QString dataFile = QString::fromLocal8Bit(control::DecodeText(pathReply->Data));
    EXPECT_EQ(dataFile, dest_ + "/E2E.txt");
    // The file must hold exactly the bytes the device sent, with nothing added.
    EXPECT_EQ(testsupport::readFile(dataFile).toStdString(), callRecords);

    const QStringList logs = client.Logs();
    for (const char *line : {"E2E: New channel was created", "E2E: Channel is activated"})
      EXPECT_TRUE(logs.contains(line)) << line;
    EXPECT_LT(logs.indexOf("E2E: Channel is activated"), logs.indexOf(downloaded));

    // On SIGTERM the loop ends and ServiceExecute destroys the facade, which writes the INI. Exit
    // code 0 and a single "Store actual configuration" line show that orderly path ran once.
    service.Signal(SIGTERM);
    ASSERT_TRUE(service.WaitFinished());
    EXPECT_EQ(service.ExitCode(), 0);
  }
  EXPECT_EQ(LogCount("Store actual configuration to INI file " + ini_), 1);
  {
    // The channel is stored as CHANNEL0, with IP as host:port and AutoActive true, which is what
    // lets the next start activate it. The [GENERAL] keys survive, and no second channel section
    // appears.
    const IniFile ini(ini_);
    EXPECT_EQ(ini.ReadString("CHANNEL0", "Name", ""), "E2E");
    EXPECT_EQ(ini.ReadString("CHANNEL0", "IP", ""), "127.0.0.1:" + QString::number(device.port()));
    EXPECT_EQ(ini.ReadInteger("CHANNEL0", "Mode", -1), 0);
    EXPECT_TRUE(ini.ReadBool("CHANNEL0", "AutoActive", false));
    EXPECT_TRUE(ini.ValueExists("GENERAL", "LogFileEnable"));
    EXPECT_FALSE(ini.SectionExists("CHANNEL1"));
  }
  // One activation so far; the second run must bring it to two.
  EXPECT_EQ(LogCount("E2E: Channel is activated"), 1);

  // The second start loads the channel and activates it by itself.
  {
    TService service(ini_, log_);
    // No WaitStarted here: log lines show when loading and activation have happened.
    ASSERT_TRUE(WaitLogLine("E2E: Channel was loaded from INI file"));
    ASSERT_TRUE(WaitLogLine("E2E: Channel is activated", 2));
    TTestClient client;
    ASSERT_TRUE(client.Connect(controlPort));
    EXPECT_EQ(client.Hello()->ChannelCount, 1);
    // SIGINT must take the same orderly path as SIGTERM.
    service.Signal(SIGINT);
    ASSERT_TRUE(service.WaitFinished());
    EXPECT_EQ(service.ExitCode(), 0);
  }
  EXPECT_EQ(IniFile(ini_).ReadString("CHANNEL0", "Name", ""), "E2E");
  // Each stop deactivates the channel once, so two runs give two lines.
  EXPECT_EQ(LogCount("E2E: Channel is deactivated"), 2);
}

// Signal after signal while the engine stores and removes many channels:
// the stop is done once, in order, and the file is whole.
TEST_F(ServiceRun, RepeatedSignalsDuringTheStopLeaveTheIniFileWhole) {
  const int controlPort = loopback::closedPort();
  QByteArray ini = General(controlPort);
  // Many inactive channels give the stop work to do, storing and removing each one, while signals
  // keep arriving.
  const int channels = 40;
  for (int i = 0; i < channels; ++i)
    ini += "[CHANNEL" + QByteArray::number(i) + "]\nName=C" + QByteArray::number(i) +
           "\nAutoActive=0\nFileDateEnable=0\nFileDestDir=$(DEST_DIR)\nMode=0\n";
  WriteIni(ini);

  TService service(ini_, log_);
  ASSERT_TRUE(service.WaitStarted());
  service.Signal(SIGTERM);
  // Keep signalling until the process is gone (bounded).
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        if (!service.Running())
          return true;
        // Both signals are sent again on each poll until the process is gone. TStopSignals passes
        // these to OnRepeat instead of starting another stop.
        service.Signal(SIGINT);
        service.Signal(SIGTERM);
        return false;
      },
      60s));
  // Exit code 0, the "stopped" line and a single store line show that the repeated signals neither
  // restarted the stop nor cut it short.
  EXPECT_EQ(service.ExitCode(), 0);
  EXPECT_TRUE(service.Errors().contains("Orlix_srv: stopped"));
  EXPECT_EQ(LogCount("Store actual configuration to INI file " + ini_), 1);

  // Every channel section was written whole, and none appears beyond the last.
  const IniFile stored(ini_);
  for (int i = 0; i < channels; ++i)
    EXPECT_EQ(stored.ReadString("CHANNEL" + QString::number(i), "Name", ""),
              "C" + QString::number(i));
  EXPECT_FALSE(stored.SectionExists("CHANNEL" + QString::number(channels)));
}

// Both runs are separate processes. --help prints the usage to stdout and exits 0; an unknown
// argument exits 2 with the parser's message on stderr.
TEST(ServiceProgram, HelpAndWrongArguments) {
  testsupport::qtApp();
  QProcess help;
  help.start(ORLIX_SRV_PROGRAM, {"--help"});
  ASSERT_TRUE(help.waitForFinished(30000));
  EXPECT_EQ(help.exitCode(), 0);
  EXPECT_TRUE(help.readAllStandardOutput().startsWith("usage: Orlix_srv"));

  QProcess wrong;
  wrong.start(ORLIX_SRV_PROGRAM, {"--install"});
  ASSERT_TRUE(wrong.waitForFinished(30000));
  EXPECT_EQ(wrong.exitCode(), 2);
  EXPECT_TRUE(wrong.readAllStandardError().contains("unknown argument: --install"));
}

} // namespace
