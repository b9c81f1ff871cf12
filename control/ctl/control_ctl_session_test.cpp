// Orlix_ctl's sessions against a real engine (facade, manager, control
// server) in this process, a simulated KB2 device and loopback sockets: what
// each command prints, its exit code, and the failures an operator meets.
#include "control/client/control_test_peer.h"
#include "control/ctl/ctl_session.h"
#include "control/ctl/ctl_test_device.h"
#include "control/facade/orlix_server.h"
#include "control/server/control_server.h"
#include "engine/base/engine_codes.h"
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"
#include "engine/base/store_settings.h"
#include "engine/manager/channel_manager.h"
#include "tests/support/qt_app.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <iostream>

using namespace ctl;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

namespace {

// Written into the generated ini by StartEngine, and returned by the Io password callback unless a
// test changes password.
constexpr const char *kPassword = "ctl-admin";
using ctltest::kRecords;

// Builds a complete engine for each test from a generated ini file, then runs control-tool
// commands against it over loopback, capturing stdout and stderr in strings.
class CtlSessionTest : public testing::Test {
protected:
  // Runs once before any test of the suite, so every engine in it shares one Qt application.
  static void SetUpTestSuite() { testsupport::qtApp(); }

  CtlSessionTest() { device = ctltest::MakeRecordsDevice(); }

  // On failure the captured output is printed to help diagnosis. The engine is destroyed first,
  // then the destructor waits until TChannelManager::Lingering() reports zero, so the next test
  // does not start while channels from this one remain.
  ~CtlSessionTest() override {
    if (HasFailure())
      std::cerr << "  stdout:\n" << out << "  stderr:\n" << err;
    engine.reset();
    testsupport::waitUntil([] { return TChannelManager::Lingering() == 0; });
  }

  // Channel 0 "dev" downloads from the device (client role, RAW); channel 1
  // "spare" is the same kind of channel and stays idle.
  // Returns once the engine's own activation pass after loading has ended,
  // unless told otherwise.
  void StartEngine(const QByteArray &extraChannel = {}, bool waitForLoad = true) {
    // The device starts first because its port is written into every channel's IP line.
    ASSERT_TRUE(device->start());
    const QByteArray port = QByteArray::number(device->port());
    QByteArray text = "[GENERAL]\nLogFileEnable=1\nDestDir=" + Dir().toUtf8() +
                      "\nSrcDir=" + Dir().toUtf8() + "\n";
    const QByteArray names[] = {"dev", "spare"};
    // Both channels use AutoActive=0, so neither is active after loading.
    // FilePrefix=$(CHANNEL_NAME) with FileExt=txt gives the data files dev.txt and spare.txt that
    // list and show report.
    for (int i = 0; i < 2; ++i)
      text += "[CHANNEL" + QByteArray::number(i) + "]\nName=" + names[i] +
              "\nAutoActive=0\nLogEnable=1\nMode=0\nNvt=0\nIP=127.0.0.1:" + port +
              "\nDownloadFreq=13\nFileDateEnable=0\nFileDestDir=$(DEST_DIR)\n"
              "FilePrefix=$(CHANNEL_NAME)\nFileExt=txt\n";
    // Extra sections are appended after the two standard channels, so the channels they add take
    // indices 2 and up.
    text += extraChannel;
    {
      QFile f(Ini());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(text);
    }
    {
      IniFile ini(Ini());
      WritePassword(ini, kPassword);
      ASSERT_TRUE(ini.Save());
    }
    engine = std::make_unique<TOrlixServer>(hkService);
    engine->SetIniFileName(Ini());
    engine->SetLogFileName(Dir() + "/Orlix.log");
    engine->ControlServer().SetListenAddress(QHostAddress::LocalHost);
    // Listen(0) lets the system pick a free port; GetControlPort reads it back for Options.
    ASSERT_TRUE(engine->ControlServer().Listen(0));
    port_ = engine->GetControlPort();
    // Sets the pause that the busy-engine tests rely on: a failed auto-activation keeps the
    // activator running for this long before it retries.
    Manager().SetRetryPause(1500ms);
    engine->Start();
    // Passing false lets a test act while the engine's load pass is still in progress.
    if (waitForLoad) {
      ASSERT_TRUE(testsupport::waitUntil([&] { return !Manager().ActivatorRunning(); }));
    }
  }

