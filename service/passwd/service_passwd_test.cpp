// Orlix_passwd, run as the real program: what it writes, what it keeps,
// what it refuses, and a running engine that picks the new password up.
#include "control/facade/orlix_server.h"
#include "control/protocol/control_test_client.h"
#include "control/server/control_server.h"
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"
#include "engine/base/store_settings.h"
#include "engine/manager/channel_manager.h"
#include "service/passwd/passwd_main.h"
#include "tests/support/qt_app.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared for posix_spawn below, which passes this process's environment on to the child.
extern char **environ;

namespace {

// Result of one run. Exit stays -1 unless the program ended normally, so a crash or a kill never
// matches an expected code of 0, 1 or 2.
struct TRun {
  int Exit = -1;
  QByteArray Out;
  QByteArray Err;
};

// Starts the built password program with the given arguments and environment. It writes the whole
// input, then closes standard input so the program sees end of file, and waits up to 30 seconds. A
// failed wait is reported as a test failure, but the result is still returned.
TRun RunPasswd(const QStringList &args, const QByteArray &input,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(ORLIX_PASSWD_PROGRAM, args);
  EXPECT_TRUE(process.waitForStarted(10000));
  process.write(input);
  process.closeWriteChannel();
  EXPECT_TRUE(process.waitForFinished(30000));
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput(), process.readAllStandardError()};
}

