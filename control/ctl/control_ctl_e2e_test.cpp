// Orlix_ctl as a program against the real Orlix_srv program and a simulated
// KB2 device, all on 127.0.0.1: list, log in, activate, download now (the
// data file grows and the log shows it), deactivate; a wrong password and an
// unreachable engine end with clear messages and their exit codes.
#include "control/ctl/ctl_e2e_support.h"
#include "control/ctl/ctl_test_device.h"
#include "tests/support/qt_app.h"
#include "tests/support/read_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTcpServer>
#include <iostream>

using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

namespace {

const QByteArray kPassword = ctltest::kAdminPassword;
using ctltest::kRecords;
using ctltest::TProgram;
using ctltest::TResult;

class CtlEndToEnd : public testing::Test {
protected:
  static void SetUpTestSuite() { testsupport::qtApp(); }

  CtlEndToEnd() { device = ctltest::MakeRecordsDevice(); }
  ~CtlEndToEnd() override {
    if (HasFailure() && engine)
      std::cerr << "  Orlix_srv stderr:\n" << engine->Program().Err();
  }

  void StartEngine() {
    ASSERT_TRUE(device->start());
    engine = std::make_unique<ctltest::TEngine>(
        "[CHANNEL0]\nName=dev\nAutoActive=0\nLogEnable=1\nMode=0\nNvt=0\nIP=127.0.0.1:" +
        QByteArray::number(device->port()) +
        "\nDownloadFreq=13\nFileDestDir=$(DEST_DIR)\nFileDateEnable=0\n"
        "FilePrefix=$(CHANNEL_NAME)\nFileExt=txt\n");
    ASSERT_TRUE(engine->Running);
    controlPort = engine->Port;
  }

  // Runs Orlix_ctl to its end; `password` goes into ORLIX_PASSWORD, `input`
  // to its standard input.
  TResult Ctl(QStringList args, const QByteArray &password = {}, const QByteArray &input = {}) {
    return ctltest::RunCtl(controlPort, std::move(args), password, input);
  }

  QString Dir() const { return engine->Dir(); }

  std::unique_ptr<sim::Kb2Device> device;
  int controlPort = 0;
  std::unique_ptr<ctltest::TEngine> engine;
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
  TProgram follow(ORLIX_CTL_PROGRAM, {"--port", QString::number(controlPort), "log", "--verbose"});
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

  engine->Program().Signal(SIGTERM);
  ASSERT_TRUE(engine->Program().WaitFinished());
  EXPECT_EQ(engine->Program().Exit(), 0);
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