  TCtlOptions Options(std::vector<std::string> args) {
    // Every command is sent to this test's engine. A parse failure is recorded as a test failure,
    // but the options are still returned.
    args.insert(args.begin(), {"-p", std::to_string(port_)});
    const TCtlParse parsed = ParseCtlArgs(args);
    EXPECT_EQ(parsed.What, TCtlParse::Run) << parsed.ErrorText;
    return parsed.Options;
  }

  TCtlIo Io() {
    // Output goes into out and err. The password callback counts how often it is asked, and when
    // password is empty it sets the error that the session then prints.
    TCtlIo io;
    io.Out = [this](const std::string &t) { out += t; };
    io.Err = [this](const std::string &t) { err += t; };
    io.Password = [this](std::string &error) -> std::optional<std::string> {
      ++passwordAsked;
      if (!password)
        error = "a password is needed";
      return password;
    };
    return io;
  }

  // One command to its end; its exit code. Output collects in out and err.
  int Run(std::vector<std::string> args) {
    // Cleared so that each command's output can be compared on its own.
    out.clear();
    err.clear();
    // The session is built and run to its end here, so the exit code is final when Run returns.
    TCtlSession session(Options(std::move(args)), Io());
    return RunCtlSession(session);
  }

  QString Dir() const { return QString::fromStdString(tmp.path().string()); }
  QString Ini() const { return Dir() + "/Orlix.ini"; }
  QString DataFile() const { return Dir() + "/dev.txt"; }
  TChannelManager &Manager() { return engine->Manager(); }

