// Orlix_ctl as a program against the real Orlix_srv program and a simulated
// KB2 device, all on 127.0.0.1: list, log in, activate, download now (the
// data file grows and the log shows it), deactivate; a wrong password and an
// unreachable engine end with clear messages and their exit codes.
#include "control/ctl/ctl_test_device.h"
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"
#include "sim/loopback_port.h"
#include "tests/support/qt_app.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <csignal>
#include <iostream>

using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

namespace {

const QByteArray kPassword = "e2e-ctl-admin";
using ctltest::kRecords;

struct TResult {
  int Exit = -1; // -1: crashed or did not end
  std::string Out, Err;
};

// A program run in the background; its output collects as it comes.
class TProgram {
public:
  TProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env) {
    process_.setProcessEnvironment(env);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_,
                     [this] { out_ += process_.readAllStandardOutput().toStdString(); });
    QObject::connect(&process_, &QProcess::readyReadStandardError, &process_,
                     [this] { err_ += process_.readAllStandardError().toStdString(); });
    process_.start(program, args);
  }
  ~TProgram() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  const std::string &Out() const { return out_; }
  const std::string &Err() const { return err_; }
  void Signal(int signal) { ::kill(pid_t(process_.processId()), signal); }
  bool WaitFinished(std::chrono::milliseconds timeout = 60s) {
    return testsupport::waitUntil([this] { return process_.state() == QProcess::NotRunning; },
                                  timeout);
  }
  int Exit() const {
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

private:
  QProcess process_;
  std::string out_, err_;
};

class CtlEndToEnd : public testing::Test {
protected:
  static void SetUpTestSuite() { testsupport::qtApp(); }

  CtlEndToEnd() {
    device = ctltest::MakeRecordsDevice();
    env = QProcessEnvironment::systemEnvironment();
    env.remove("ORLIX_PASSWORD");
  }
  ~CtlEndToEnd() override {
    if (HasFailure() && engine)
      std::cerr << "  Orlix_srv stderr:\n" << engine->Err();
  }

  void StartEngine() {
    ASSERT_TRUE(device->start());
    controlPort = loopback::closedPort();
    const QByteArray dir = Dir().toUtf8();
    QFile f(Ini());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[GENERAL]\nLogFileEnable=1\nDestDir=" + dir + "\nSrcDir=" + dir +
            "\nControlPort=" + QByteArray::number(controlPort) +
            "\n[CHANNEL0]\nName=dev\nAutoActive=0\nLogEnable=1\nMode=0\nNvt=0\nIP=127.0.0.1:" +
            QByteArray::number(device->port()) +
            "\nDownloadFreq=13\nFileDateEnable=0\nFileDestDir=$(DEST_DIR)\n"
            "FilePrefix=$(CHANNEL_NAME)\nFileExt=txt\n");
    f.close();
    {
      IniFile ini(Ini());
      WritePassword(ini, kPassword);
      ASSERT_TRUE(ini.Save());
    }
    engine = std::make_unique<TProgram>(
        ORLIX_SRV_PROGRAM,
        QStringList{"--ini", Ini(), "--log", Dir() + "/srv.log", "--listen", "127.0.0.1"}, env);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return engine->Err().find("running;") != std::string::npos; }, 30s));
  }

  // Runs Orlix_ctl to its end; `password` goes into ORLIX_PASSWORD, `input`
  // to its standard input.
  TResult Ctl(QStringList args, const QByteArray &password = {}, const QByteArray &input = {}) {
    args.prepend(QString::number(controlPort));
    args.prepend("--port");
    QProcessEnvironment e = env;
    if (!password.isEmpty())
      e.insert("ORLIX_PASSWORD", QString::fromLatin1(password));
    QProcess p;
    p.setProcessEnvironment(e);
    p.start(ORLIX_CTL_PROGRAM, args);
    TResult r;
    if (!p.waitForStarted(30000))
      return r;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
      p.kill();
      p.waitForFinished();
    }
    r.Out = p.readAllStandardOutput().toStdString();
    r.Err = p.readAllStandardError().toStdString();
    if (p.exitStatus() == QProcess::NormalExit)
      r.Exit = p.exitCode();
    return r;
  }

  QString Dir() const { return QString::fromStdString(tmp.path().string()); }
  QString Ini() const { return Dir() + "/Orlix.ini"; }

  testsupport::TempDir tmp;
  std::unique_ptr<sim::Kb2Device> device;
  QProcessEnvironment env;
  int controlPort = 0;
  std::unique_ptr<TProgram> engine;
};

