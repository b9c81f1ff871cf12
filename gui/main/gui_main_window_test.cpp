// The operator window end to end on the offscreen platform: the standalone
// program with its own engine downloading from a simulated KB2 device, and
// the operator program against the real Orlix_srv.
#include "control/client/orlix_client.h"
#include "engine/base/channel_record_test_data.h"
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"
#include "gui/dialogs/passwd_form.h"
#include "gui/dialogs/settings_form.h"
#include "gui/main/main_form.h"
#include "gui/properties/properties_form.h"
#include "sim/kb2/kb2_device.h"
#include "tests/support/loopback_port.h"
#include "tests/support/accessibility.h"
#include "tests/support/modal.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <iostream>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using namespace gui;
using namespace std::chrono_literals;

namespace {

QString Str(const std::string &s) {
  return QString::fromStdString(s);
}

// ASSERT_TRUE in a void helper returns from the helper only. The caller's test goes on, but is
// marked failed.
void WriteText(const QString &path, const QByteArray &text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

// A free loopback port the properties dialog accepts (1 to 9998): the
// system's own picks lie above that range.
int FreeDialogPort() {
  // Candidate ports run from 5000 to 9998. The start depends on the process id, so parallel test
  // processes try different ports first: pid 100 gives 5000 + 700 % 4999 = 5700, then 5713, 5726,
  // and so on.
  for (int i = 0; i < 4000; ++i) {
    const int port = 5000 + (int(::getpid()) * 7 + i * 13) % 4999;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    if (free)
      return port;
  }
  // 0 means no free port was found among the candidates.
  return 0;
}

QPushButton *ButtonWithText(QWidget *root, const QString &text) {
  // The match is on exact text, mnemonic ampersands included.
  for (QPushButton *b : root->findChildren<QPushButton *>())
    if (b->text() == text)
      return b;
  return nullptr;
}

class WindowTest : public ::testing::Test {
protected:
  WindowTest() {
    testsupport::qtApp();
    QDir().mkpath(Data());
    QDir().mkpath(Program());
  }
  ~WindowTest() override {
    // On failure the window's log lines are printed to help explain what went wrong.
    if (HasFailure() && window_)
      for (const QString &line : window_->Log().Lines())
        std::cerr << "  log: " << line.toStdString() << "\n";
  }

  QString Dir() const { return Str(tmp_.path().string()); }
  QString Data() const { return Dir() + "/data"; }
  QString Program() const { return Dir() + "/program"; }
  QString Config() const { return Dir() + "/config"; }

  TMainForm &Open(TMainFormConfig config) {
    window_ = std::make_unique<TMainForm>(config);
    // A fixed size keeps cell positions and the empty space below the lines predictable for the
    // mouse clicks.
    window_->resize(1000, 600);
    window_->show();
    return *window_;
  }
  // A program of the kind with its folders in the temporary folder.
  TMainFormConfig ProgramConfig(TProgramKind kind, std::optional<int> port = {}) const {
    TMainFormConfig config;
    config.Kind = kind;
    config.ConfigDir = Config();
    config.ProgramDir = Program();
    // An empty port lets the program choose its own endpoint.
    config.Port = port;
    return config;
  }
  TMainForm &OpenStandalone() {
    // The program folder's INI turns logging on and uses the test's data folder as both
    // destination and source.
    WriteText(Program() + "/Orlix.ini", "[GENERAL]\nLogFileEnable=1\nDestDir=" + Data().toUtf8() +
                                            "\nSrcDir=" + Data().toUtf8() + "\n");
    return Open(ProgramConfig(TProgramKind::Standalone));
  }
  // The list is found by object name, so it breaks if that name changes.
  QTreeView *List() const { return window_->findChild<QTreeView *>("ChannelListBox"); }
  QPoint CellCenter(int row, int column) const {
    // The centre is in viewport coordinates, the same ones the mouse clicks are sent to.
    return List()->visualRect(window_->Channels().index(row, column)).center();
  }
  bool LogHas(const QString &part) const {
    for (const QString &line : window_->Log().Lines())
      if (line.contains(part))
        return true;
    return false;
  }
  QString StatusText(int row) const {
    return window_->Channels()
        .data(window_->Channels().index(row, colStatus), Qt::DisplayRole)
        .toString();
  }

  testsupport::TempDir tmp_;
  std::unique_ptr<TMainForm> window_;
};

} // namespace

TEST_F(WindowTest, StandaloneLogsInAddsActivatesAndDownloads) {
  sim::Kb2Config cfg;
  cfg.port = FreeDialogPort();
  // The device sends 5000 bytes and then closes, which ends one download.
  cfg.raw_data.assign(5000, 'x');
  cfg.close_after_sent = 5000;
  sim::Kb2Device device(cfg);
  ASSERT_TRUE(device.start());

  TMainForm &w = OpenStandalone();
  // The title changes once the standalone program's own engine has granted administrator access.
  ASSERT_TRUE(
      testsupport::waitUntil([&] { return w.windowTitle() == "Orlix 2.1.3 - Admin access"; }, 30s))
      << w.windowTitle().toStdString();
  EXPECT_TRUE(QFile::exists(w.EngineIniPath()));
  EXPECT_EQ(w.DefaultDestDir(), Data());
  EXPECT_FALSE(w.findChild<QPushButton *>("LoginButton")->isVisible());
  EXPECT_FALSE(w.findChild<QPushButton *>("SettingsBitBtn")->isVisible());

  // Add a channel through the properties dialog, as an operator does. A
  // refused field would show a box: it fails the test instead of hanging it.
  QString refused;
  // This is armed before the dialog opens. If a field were refused, the box would be closed and
  // its text printed, rather than leaving the test waiting.
  auto refusedBox =
      testsupport::closeNextMessageBox([&](const QString &text) { refused = text; }, 5000);
  // AddChannel runs the dialog modally, so the dialog is filled from this handler once it appears.
  auto addDialog = testsupport::onModal<TPropertiesForm>([&](TPropertiesForm *dialog) {
    dialog->findChild<QComboBox *>("ModeComboBox")->setCurrentIndex(0); // KB2 - RAW
    QLineEdit *ip = dialog->findChild<QLineEdit *>("IPEdit");
    ip->setText("127.0.0.1");
    QLineEdit *port = dialog->findChild<QLineEdit *>("PortEdit");
    port->setText(QString::number(device.port()));
    // "&&" is a literal ampersand and "&t" marks the mnemonic, matching the button's text exactly.
    QTest::mouseClick(ButtonWithText(dialog, "Add && Ac&tivate"), Qt::LeftButton);
  });
  w.AddChannel();
  ASSERT_TRUE(testsupport::waitUntil([&] { return w.Channels().Count() == 1; }, 20s))
      << refused.toStdString();
  // A channel added without a name gets the default numbered name.
  EXPECT_EQ(w.Channels().Object(0)->Name, "<Unknown1>");
  ASSERT_TRUE(testsupport::waitUntil([&] { return w.Channels().Object(0)->Active == 1; }, 30s));

  // Download now: connected, then back to waiting once the device is done.
  List()->setCurrentIndex(w.Channels().index(0, colName));
  w.DownloadNow();
  // The waits follow the order of events: the device finishes sending, the engine logs the
  // download, then the status returns to waiting.
  ASSERT_TRUE(testsupport::waitUntil([&] { return device.bytes_sent() >= 5000; }, 30s));
  ASSERT_TRUE(
      testsupport::waitUntil([&] { return LogHas("Successful data download (5000 bytes)"); }, 60s));
  ASSERT_TRUE(testsupport::waitUntil([&] { return StatusText(0) == "Waiting..."; }, 30s));
  EXPECT_TRUE(LogHas("<Unknown1>: "));

  // A click on the line shows its counters.
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, CellCenter(0, colName));
  EXPECT_EQ(w.StatusPanel(0), "Channel 1 of 1: <Unknown1>");
  // The counters in the status bar arrive later, so the file panel is polled.
  ASSERT_TRUE(testsupport::waitUntil([&] { return w.StatusPanel(4) == "File: 5000 bytes"; }, 20s))
      << w.StatusPanel(4).toStdString();
  EXPECT_EQ(w.StatusPanel(1), "Rx: 5000 bytes");
  EXPECT_EQ(w.StatusPanel(3), "Queue: 0 bytes");
  // Every control must carry an accessible name. The missing ones are listed on failure.
  EXPECT_TRUE(testsupport::controlsWithoutName(&w).isEmpty())
      << testsupport::controlsWithoutName(&w).join(",").toStdString();