  // Declared before device and engine so the directory outlives both, since members are destroyed
  // in reverse order.
  testsupport::TempDir tmp;
  std::unique_ptr<sim::Kb2Device> device;
  std::unique_ptr<TOrlixServer> engine;
  int port_ = 0;
  // The correct password by default; tests set a wrong one, the default administrator one, or
  // none.
  std::optional<std::string> password = kPassword;
  int passwordAsked = 0;
  std::string out, err;
};

TEST_F(CtlSessionTest, ListsChannelsAndCounters) {
  StartEngine();
  const std::string device = "127.0.0.1:" + std::to_string(this->device->port());
  // With --tab, list prints a header and one tab-separated row per channel, with "-" for times not
  // yet known. Reading the channel list never asks for a password.
  ASSERT_EQ(Run({"list", "--tab"}), kExitOk) << err;
  EXPECT_EQ(out, "INDEX\tNAME\tSTATE\tDEVICE\tNEXT_DUE\tLAST_DOWNLOAD\tDATA_FILE\n"
                 "0\tdev\tidle\t" +
                     device +
                     "\t-\t-\tdev.txt\n"
                     "1\tspare\tidle\t" +
                     device + "\t-\t-\tspare.txt\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(passwordAsked, 0);

  ASSERT_EQ(Run({"list"}), kExitOk) << err;
  // Without --tab the same data is printed in aligned columns.
  EXPECT_THAT(out, HasSubstr("    0  dev    idle   " + device));

  ASSERT_EQ(Run({"counters", "--tab"}), kExitOk) << err;
  EXPECT_EQ(out, "INDEX\tNAME\tRX\tLAST_RX\tQUEUE\tFILE_SIZE\n0\tdev\t0\t0\t0\t0\n"
                 "1\tspare\t0\t0\t0\t0\n");
}

TEST_F(CtlSessionTest, ListOfAnEngineWithoutChannels) {
  // The ini file does not exist and Start is never called, so the engine has no channels. Only the
  // control server is listening.
  engine = std::make_unique<TOrlixServer>(hkService);
  engine->SetIniFileName(Dir() + "/none.ini");
  engine->ControlServer().SetListenAddress(QHostAddress::LocalHost);
  ASSERT_TRUE(engine->ControlServer().Listen(0));
  port_ = engine->GetControlPort();
  ASSERT_EQ(Run({"list", "--tab"}), kExitOk) << err;
  EXPECT_EQ(out, "INDEX\tNAME\tSTATE\tDEVICE\tNEXT_DUE\tLAST_DOWNLOAD\tDATA_FILE\n");
  // Deactivating "all" of nothing still succeeds, with a note on stderr, while naming channel 0 is
  // a usage error.
  EXPECT_EQ(Run({"deactivate", "all"}), kExitOk);
  EXPECT_THAT(err, HasSubstr("the engine has no channels"));
  EXPECT_EQ(Run({"show", "0"}), kExitUsage);
  EXPECT_THAT(err, HasSubstr("channel 0 does not exist: the engine has no channels"));
}

TEST_F(CtlSessionTest, ShowsOneChannelWithItsPathButNeverASecret) {
  StartEngine();
  // Logged in, the engine sends the channel's key in the record.
  ASSERT_EQ(Run({"show", "1", "--login"}), kExitOk) << err;
  EXPECT_EQ(passwordAsked, 1);
  EXPECT_THAT(out, HasSubstr("index: 1\nname: spare\nactive: no\nstate: idle\n"));
  EXPECT_THAT(out, HasSubstr("\nmode: KB2 RAW (0)\n"));
  EXPECT_THAT(out, HasSubstr("\ndata_file_path: " + Dir().toStdString() + "/spare.txt\n"));
  EXPECT_THAT(out, HasSubstr("\nschedule: 24 hours (13)\n"));
  EXPECT_THAT(out, Not(HasSubstr("9A3C5E71")));
  EXPECT_THAT(out + err, Not(HasSubstr(kPassword)));
}

TEST_F(CtlSessionTest, UnknownChannelIsAUsageErrorBeforeAnyLogin) {
  StartEngine();
  // Channel numbers are checked against the engine before logging in. The out-of-range 2 makes the
  // whole command a usage error, so no password is asked and channel 0 is not activated either.
  EXPECT_EQ(Run({"activate", "0", "2"}), kExitUsage);
  EXPECT_EQ(err, "Orlix_ctl: channel 2 does not exist: the engine has channels 0 to 1\n");
  EXPECT_EQ(passwordAsked, 0);
  EXPECT_FALSE(Manager().GetActive(0));
}

TEST_F(CtlSessionTest, ActivateDownloadAndDeactivate) {
  StartEngine();
  ASSERT_EQ(Run({"activate", "0"}), kExitOk) << err;
  EXPECT_EQ(out, "channel 0 (dev): active\n");
  EXPECT_TRUE(Manager().GetActive(0));
  // A changing command asks for the password once per run.
  EXPECT_EQ(passwordAsked, 1);

  ASSERT_EQ(Run({"activate", "0"}), kExitOk) << err;
  EXPECT_EQ(out, "channel 0 (dev): already active\n");

  // The idle channel is skipped (and makes the exit code 1); the active one
  // downloads.
  EXPECT_EQ(Run({"download", "1,0"}), kExitFailed);
  EXPECT_EQ(err, "Orlix_ctl: channel 1 (spare) is not active; skipped\n");
  EXPECT_EQ(out, "channel 0 (dev): download requested\n");
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return size_t(testsupport::readFile(DataFile()).size()) == kRecords.size(); }));
  EXPECT_EQ(testsupport::readFile(DataFile()).toStdString(), kRecords);
  // The device closes after its records; a request before the engine has
  // seen that close finds the download still running and is refused.
  ASSERT_TRUE(testsupport::waitUntil([&] { return Manager().GetState(0) == 0; }));

  // The second download appends, so the file grows to twice the length of the records.
  ASSERT_EQ(Run({"download", "0"}), kExitOk) << err;
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return size_t(testsupport::readFile(DataFile()).size()) == 2 * kRecords.size(); }));
  // Waits for the engine's file size status before reading counters, so the row reflects the
  // download.
  ASSERT_TRUE(testsupport::waitUntil([&] { return Manager().GetStatus(0).FileSize > 0; }));
  ASSERT_EQ(Run({"counters", "--tab"}), kExitOk) << err;
  EXPECT_THAT(out, HasSubstr("\n0\tdev\t"));

  ASSERT_EQ(Run({"disconnect", "0"}), kExitOk) << err;
  EXPECT_EQ(out, "channel 0 (dev): disconnect requested\n");

  ASSERT_EQ(Run({"deactivate", "all"}), kExitOk) << err;
  // The output lists channel 1 before channel 0; channel 1 was never active and is reported as
  // already idle.
  EXPECT_EQ(out, "channel 1 (spare): already idle\nchannel 0 (dev): idle\n");
  EXPECT_FALSE(Manager().GetActive(0));
}

TEST_F(CtlSessionTest, ActivationWithoutWaiting) {
  StartEngine();
  // With a zero wait the command only reports that the activation was requested, so the test
  // itself waits for the channel to become active.
  ASSERT_EQ(Run({"activate", "1", "--wait", "0"}), kExitOk) << err;
  EXPECT_EQ(out, "channel 1 (spare): activation requested\n");
  EXPECT_TRUE(testsupport::waitUntil([&] { return Manager().GetActive(1); }));
}