TEST_F(CtlEndToEnd, OperatesAChannelFromListToDeactivation) {
  StartEngine();
  const std::string deviceText = "127.0.0.1:" + std::to_string(device->port());
  const QString dataFile = Dir() + "/dev.txt";

  TResult r = Ctl({"list", "--tab"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "INDEX\tNAME\tSTATE\tDEVICE\tNEXT_DUE\tLAST_DOWNLOAD\tDATA_FILE\n"
                   "0\tdev\tidle\t" +
                       deviceText + "\t-\t-\tdev.txt\n");

  // The log follower is ready once it says so (verbose) on standard error.
  TProgram follow(ORLIX_CTL_PROGRAM, {"--port", QString::number(controlPort), "log", "--verbose"},
                  env);
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return follow.Err().find("following the log") != std::string::npos; }));

  r = Ctl({"activate", "0"}, kPassword);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "channel 0 (dev): active\n");

  r = Ctl({"download", "0"}, kPassword);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "channel 0 (dev): download requested\n");
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return size_t(testsupport::readFile(dataFile).size()) == kRecords.size(); }, 30s));
  const std::string downloaded =
      "dev: Successful data download (" + std::to_string(kRecords.size()) + " bytes)\n";
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return follow.Out().find(downloaded) != std::string::npos; }, 30s));

  // A second download appends: the file grows.
  r = Ctl({"download", "0"}, kPassword);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return size_t(testsupport::readFile(dataFile).size()) == 2 * kRecords.size(); }, 30s));
  EXPECT_EQ(testsupport::readFile(dataFile).toStdString(), kRecords + kRecords);

  r = Ctl({"show", "0"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("name: dev\nactive: yes\n"));
  EXPECT_THAT(r.Out, HasSubstr("\ndata_file_path: " + dataFile.toStdString() + "\n"));
  EXPECT_THAT(r.Out, Not(HasSubstr("last_download: -\n")));

  r = Ctl({"deactivate", "0"}, kPassword);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "channel 0 (dev): idle\n");

  // The password may come on standard input as well.
  r = Ctl({"save", "--password-file", "-"}, {}, kPassword + "\n");
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "settings saved\n");

  // The engine sent these lines before its replies, but the follower is
  // another process: it may not have printed them yet when the signal comes.
  for (const char *line : {"dev: Channel is activated\n", "dev: Channel is deactivated\n"})
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return follow.Out().find(line) != std::string::npos; }, 30s))
        << line;
  follow.Signal(SIGINT);
  ASSERT_TRUE(follow.WaitFinished());
  EXPECT_EQ(follow.Exit(), 0) << follow.Err();
  for (const char *line : {"dev: Channel is activated\n", "dev: Channel is deactivated\n"})
    EXPECT_THAT(follow.Out(), HasSubstr(line));
  EXPECT_THAT(follow.Out() + follow.Err(), Not(HasSubstr(kPassword.toStdString())));

  engine->Signal(SIGTERM);
  ASSERT_TRUE(engine->WaitFinished());
  EXPECT_EQ(engine->Exit(), 0);
}

TEST_F(CtlEndToEnd, WrongPasswordIsRefusedClearly) {
  StartEngine();
  const TResult r = Ctl({"activate", "0"}, "not-it");
  EXPECT_EQ(r.Exit, 3);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "Orlix_ctl: login refused: wrong password, or the engine has no "
                   "administrator password\n");
  EXPECT_THAT(testsupport::readFile(Dir() + "/srv.log").toStdString(),
              HasSubstr("Control Server: Authorization error 127.0.0.1:"));
  EXPECT_THAT(Ctl({"show", "0"}).Out, HasSubstr("\nactive: no\n"));
}

TEST_F(CtlEndToEnd, UnreachableOrSilentEngineIsReportedWithinTheTimeout) {
  controlPort = loopback::closedPort(); // nobody listens there
  TResult r = Ctl({"list"});
  EXPECT_EQ(r.Exit, 4);
  EXPECT_THAT(r.Err, HasSubstr("Orlix_ctl: cannot reach the engine at 127.0.0.1:" +
                               std::to_string(controlPort) + ": "));
  EXPECT_EQ(r.Out, "");

  // A host that takes the connection but never answers, with the default
  // time-out.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  controlPort = silent.serverPort();
  r = Ctl({"list"});
  EXPECT_EQ(r.Exit, 4);
  EXPECT_EQ(r.Err, "Orlix_ctl: no answer from the engine at 127.0.0.1:" +
                       std::to_string(controlPort) + " within 5 s\n");
}

TEST_F(CtlEndToEnd, UsageErrorsAndHelp) {
  controlPort = 1234; // never reached
  TResult r = Ctl({"frobnicate"});
  EXPECT_EQ(r.Exit, 2);
  EXPECT_EQ(r.Err, "Orlix_ctl: unknown command 'frobnicate'\n"
                   "Try 'Orlix_ctl --help' for more information.\n");
  r = Ctl({"--help"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_THAT(r.Out, HasSubstr("Usage: Orlix_ctl [OPTIONS] COMMAND [CHANNEL...]"));
}

} // namespace