  // Closing goes through the client's disconnect and stores the channel.
  w.close();
  ASSERT_TRUE(testsupport::waitUntil([&] { return !w.isVisible(); }, 20s));
  // Destroying the window before reading the INI ensures the channel store has been written.
  window_.reset();
  EXPECT_EQ(IniFile(Config() + "/Orlix.ini").ReadString("CHANNEL0", "Name", ""), "<Unknown1>");
}

TEST_F(WindowTest, ChannelListMouseRules) {
  TMainForm &w = OpenStandalone();
  // The test waits for access level 4, the administrator level in the enabling table, before
  // adding channels.
  ASSERT_TRUE(testsupport::waitUntil([&] { return w.Client().AccessState() == 4; }, 30s));
  // The wizard runner is replaced with one that returns nothing, so no wizard dialog can block the
  // test.
  w.SetWizardRunner(
      [](QWidget *, const QString &, const QString &, const std::vector<TChannelObject> &) {
        return std::optional<std::vector<control::TAddChannelRequest>>();
      });
  for (const char *name : {"<Unknown3>", "<Unknown4>"}) {
    control::TAddChannelRequest request = control::ZeroImage<control::TAddChannelRequest>();
    request.Record = CompleteTestRecord(name);
    // Both channels stay inactive, so Activate is enabled for the line clicked later.
    request.Record.AutoActive = 0;
    request.Record.DownloadFreq = 13;
    w.Client().AddChannel(request);
  }
  ASSERT_TRUE(testsupport::waitUntil([&] { return w.Channels().Count() == 2; }, 20s));
  // The names <Unknown3> and <Unknown4> move the next default number on to 5.
  EXPECT_EQ(w.NextDefaultNumber(), 5);

  // Right click on the empty space below the lines.
  QTest::mouseClick(List()->viewport(), Qt::RightButton, {},
                    QPoint(50, List()->viewport()->height() - 5));
  const TMenuEnabling nothing = w.CurrentEnabling();
  TMenuEnabling expected;
  expected.Wizard = expected.Add = expected.SelectAll = true;
  EXPECT_EQ(nothing, expected);
  // The menu is hidden so it does not take the next click.
  w.ChannelMenu()->hide();

  // Right click on a line selects it and opens the menu for it.
  QTest::mouseClick(List()->viewport(), Qt::RightButton, {}, CellCenter(1, colName));
  EXPECT_EQ(List()->currentIndex().row(), 1);
  EXPECT_TRUE(w.CurrentEnabling().Activate);
  EXPECT_TRUE(w.ChannelMenu()->isVisible());
  w.ChannelMenu()->hide();

  // The underlined data file name: a click opens the file, a double click
  // there does not open the properties.
  ASSERT_FALSE(w.Channels().Object(0)->DataFile.isEmpty());
  QStringList opened;
  // The file opener is replaced so nothing outside the test opens, and it is restored after the
  // size check.
  auto saved = TMainForm::FileOpener();
  TMainForm::FileOpener() = [&](const QString &path) { opened << path; };
  const QRect fileCell = List()->visualRect(w.Channels().index(0, colDataFile));
  // The point is 3 pixels into the data file column, over the start of the underlined name.
  const QPoint onName(w.Header().ColumnX(colDataFile) + 3, fileCell.center().y());
  const QString path = Data() + "/" + w.Channels().Object(0)->DataFile;
  // The file must exist at the path the window builds from the data folder.
  WriteText(path, "some data");
  QTest::mouseMove(List()->viewport(), onName);
  EXPECT_EQ(List()->viewport()->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, onName);
  ASSERT_TRUE(testsupport::waitUntil([&] { return opened.size() == 1; }, 20s));
  EXPECT_EQ(opened[0], path);
  bool dialogOpened = false;
  auto noProperties = testsupport::onModal<TPropertiesForm>(
      [&](TPropertiesForm *d) {
        dialogOpened = true;
        d->reject();
      },
      1500);
  QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, onName);
  // Events are pumped long enough for a properties dialog to appear if the double click were to
  // open one.
  testsupport::pumpEvents(1000ms);
  EXPECT_FALSE(dialogOpened);
  QTest::mouseMove(List()->viewport(), CellCenter(0, colName));
  EXPECT_EQ(List()->viewport()->cursor().shape(), Qt::ArrowCursor);

  // A file above the size limit gets the box instead.
  QFile big(path);
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // The file is made one byte above the limit.
  ASSERT_TRUE(big.resize(TMainForm::kMaxDataFileToShow + 1));
  big.close();
  QString boxText;
  auto tooLongBox = testsupport::closeNextMessageBox([&](const QString &text) { boxText = text; });
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, onName);
  ASSERT_TRUE(testsupport::waitUntil([&] { return !boxText.isEmpty(); }, 20s));
  EXPECT_EQ(boxText, "Data file is too long to be opened by the text viewer!");
  EXPECT_EQ(opened.size(), 1);
  TMainForm::FileOpener() = saved;

  // Select All as administrator selects every line.
  w.SelectAll();
  EXPECT_EQ(List()->selectionModel()->selectedRows().size(), 2);
}