TEST_F(CtlSessionTest, RequestDroppedByABusyEngineIsRepeated) {
  // The engine's load pass activates "auto", fails on "blocked" (its port is
  // taken) and then waits to retry: a deactivation sent meanwhile is dropped,
  // and only a repeated request deactivates "auto".
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  // The "blocked" channel is server role on a port already taken, and the "auto" channel downloads
  // from the device. Both are AutoActive=1, and the test does not wait for the load pass to end.
  StartEngine("[CHANNEL2]\nName=blocked\nAutoActive=1\nMode=0\nServer=1\nIP=127.0.0.1:" +
                  QByteArray::number(taken.serverPort()) +
                  "\nFileDestDir=$(DEST_DIR)\n"
                  "[CHANNEL3]\nName=auto\nAutoActive=1\nMode=0\nNvt=0\nIP=127.0.0.1:" +
                  QByteArray::number(device->port()) + "\nFileDestDir=$(DEST_DIR)\n",
              false);
  ASSERT_TRUE(testsupport::waitUntil([&] { return Manager().GetActive(3); }));
  // Both conditions together place the deactivation inside the activator's retry pause.
  ASSERT_TRUE(Manager().ActivatorRunning());
  ASSERT_EQ(Run({"deactivate", "3"}), kExitOk) << err;
  EXPECT_EQ(out, "channel 3 (auto): idle\n");
  EXPECT_FALSE(Manager().GetActive(3));
}

TEST_F(CtlSessionTest, ChannelThatCannotBeActivatedRunsIntoTheWait) {
  QTcpServer taken; // the server-role channel's port is in use
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  // The listening server holds the port, so the server-role channel's listen cannot succeed.
  StartEngine("[CHANNEL2]\nName=blocked\nAutoActive=0\nMode=0\nServer=1\nIP=127.0.0.1:" +
              QByteArray::number(taken.serverPort()) + "\nFileDestDir=$(DEST_DIR)\n");
  // The channel shows as active while its listen is tried; that does not
  // count.
  EXPECT_EQ(Run({"activate", "2", "--wait", "1.5"}), kExitFailed);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "Orlix_ctl: channel 2 (blocked) is not active after 1.5 s; see the engine log\n");
  // The failed listen is decided on the link's worker thread; on a busy
  // machine that may come after the command has given up.
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return !Manager().GetActive(2) && !Manager().ActivatorRunning(); }));
}

// A scripted engine with one KB2 server-role channel that activating makes
// active with the given link state; it answers the session's requests as
// they come.
TEST_F(CtlSessionTest, ServerRoleChannelCountsAsActiveOnlyOnceItsLinkIsPastOpening) {
  // Stands in for the engine, so the test decides exactly which link state the channel record
  // reports.
  controltest::TScriptedServer scripted;
  port_ = scripted.Port();
  // Only LinkState 6 yields a successful activation; 5 and 0 both end in kExitFailed with no
  // stdout.
  struct Case {
    uint8_t LinkState;
    int Exit;
    std::string Out;
  };
  for (const Case &c : {Case{5, kExitFailed, ""}, // opened, listening still undecided
                        Case{0, kExitFailed, ""}, // the link has ended: the listen failed
                        Case{6, kExitOk, "channel 0 (srv): active\n"}}) {
    SCOPED_TRACE(int(c.LinkState));
    out.clear();
    err.clear();
    // Each case starts with the channel inactive. answered starts at the current message count, so
    // messages from earlier cases are not answered again.
    uint8_t active = 0;
    size_t answered = scripted.MessageCount();
    // Answers every message received since the last call: authorization always succeeds,
    // activation marks the channel active, and each channel request gets a record reflecting that
    // state.
    const auto serve = [&] {
      for (; answered < scripted.MessageCount(); ++answered) {
        const controltest::TReceived m = scripted.Messages()[answered];
        if (m.Code == control::ccAuthorize) {
          scripted.Send(control::ccAuthorize, 0,
                        control::EncodeAuthorizeReply({control::arLoggedIn, control::ssLoggedIn}));
        } else if (m.Code == control::ccActivate) {
          active = 1;
        } else if (m.Code == control::ccGetChannel) {
          TChannelRecord r = EmptyChannelRecord();
          r.Complete = 1;
          r.Name.Set("srv");
          r.Server = 1;
          r.Mode = 0;
          r.Active = active;
          // The link state is reported only once activation has been requested; before that it is
          // 0.
          r.State = active ? c.LinkState : 0;
          scripted.Send(control::ccGetChannel, m.Param, control::EncodeImage(r));
        }
      }
    };
    // The accept count before this case lets the wait below detect the new connection made by this
    // session.
    const int accepted = scripted.Accepted();
    TCtlSession session(Options({"activate", "0", "--wait", "2.5"}), Io());
    session.Start();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return scripted.Accepted() > accepted && scripted.HasClient(); }));
    scripted.SendHello(hkService, 1);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
          // serve runs inside the predicate, so requests are answered on each poll until the
          // session finishes.
          serve();
          return session.Finished();
        },
        20s));
    EXPECT_EQ(session.ExitCode(), c.Exit) << err;
    EXPECT_EQ(out, c.Out);
    // Every case must have requested the activation, including the two that fail.
    EXPECT_GT(active, 0) << "the activation was requested";
  }
}