// Permission bits of a path, including the set-id and sticky bits (mask 07777). Gives 0 when stat
// fails, so a missing path fails an 0600 or 0700 check instead of aborting the test.
unsigned Mode(const QString &path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Cuts from "Password=" up to, but not including, the next newline, so "a\nPassword=x\r\nb"
// becomes "a\n\nb". Comparing two stripped texts checks that nothing changed but the password
// value and its line ending.
QByteArray WithoutPasswordLine(QByteArray text) {
  const qsizetype at = text.indexOf("Password=");
  if (at >= 0)
    text.remove(at, text.indexOf('\n', at) - at);
  return text;
}

class Passwd : public ::testing::Test {
protected:
  // Makes sure the shared Qt application object exists before any Qt file or process class is
  // used.
  Passwd() { testsupport::qtApp(); }
  void Write(const QByteArray &text) {
    QFile f(ini_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  QByteArray Read() const { return testsupport::readFile(ini_); }

  testsupport::TempDir tmp_;
  // Declared after tmp_ so the temporary folder already exists when this path is built from it.
  QString ini_ = QString::fromStdString(tmp_.file("Orlix.ini"));
};

TEST_F(Passwd, SetsThePasswordAndKeepsEveryOtherByte) {
  {
    // The setup runs in its own scope so the IniFile is gone before the file is read back as
    // "before". The file mixes a hand-written comment, CRLF line ends, a spaced key and a
    // non-ASCII value, all of which must survive the program.
    Write("; hand-made\r\n[GENERAL]\r\nControlPort = 4321\r\n");
    IniFile ini(ini_);
    WritePassword(ini, "old");
    ini.WriteString("CHANNEL0", "Name", QString::fromUtf8("caf\u00e9"));
    ASSERT_TRUE(ini.Save());
  }
  const QByteArray before = Read();
  const TRun run = RunPasswd({"--ini", ini_, "--stdin"}, "n3w-pass\n");
  EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
  EXPECT_EQ(PasswordKeyText(ReadPassword(IniFile(ini_))), "n3w-pass");
  EXPECT_EQ(WithoutPasswordLine(Read()), WithoutPasswordLine(before));
  // The typed text must appear neither in the file nor on standard output, so the password is not
  // stored as plain text.
  EXPECT_FALSE(Read().contains("n3w-pass"));
  EXPECT_FALSE(run.Out.contains("n3w-pass"));
}

TEST_F(Passwd, RefusedPasswordsLeaveTheFileAlone) {
  Write("[GENERAL]\nControlPort=1\n");
  // Refused inputs are an empty line, 17 characters, a tab inside the text, and no input at all.
  // Each must exit with 1, print a prefixed message on standard error and leave the file byte for
  // byte as written.
  for (const QByteArray &bad :
       {QByteArray("\n"), QByteArray(17, 'x') + "\n", QByteArray("a\tb\n"), QByteArray()}) {
    const TRun run = RunPasswd({"--ini", ini_, "--stdin"}, bad);
    EXPECT_EQ(run.Exit, 1) << bad.toStdString();
    EXPECT_TRUE(run.Err.startsWith("Orlix_passwd: ")) << run.Err.toStdString();
    EXPECT_EQ(Read(), "[GENERAL]\nControlPort=1\n");
  }
  // Exactly 16 characters with no final newline is accepted, so 16 is the upper length and the
  // newline is optional.
  const TRun sixteen = RunPasswd({"--ini", ini_, "--stdin"}, QByteArray(16, 'y'));
  EXPECT_EQ(sixteen.Exit, 0) << sixteen.Err.toStdString();
  EXPECT_EQ(PasswordKeyText(ReadPassword(IniFile(ini_))), QByteArray(16, 'y'));
}

TEST_F(Passwd, DefaultFileAndItsFolderAreForTheOwnerOnly) {
  // Without --ini the program picks its file under XDG_CONFIG_HOME. HOME also points into the
  // temporary folder, so no run touches the real home.
  const QString config = QString::fromStdString(tmp_.file("config"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", config);
  env.insert("HOME", QString::fromStdString(tmp_.path()));
  const TRun run = RunPasswd({"--stdin"}, "s3cret\n", env);
  EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
  const QString file = config + "/Quarvel/Orlix/Orlix.ini";
  ASSERT_TRUE(QFileInfo::exists(file)) << run.Out.toStdString();
  EXPECT_EQ(PasswordKeyText(ReadPassword(IniFile(file))), "s3cret");
  // The file is for the owner only, and so are both folders the program creates for it.
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_EQ(Mode(config + "/Quarvel/Orlix"), 0700u);
  EXPECT_EQ(Mode(config + "/Quarvel"), 0700u);
}

TEST_F(Passwd, HelpUsageAndNoTerminal) {
  // Exit codes seen here: 0 for help, 2 for an unknown option or for --ini without a value, and 1
  // for a refusal.
  const TRun help = RunPasswd({"--help"}, {});
  EXPECT_EQ(help.Exit, 0);
  for (const char *text : {"--ini FILE", "--stdin", "Quarvel/Orlix/Orlix.ini"})
    EXPECT_TRUE(help.Out.contains(text)) << text;
  EXPECT_EQ(RunPasswd({"--bogus"}, {}).Exit, 2);
  EXPECT_EQ(RunPasswd({"--ini"}, {}).Exit, 2);
  // Standard input is a pipe here: without --stdin nothing is read from it.
  Write("[GENERAL]\n");
  const TRun piped = RunPasswd({"--ini", ini_}, "typed\n");
  EXPECT_EQ(piped.Exit, 1);
  EXPECT_TRUE(piped.Err.contains("--stdin")) << piped.Err.toStdString();
  EXPECT_EQ(Read(), "[GENERAL]\n");
}

TEST_F(Passwd, RunningEngineUsesTheNewPasswordAtTheNextLoginAndKeepsItWhenItSaves) {
  Write("[GENERAL]\nLogFileEnable=1\n");
  // A running engine on the same file, listening on a local port picked by Listen(0) and reported
  // back by GetControlPort.
  auto engine = std::make_unique<TOrlixServer>(hkService);
  engine->SetIniFileName(ini_);
  engine->SetLogFileName(QString::fromStdString(tmp_.file("Orlix.log")));
  engine->ControlServer().SetListenAddress(QHostAddress::LocalHost);
  engine->Start();
  ASSERT_TRUE(engine->ControlServer().Listen(0));
  const int port = engine->GetControlPort();

  const TRun run = RunPasswd({"--ini", ini_, "--stdin"}, "fresh-one\n");
  ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
  controltest::TTestClient client;
  ASSERT_TRUE(client.Connect(port));
  // Without a restart, the default password stops working and the new one logs in, so the engine
  // reads the password from the file at each login.
  EXPECT_EQ(client.Login(DefaultAdminPassword())->Result, control::arRefused);
  EXPECT_EQ(client.Login("fresh-one")->Result, control::arLoggedIn);

  engine.reset(); // stores the configuration
  // Waits for lingering channels to end so the saved file is complete before it is read. The
  // engine's save must keep the other key and write the new password, not an old copy.
  EXPECT_TRUE(testsupport::waitUntil([] { return TChannelManager::Lingering() == 0; }));
  EXPECT_TRUE(Read().contains("LogFileEnable=1"));
  EXPECT_EQ(PasswordKeyText(ReadPassword(IniFile(ini_))), "fresh-one");
}

// Orlix_passwd on a pseudo-terminal: its standard input, output and error.
class TTerminalRun {
public:
  // Opens a pseudo-terminal pair and spawns the program with the slave side as its standard input,
  // output and error. On any failure pid_ stays -1 and Started() is false.
  explicit TTerminalRun(const QStringList &args) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      return;
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
      posix_spawn_file_actions_adddup2(&actions, slave, fd);
    // storage owns the argument bytes for as long as argv points into them. argv[0] is the program
    // path, and the list ends with nullptr as posix_spawn requires.
    std::vector<QByteArray> storage{QByteArray(ORLIX_PASSWD_PROGRAM)};
    for (const QString &arg : args)
      storage.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : storage)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, ORLIX_PASSWD_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    // After the spawn only the child needs the slave side, so the parent closes its copy.
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
  }
  // Kills and reaps a child that is still running. Exit() sets pid_ to -1 after reaping, so a
  // finished child is never signalled.
  ~TTerminalRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
      ::close(master_);
  }
  bool Started() const { return pid_ > 0; }
  // Reads the terminal until text has appeared (bounded).
  bool WaitFor(const std::string &text) {
    // Each attempt drains whatever the terminal holds into screen_, polling 10 ms at a time.
    // screen_ only grows, so text that appeared at any earlier point also counts.
    return testsupport::waitUntil([&] {
      char buf[256];
      pollfd p{master_, POLLIN, 0};
      while (::poll(&p, 1, 10) > 0) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
          break;
        screen_.append(buf, size_t(n));
      }
      return screen_.find(text) != std::string::npos;
    });
  }
  // Bytes written to the master arrive at the program as keyboard input.
  void Type(const std::string &text) {
    EXPECT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size()));
  }
  int Exit() {
    int status = 0;
    // Calls waitpid without blocking until the child ends or waitUntil gives up. Returns -1 for a
    // timeout or for a death by signal.
    const bool ended =
        testsupport::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended)
      return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string &Screen() const { return screen_; }