TEST_F(WindowTest, ClientWithoutIniFileConnectsToTheDefaultEndpoint) {
  // A client with no INI file falls back to the default endpoint and loads nothing.
  TMainForm &w = Open(ProgramConfig(TProgramKind::Client));
  EXPECT_EQ(w.Client().GetAddress(), "127.0.0.1");
  EXPECT_EQ(w.Client().GetPort(), 1234);
  EXPECT_EQ(w.windowTitle(), "Orlix 2.1.3");
  EXPECT_TRUE(w.findChild<QPushButton *>("LoginButton")->isVisible());
  EXPECT_TRUE(w.findChild<QPushButton *>("SettingsBitBtn")->isVisible());
  EXPECT_FALSE(LogHas("Loading INI file"));
}

namespace {

const QByteArray kPassword = "gui-e2e-admin";

// The real Orlix_srv on a free loopback port with one channel.
class ClientWindowTest : public WindowTest {
protected:
  void StartEngine() {
    // A port that nothing listens on becomes the engine's control port.
    controlPort_ = loopback::closedPort();
    const QString ini = Dir() + "/srv.ini";
    // The engine INI holds one inactive channel named "first", which the client later sees.
    WriteText(ini,
              "[GENERAL]\nDestDir=" + Data().toUtf8() + "\nSrcDir=" + Data().toUtf8() +
                  "\nControlPort=" + QByteArray::number(controlPort_) +
                  "\n[CHANNEL0]\nName=first\nAutoActive=0\nDownloadFreq=13\nFileDateEnable=0\n");
    {
      IniFile file(ini);
      // The administrator password is stored in the engine INI in the form WritePassword writes.
      WritePassword(file, kPassword);
      ASSERT_TRUE(file.Save());
    }
    // The engine's error output goes to the test output.
    engine_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    engine_.start(ORLIX_SRV_PROGRAM,
                  {"--ini", ini, "--log", Dir() + "/srv.log", "--listen", "127.0.0.1"});
    ASSERT_TRUE(engine_.waitForStarted(30000));
    // Setup is ready once a plain connection to the control port succeeds.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
          const int fd = loopback::connectTo(controlPort_);
          if (fd >= 0)
            ::close(fd);
          return fd >= 0;
        },
        30s));
  }
  ~ClientWindowTest() override {
    // The window and its client go first, so they disconnect before the engine stops. The engine
    // is killed only if it does not exit within 30 seconds.
    window_.reset();
    if (engine_.state() != QProcess::NotRunning) {
      engine_.terminate();
      if (!engine_.waitForFinished(30000))
        engine_.kill();
    }
  }
  void LoginThroughDialog(const QString &password) {
    // Login runs the password dialog modally. This handler types the password and clicks OK inside
    // it.
    auto login = testsupport::onModal<TPasswdForm>([password](TPasswdForm *dialog) {
      QLineEdit *edit = dialog->findChild<QLineEdit *>("PasswdEdit");
      edit->setText(password);
      QTest::mouseClick(dialog->OKButton(), Qt::LeftButton);
    });
    window_->Login();
  }

  int controlPort_ = 0;
  QProcess engine_;
};

} // namespace