TEST_F(CtlSessionTest, SaveStoresTheConfiguration) {
  StartEngine();
  // The generated ini lacks ShareReadOnly, so finding that key afterwards shows the engine rewrote
  // the file.
  ASSERT_FALSE(testsupport::readFile(Ini()).contains("ShareReadOnly"));
  ASSERT_EQ(Run({"save"}), kExitOk) << err;
  EXPECT_EQ(out, "settings saved\n");
  EXPECT_TRUE(testsupport::readFile(Ini()).contains("ShareReadOnly"));
}

TEST_F(CtlSessionTest, LoginWithTheDefaultPasswordIsWarnedAbout) {
  StartEngine();
  ASSERT_EQ(Run({"save"}), kExitOk) << err;
  // Logging in with the configured password gives no warning.
  EXPECT_THAT(err, Not(HasSubstr("default administrator password")));
  {
    IniFile ini(Ini());
    // With the stored password removed, the engine accepts DefaultAdminPassword. The session then
    // warns on stderr but still saves.
    ini.DeleteKey("GENERAL", "Password");
    ASSERT_TRUE(ini.Save());
  }
  password = DefaultAdminPassword().toStdString();
  ASSERT_EQ(Run({"save"}), kExitOk) << err;
  EXPECT_EQ(err, std::string("Orlix_ctl: ") + DefaultPasswordWarning + "\n");
  EXPECT_EQ(out, "settings saved\n");
}

TEST_F(CtlSessionTest, LoginRefusals) {
  StartEngine();
  password = "wrong";
  EXPECT_EQ(Run({"save"}), kExitLogin);
  // A wrong password gives kExitLogin, and the message must not echo the password back.
  EXPECT_EQ(err, "Orlix_ctl: login refused: wrong password, or the engine has no administrator "
                 "password\n");
  EXPECT_THAT(out + err, Not(HasSubstr("wrong\n")));

  // With no password, the callback's error text becomes the session's message.
  password.reset();
  EXPECT_EQ(Run({"activate", "0"}), kExitLogin);
  EXPECT_EQ(err, "Orlix_ctl: a password is needed\n");

  // Another operator holds the login.
  control::TOrlixClient window;
  std::optional<uint16_t> reply;
  window.SetPort(port_);
  // A second client logs in as soon as it is greeted and records the reply.
  window.SetOnHello([&](const control::TServerHello &) { window.Authorize(kPassword); });
  window.SetOnAuthorize([&](uint16_t r) { reply = r; });
  window.Connect();
  ASSERT_TRUE(testsupport::waitUntil([&] { return reply.has_value(); }));
  // Only the low byte of the reply is compared with the login result.
  ASSERT_EQ(*reply & 0xFF, control::arLoggedIn);
  password = kPassword;
  EXPECT_EQ(Run({"deactivate", "0"}), kExitLogin);
  EXPECT_EQ(err, "Orlix_ctl: login refused: another operator is logged in to the engine\n");
  // While another operator holds the login, changing commands are refused but list still works.
  EXPECT_EQ(Run({"list", "--tab"}), kExitOk); // reading needs no login
}