private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
};

TEST_F(Passwd, AsksTwiceOnTheTerminalWithoutEcho) {
  Write("[GENERAL]\n");
  {
    TTerminalRun run({"--ini", ini_});
    ASSERT_TRUE(run.Started());
    // Both prompts appear, yet the typed text never shows on the screen, so the input is read
    // without echo.
    ASSERT_TRUE(run.WaitFor("New administrator password: ")) << run.Screen();
    run.Type("typed-1\n");
    ASSERT_TRUE(run.WaitFor("Repeat the password: ")) << run.Screen();
    run.Type("typed-1\n");
    EXPECT_EQ(run.Exit(), 0) << run.Screen();
    // Collects the final message, which may still be in the terminal after the exit.
    run.WaitFor("is set");
    EXPECT_EQ(run.Screen().find("typed-1"), std::string::npos) << run.Screen();
  }
  EXPECT_EQ(PasswordKeyText(ReadPassword(IniFile(ini_))), "typed-1");

  const QByteArray before = Read();
  TTerminalRun differ({"--ini", ini_});
  ASSERT_TRUE(differ.WaitFor("New administrator password: "));
  differ.Type("one\n");
  ASSERT_TRUE(differ.WaitFor("Repeat the password: "));
  differ.Type("two\n");
  // Two different answers end with exit code 1 and leave the file untouched.
  EXPECT_EQ(differ.Exit(), 1);
  EXPECT_TRUE(differ.WaitFor("the passwords differ")) << differ.Screen();
  EXPECT_EQ(Read(), before);
}

TEST(PasswdOptions, ParsedAndRefused) {
  QString error;
  // The parser also accepts the --ini=FILE form. Refused below are a missing value, an empty
  // value, --ini given twice and an unknown short option.
  const auto options = ParsePasswdOptions({"--ini=/x/Orlix.ini", "--stdin"}, error);
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->IniFile, "/x/Orlix.ini");
  EXPECT_TRUE(options->Stdin);
  for (const QStringList &bad : {QStringList{"--ini"}, QStringList{"--ini="},
                                 QStringList{"--ini", "a", "--ini", "b"}, QStringList{"-x"}})
    EXPECT_FALSE(ParsePasswdOptions(bad, error).has_value()) << bad.join(' ').toStdString();
}

} // namespace