TEST_F(ClientWindowTest, ReadOnlyUntilLoginThroughTheDialogAndLiveChanges) {
  StartEngine();
  TMainForm &w = Open(ProgramConfig(TProgramKind::Client, controlPort_));
  ASSERT_TRUE(
      testsupport::waitUntil([&] { return w.windowTitle() == "Orlix 2.1.3 - Read only"; }, 30s))
      << w.windowTitle().toStdString();
  ASSERT_EQ(w.Channels().Count(), 1);
  EXPECT_EQ(w.Channels().Object(0)->Name, "first");
  // Before login the client is read-only, so Save is disabled and Login is offered.
  EXPECT_TRUE(w.findChild<QPushButton *>("LoginButton")->isEnabled());
  EXPECT_FALSE(w.findChild<QPushButton *>("SaveBitBtn")->isEnabled());

  // A wrong password: "Auth error", rights unchanged.
  QString box;
  auto authBox = testsupport::closeNextMessageBox([&](const QString &text) { box = text; });
  LoginThroughDialog("wrong");
  ASSERT_TRUE(testsupport::waitUntil([&] { return !box.isEmpty(); }, 20s));
  EXPECT_EQ(box, "Auth error");
  EXPECT_EQ(w.windowTitle(), "Orlix 2.1.3 - Read only");

  // Another client holds the login: "Multi error".
  control::TOrlixClient other;
  bool greeted = false;
  other.SetOnHello([&](const control::TServerHello &) { greeted = true; });
  other.SetPort(controlPort_);
  other.Connect();
  ASSERT_TRUE(testsupport::waitUntil([&] { return greeted; }, 20s));
  // The second client takes administrator access first, so this window's correct password is
  // refused with "Multi error".
  other.Authorize(QString::fromLatin1(kPassword));
  ASSERT_TRUE(testsupport::waitUntil([&] { return other.AccessState() == 4; }, 20s));
  box.clear();
  auto multiBox = testsupport::closeNextMessageBox([&](const QString &text) { box = text; });
  LoginThroughDialog(QString::fromLatin1(kPassword));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !box.isEmpty(); }, 20s));
  EXPECT_EQ(box, "Multi error");

  // The other client's changes appear live.
  control::TAddChannelRequest request = control::ZeroImage<control::TAddChannelRequest>();
  request.Record = CompleteTestRecord("second");
  request.Record.AutoActive = 0;
  other.AddChannel(request);
  ASSERT_TRUE(testsupport::waitUntil([&] { return w.Channels().Count() == 2; }, 20s));
  EXPECT_EQ(w.Channels().Object(1)->Name, "second");
  // Removing index 0 moves "second" up to index 0 in this window's list too.
  other.RemoveChannel(0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return w.Channels().Count() == 1; }, 20s));
  EXPECT_EQ(w.Channels().Object(0)->Name, "second");

  // Once the other leaves, this window logs in.
  other.Disconnect();
  // Once the other client has left, the same password now grants access.
  LoginThroughDialog(QString::fromLatin1(kPassword));
  ASSERT_TRUE(
      testsupport::waitUntil([&] { return w.windowTitle() == "Orlix 2.1.3 - Admin access"; }, 20s));
  EXPECT_FALSE(w.findChild<QPushButton *>("LoginButton")->isEnabled());
  // An administrator can select several lines.
  EXPECT_EQ(List()->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(ClientWindowTest, SettingsReconnectStoresTheEndpointOrRefusesABadPort) {
  StartEngine();
  // The client starts on a closed port, so it is not connected until the settings give the
  // engine's port.
  TMainForm &w = Open(ProgramConfig(TProgramKind::Client, loopback::closedPort()));

  // A port that is not a number: a clear message, and the client stays down.
  QString box;
  auto badPortSettings = testsupport::onModal<QDialog>([&](QDialog *dialog) {
    auto *form = qobject_cast<TSettingsForm *>(dialog);
    ASSERT_NE(form, nullptr);
    // "12ab" is not a number, so the message box quotes it and the client stays disconnected.
    form->SetLocal("12ab");
    form->ReconnectButton()->click();
  });
  auto badPortBox = testsupport::closeNextMessageBox([&](const QString &text) { box = text; });
  w.Settings();
  ASSERT_TRUE(testsupport::waitUntil([&] { return !box.isEmpty(); }, 20s));
  EXPECT_NE(box.indexOf("12ab"), -1);
  EXPECT_FALSE(w.Client().IsConnected());

  // The engine's port, stored on Yes: the INI file holds it and the window
  // connects.
  auto settings = testsupport::onModal<QDialog>([&](QDialog *dialog) {
    qobject_cast<TSettingsForm *>(dialog)->SetLocal(QString::number(controlPort_));
    qobject_cast<TSettingsForm *>(dialog)->ReconnectButton()->click();
  });
  // Answering Yes writes the endpoint to the client's INI file, which is created when missing.
  auto storeQuestion = testsupport::onModal<QMessageBox>([&](QMessageBox *question) {
    box = question->text();
    question->button(QMessageBox::Yes)->click();
  });
  w.Settings();
  ASSERT_TRUE(testsupport::waitUntil([&] { return w.Client().IsConnected(); }, 20s));
  EXPECT_EQ(box, "Do you want to use this after restart application?\nThe new settings will store "
                 "to the INI file.");
  EXPECT_EQ(IniFile(w.ClientIniPath()).ReadInteger("GENERAL", "Port", 0), controlPort_);
  EXPECT_TRUE(LogHas("INI file was created... " + w.ClientIniPath()));
}