TEST_F(CtlSessionTest, FollowsTheLogUntilInterrupted) {
  StartEngine();
  TCtlSession session(Options({"log", "--timestamps"}), Io());
  session.Start();
  // Lines logged before the session is following are not shown; keep logging
  // until one comes through.
  ASSERT_TRUE(testsupport::waitUntil([&] {
    // Logs repeatedly because lines logged before the session is following are never shown.
    Manager().Log("mark from the engine");
    return out.find("mark from the engine") != std::string::npos;
  }));
  Manager().Log("tab\tand\x1b[31mescape");
  ASSERT_TRUE(testsupport::waitUntil([&] { return out.find("escape") != std::string::npos; }));
  EXPECT_FALSE(session.Finished());
  // Interrupting a log follow ends the session at once, and counts as success.
  session.Interrupt();
  ASSERT_TRUE(session.Finished());
  EXPECT_EQ(session.ExitCode(), kExitOk);
  // Each line starts with a "YYYY-MM-DD hh:mm:ss" timestamp followed by two spaces.
  EXPECT_TRUE(
      QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  mark from the engine\n")
          .match(QString::fromStdString(out))
          .hasMatch())
      << out;
  // The engine shows control characters escaped (Orlix_ctl would replace
  // raw ones by "?").
  EXPECT_THAT(out, HasSubstr("  tab\\tand\\x1b[31mescape\n"));
  EXPECT_EQ(err, "");
}

TEST_F(CtlSessionTest, EngineGoingAwayEndsTheFollowWithAnError) {
  StartEngine();
  TCtlSession session(Options({"log"}), Io());
  session.Start();
  // The server counts the client as soon as it accepts it, before its greeting
  // has gone out; an engine gone by then is "closed before identifying
  // itself". Only a line that comes through shows the session is following.
  ASSERT_TRUE(testsupport::waitUntil([&] {
    Manager().Log("mark from the engine");
    return out.find("mark from the engine") != std::string::npos;
  }));
  // Destroying the engine closes the connection. A follow ended that way is a failure with a
  // message naming the engine's address.
  engine.reset();
  ASSERT_TRUE(testsupport::waitUntil([&] { return session.Finished(); }));
  EXPECT_EQ(session.ExitCode(), kExitFailed);
  EXPECT_EQ(err, "Orlix_ctl: the connection to the engine at 127.0.0.1:" + std::to_string(port_) +
                     " was closed\n");
}

TEST_F(CtlSessionTest, InterruptingAnyOtherCommandIsReported) {
  StartEngine();
  TCtlSession session(Options({"list"}), Io());
  session.Start();
  // Any command other than log that is interrupted ends with kExitInterrupted and a message.
  session.Interrupt();
  ASSERT_TRUE(session.Finished());
  EXPECT_EQ(session.ExitCode(), kExitInterrupted);
  EXPECT_EQ(err, "Orlix_ctl: interrupted\n");
}

TEST_F(CtlSessionTest, UnreachableSilentAndForeignPeers) {
  {
    // The probe releases its port when the scope ends. A connection to that port is then expected
    // to be refused, so the run fails as unreachable.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port_ = probe.serverPort();
  }
  EXPECT_EQ(Run({"list"}), kExitUnreachable);
  EXPECT_THAT(err, HasSubstr("Orlix_ctl: cannot reach the engine at 127.0.0.1:" +
                             std::to_string(port_) + ": "));

  QTcpServer silent; // accepts (the system does) but never greets
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  port_ = silent.serverPort();
  // The silent server accepts but never greets, so the 0.3 s timeout decides the result.
  EXPECT_EQ(Run({"list", "-t", "0.3"}), kExitUnreachable);
  EXPECT_EQ(err, "Orlix_ctl: no answer from the engine at 127.0.0.1:" + std::to_string(port_) +
                     " within 0.3 s\n");

  controltest::TScriptedServer foreign;
  port_ = foreign.Port();
  TCtlSession session(Options({"list"}), Io());
  // Cleared here because this session is started directly rather than through Run.
  err.clear();
  session.Start();
  ASSERT_TRUE(testsupport::waitUntil([&] { return foreign.HasClient(); }));
  // The greeting is sent with false as its last argument, and the session rejects the peer as not
  // an Orlix engine.
  foreign.SendHello(hkService, 0, false);
  ASSERT_TRUE(testsupport::waitUntil([&] { return session.Finished(); }));
  EXPECT_EQ(session.ExitCode(), kExitUnreachable);
  EXPECT_EQ(err, "Orlix_ctl: the peer at 127.0.0.1:" + std::to_string(port_) +
                     " is not an Orlix engine\n");
}

} // namespace
