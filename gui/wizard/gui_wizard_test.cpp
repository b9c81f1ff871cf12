// The install wizard driven as an operator does, against simulated devices
// on loopback: the search, devices added by address, reading every device
// at once, the double-click rules, authorization, folders, the summary and
// the add requests; devices that fail in every way; leaving the wizard while
// devices are still being read.
#include "gui/dialogs/wait_form.h"
#include "gui/properties/properties_form.h"
#include "gui/wizard/wizard_auth_form.h"
#include "gui/wizard/wizard_form.h"
#include "gui/wizard/wizard_test_rig.h"
#include "tests/support/accessibility.h"
#include "tests/support/modal.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <map>

using namespace gui;
using namespace std::chrono_literals;
using wizardtest::Items;
using wizardtest::Site;
using wizardtest::SupportedKb2;
using wizardtest::With;

namespace {

std::string Str(const QString &s) {
  return s.toStdString();
}

// The fixture creates the Qt application and owns the simulated site and at most one open wizard.
// Its destructor destroys the wizard before restoring the static folder chooser, because a test
// may have replaced that chooser.
class WizardTest : public ::testing::Test {
protected:
  WizardTest() { testsupport::qtApp(); }
  ~WizardTest() override {
    wizard_.reset();
    TPropertiesForm::FolderChooser = savedChooser_;
  }

  // Opens a fresh wizard with dest /data/dest and src /data/src. Settings whose ConfigPort is 99
  // are replaced wholesale by the site's settings. Callers that pass site_.Settings() with their
  // own changes keep those changes.
  TWizardForm &Open(const QStringList &usedMacs = {}, TWizardSettings settings = {}) {
    if (settings.ConfigPort == 99)
      settings = site_.Settings();
    wizard_ = std::make_unique<TWizardForm>(nullptr, "/data/dest", "/data/src", usedMacs,
                                            std::move(settings));
    wizard_->show();
    wizard_->activateWindow();
    // The wizard must be the active window before keyboard shortcuts such as Ctrl+A or Ctrl+U can
    // reach its lists.
    EXPECT_TRUE(QTest::qWaitForWindowActive(wizard_.get()));
    return *wizard_;
  }
  // Looks a child up by object name. A missing child is reported with its name, but null is still
  // returned to the caller.
  template <class T = QPushButton> T *Find(const char *name) const {
    T *w = wizard_->findChild<T *>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Refuses to click a hidden or disabled button and fails with its name. This lets a test click a
  // page's Next only when that page allows it.
  void Click(const char *name) {
    QPushButton *b = Find(name);
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // Busy stays true while the wizard searches or reads devices; this waits up to 60 s for it to
  // clear.
  bool Idle() {
    return testsupport::waitUntil([&] { return !wizard_->Busy(); }, 60s);
  }

  // Welcome -> search; the found lines by MAC.
  void SearchFor(int expected) {
    Click("WelcomeNextButton");
    // Waits for both idle and at least the expected number of lines, then checks the exact count.
    // This way an extra device fails the check instead of slipping through.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !wizard_->Busy() && wizard_->FoundList().Count() >= expected; }, 30s));
    EXPECT_EQ(wizard_->FoundList().Count(), expected);
  }
  // Next on the device page, then until every device was read.
  void ReadChosen() {
    Click("UdpsNextButton");
    ASSERT_TRUE(Idle());
    // Once reading has ended, no wait box may still be open.
    ASSERT_EQ(TWaitForm::Current(), nullptr);
  }
  int InfoRow(int n) const {
    const QString address = QString::fromStdString(Site::Ip(n)) + ":";
    for (int row = 0; row < wizard_->InfoList().Count(); ++row)
      if (DrawnAddress(*wizard_->InfoList().Device(row)).startsWith(address))
        return row;
    return -1;
  }
  // An unknown device has already failed the EXPECT. Row 0 is then used only so a valid reference
  // can still be returned.
  const TDeviceObject &Info(int n) const {
    const int row = InfoRow(n);
    EXPECT_GE(row, 0) << n;
    return *wizard_->InfoList().Device(row < 0 ? 0 : row);
  }
  QString InfoText(int n, int column) const {
    return wizard_->InfoList()
        .data(wizard_->InfoList().index(InfoRow(n), column), Qt::DisplayRole)
        .toString();
  }
  // Builds the add request for device n's info row. Returns nullopt when the wizard refuses to
  // build one, as it does for unsupported or failed devices.
  std::optional<control::TAddChannelRequest> Request(int n) const {
    control::TAddChannelRequest r;
    if (!wizard_->BuildRequest(r, InfoRow(n)))
      return std::nullopt;
    return r;
  }
  void Activate(QTreeView *view, int row) {
    const QRect rect = view->visualRect(view->model()->index(row, 1));
    // The view takes a double click only on the line its press selected.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
  }

  Site site_;
  std::unique_ptr<TWizardForm> wizard_;
  // Captured when the fixture is built, so the destructor can put the original chooser back after
  // a test overrides it.
  TPropertiesForm::TFolderChooser savedChooser_ = TPropertiesForm::FolderChooser;
};

} // namespace

TEST(WizardRules, RemoteAddressText) {
  const struct {
    const char *text;
    const char *host;
    int port;
  } cases[] = {{"10.1.1.7", "10.1.1.7", 99},
               {" 10.1.1.7 : 1234 ", "10.1.1.7", 1234},
               {"10.1.1.7:", "10.1.1.7", 0},
               {"10.1.1.7:12ab", "10.1.1.7", 0},
               {"host.example", "host.example", 99}};
  for (const auto &c : cases) {
    const TRemoteAddress a = ParseRemoteAddress(QString::fromLatin1(c.text), 99);
    EXPECT_EQ(Str(a.Host), c.host) << c.text;
    EXPECT_EQ(a.Port, c.port) << c.text;
  }
}

// Interval codes map to a schedule index and a text, for example 273 → 7, "1h" and 1637 → 11,
// "6h". Index 10 never appears. Any code outside the table, such as 100 or -1, gives 0 and "?".
TEST(WizardRules, UploadIntervalsAndTheirScheduleCodes) {
  const std::map<int, std::pair<int, const char *>> table = {
      {23, {3, "5m"}},     {46, {4, "10m"}},    {68, {5, "15m"}}, {136, {6, "30m"}},
      {273, {7, "1h"}},    {536, {8, "2h"}},    {819, {9, "3h"}}, {1637, {11, "6h"}},
      {3274, {12, "12h"}}, {6549, {13, "24h"}}, {100, {0, "?"}},  {-1, {0, "?"}}};
  for (const auto &[code, expected] : table) {
    EXPECT_EQ(FreqIndexOf(code), expected.first) << code;
    EXPECT_EQ(Str(FreqTextOf(code)), expected.second) << code;
  }
}

// This configuration has NVT on, flash buffer 2, a server address and trigger length 0x20000, and
// EvaluateKb2 classifies it as wmRepbufCs. Its ActiveCallTimer of 273 reads as Freq=1h in the
// status.
TEST(WizardRules, ClientServerRepbufDeviceAndItsRequest) {
  qvxapi::TTcpsConfig c;
  c.Mac = "00:20:4A:00:00:07";
  c.Nvt = 1;
  c.FlashBuffer = 2;
  c.ServerIp = "10.0.0.5";
  c.ServerPort = 5001;
  c.ActiveCallTimer = 273;
  c.ProtocolRetry = 42;
  c.TriggerPattern = c.TriggerMask = 255;
  c.TriggerLength = 0x20000;
  TDeviceObject d;
  d.Ip = "192.168.1.50";
  d.Port = 10001;
  d.Mac = QString::fromStdString(c.Mac);
  EvaluateKb2(d, c);
  EXPECT_EQ(d.Mode, wmRepbufCs);
  EXPECT_EQ(Str(d.StatusText),
            "Mode: KB2-REPBUF-C/S, IP=10.0.0.5:5001, Freq=1h. Doubleclick for change...");
  control::TAddChannelRequest q;
  // With the third field false, the request comes back with DownloadOnce 1 and Activate 0. Port
  // takes the server port 5001, not the device's 10001, and DownloadFreq 7 is the schedule index
  // of 273. Name is the device IP and port joined by '_'.
  ASSERT_TRUE(BuildDeviceRequest(d, {"D", "S", false}, q));
  const TChannelRecord &r = q.Record;
  EXPECT_EQ(q.Activate, 0);
  EXPECT_EQ(q.DownloadOnce, 1);
  EXPECT_EQ(r.Complete, 1);
  EXPECT_EQ(r.Server, 1);
  EXPECT_EQ(r.Nvt, 1);
  EXPECT_EQ(r.Mode, 1);
  EXPECT_EQ(r.DownloadFreq, 7);
  EXPECT_EQ(r.Port, 5001);
  EXPECT_EQ(r.Name.Get(), "192.168.1.50_10001");
  EXPECT_EQ(r.MAC.Get(), "00:20:4A:00:00:07");

  // Setting only the trigger length to 0 turns the same configuration unsupported, and then no
  // request can be built.
  c.TriggerLength = 0;
  TDeviceObject bad;
  EvaluateKb2(bad, c);
  EXPECT_FALSE(bad.Supported);
  EXPECT_EQ(Str(bad.StatusText), "Unsupported device mode. Doubleclick for details...");
  EXPECT_FALSE(BuildDeviceRequest(bad, {}, q));
}

// The six modes, an unknown interval, trigger settings, old firmware and a
// device already in use, found by the search and read together.
TEST_F(WizardTest, ReadsKb2DevicesInEveryConfiguration) {
  const Items base = SupportedKb2();
  site_.Kb2(2, base);                                           // REPBUF-SERVER
  site_.Kb2(3, With(base, {{"S", "10.0.0.5"}, {"U", "5001"}})); // REPBUF-C/S 1h
  site_.Kb2(4, With(base, {{"V", "0"}, {"&F", "1"}}));          // RAW-SERVER
  site_.Kb2(
      5,
      With(base,
           {{"V", "0"}, {"&F", "1"}, {"S", "10.0.0.6"}, {"U", "5002"}, {"P", "23"}})); // RAW-C/S 5m
  site_.Kb2(6, With(base, {{"&F", "1"}}));                                             // NVT-SERVER
  site_.Kb2(
      7, With(base, {{"&F", "1"}, {"S", "10.0.0.7"}, {"U", "5003"}, {"P", "6549"}})); // NVT-C/S 24h
  site_.Kb2(8, With(base, {{"P", "100"}}));                    // SERVER, ? freq
  site_.Kb2(9, With(base, {{"P", "100"}, {"S", "10.0.0.9"}})); // C/S, ? freq
  site_.Kb2(10, With(base, {{"*C", "0"}}));                    // trigger
  site_.Kb2(11, With(base, {{"P", "0"}, {"*C", "0"}}));        // old firmware
  site_.Kb2(12, With(base, {{"&F", "0"}}));                    // no buffer mode
  site_.Kb2(13, base);                                         // in use

  // Device 13's MAC is passed in lower case, yet the device is still marked as in use, so MAC
  // matching ignores case.
  TWizardForm &w = Open({QString::fromStdString(wizardtest::MacText(13)).toLower()});
  EXPECT_EQ(Str(w.windowTitle()), "Install Wizard");
  SearchFor(12);
  EXPECT_EQ(Str(w.windowTitle()), "Install Wizard (1 of 4)");
  TFoundListModel &found = w.FoundList();
  int inUse = -1;
  for (int row = 0; row < found.Count(); ++row)
    if (found.Device(row)->Ip == "127.0.0.13")
      inUse = row;
  ASSERT_GE(inUse, 0);
  // The in-use line is unchecked and disabled as an item, so it is never read. That leaves 11 info
  // lines out of the 12 devices found.
  EXPECT_FALSE(found.Enabled(inUse));
  EXPECT_FALSE(found.Checked(inUse));
  EXPECT_FALSE(found.flags(found.index(inUse, 0)) & Qt::ItemIsEnabled);
  EXPECT_EQ(
      Str(found.data(found.index(inUse, TFoundListModel::colInfo), Qt::DisplayRole).toString()),
      "Device is already in use");
  EXPECT_EQ(
      Str(found.data(found.index(inUse, TFoundListModel::colType), Qt::DisplayRole).toString()),
      "KB2");
  EXPECT_EQ(
      Str(found.data(found.index(inUse, TFoundListModel::colAddress), Qt::DisplayRole).toString()),
      "127.0.0.13:10001");
  EXPECT_EQ(Str(found.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString()), "Device MAC");

  ReadChosen();
  EXPECT_EQ(Str(w.windowTitle()), "Install Wizard (2 of 4)");
  EXPECT_EQ(w.GetCount(), 11);
  // Server-mode devices request port 10001 with DownloadFreq 8. C/S devices take the server port
  // and the schedule index of their interval: 273 → 7, 23 → 3, 6549 → 13. Device 8's unknown
  // interval of 100 is still accepted in server mode. Device 9 has the same interval plus a server
  // address and is unsupported.
  const struct {
    int n;
    const char *status;
    int mode, server, nvt, freq, port; // mode -1: no request
  } cases[] = {
      {2, "Mode: KB2-REPBUF-SERVER. Doubleclick for change...", 1, 0, 1, 8, 10001},
      {3, "Mode: KB2-REPBUF-C/S, IP=10.0.0.5:5001, Freq=1h. Doubleclick for change...", 1, 1, 1, 7,
       5001},
      {4, "Mode: KB2-RAW-SERVER. Doubleclick for change...", 0, 0, 0, 8, 10001},
      {5, "Mode: KB2-RAW-C/S, IP=10.0.0.6:5002, Freq=5m. Doubleclick for change...", 0, 1, 0, 3,
       5002},
      {6, "Mode: KB2-NVT-SERVER. Doubleclick for change...", 0, 0, 1, 8, 10001},
      {7, "Mode: KB2-NVT-C/S, IP=10.0.0.7:5003, Freq=24h. Doubleclick for change...", 0, 1, 1, 13,
       5003},
      {8, "Mode: KB2-REPBUF-SERVER. Doubleclick for change...", 1, 0, 1, 8, 10001},
      {9, "Unsupported device mode. Doubleclick for details...", -1, 0, 0, 0, 0},
      {10, "Unsupported device mode. Doubleclick for details...", -1, 0, 0, 0, 0},
      {11, "Device is not supported. Doubleclick for details...", -1, 0, 0, 0, 0},
      {12, "Unsupported device mode. Doubleclick for details...", -1, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(Str(InfoText(c.n, TStatusListModel::colStatus)), c.status);
    EXPECT_EQ(Str(InfoText(c.n, TStatusListModel::colAddress)), Site::Ip(c.n) + ":10001");
    const auto r = Request(c.n);
    // A request exists exactly for the cases whose mode is not -1.
    ASSERT_EQ(r.has_value(), c.mode >= 0);
    if (!r)
      continue;
    EXPECT_EQ(r->Record.Mode, c.mode);
    EXPECT_EQ(r->Record.Server, c.server);
    EXPECT_EQ(r->Record.Nvt, c.nvt);
    EXPECT_EQ(r->Record.DownloadFreq, c.freq);
    EXPECT_EQ(r->Record.Port, c.port);
    EXPECT_EQ(r->Record.Name.Get(), Site::Ip(c.n) + "_10001");
    EXPECT_EQ(r->Record.IP.Get(), Site::Ip(c.n));
    EXPECT_EQ(r->Record.MAC.Get(), wizardtest::MacText(c.n));
    EXPECT_EQ(r->Record.FileDestDir.Get(), "$(DEST_DIR)/Quarvel/Orlix");
    EXPECT_EQ(r->Record.FileSrcDir.Get(), "$(SRC_DIR)/Quarvel/Orlix/Src");
    EXPECT_EQ(r->Record.FilePrefix.Get(), "$(CHANNEL_NAME)_");
    EXPECT_EQ(r->Record.FileExt.Get(), "txt");
    EXPECT_EQ(r->Record.FileDateFormat.Get(), "YYYYMMDD");
    EXPECT_EQ(r->Record.User.Get(), "user");
    EXPECT_EQ(r->Record.Pswd.Get(), kWizardDefaultPassword);
    EXPECT_EQ(r->Record.FtpFile.Get(), "default.dat");
    EXPECT_EQ(r->Record.FtpPort, 22);
    EXPECT_EQ(r->Record.Pasive, 1);
    EXPECT_EQ(r->Record.Auth, 0);
    EXPECT_EQ(r->Record.LogEnable + r->Record.AutoActive + r->Record.FileDateEnable +
                  r->Record.ShareReadOnly,
              4);
  }
  // Device 11 is flagged as old firmware. Device 9 is rejected for its mode alone.
  EXPECT_TRUE(Info(11).OldFirmware);
  EXPECT_FALSE(Info(9).OldFirmware);
  // Usable lines in black, the rest in grey.
  EXPECT_EQ(wizard_->InfoList()
                .data(wizard_->InfoList().index(InfoRow(2), 1), Qt::ForegroundRole)
                .value<QBrush>()
                .color(),
            QColor(Qt::black));
  EXPECT_EQ(wizard_->InfoList()
                .data(wizard_->InfoList().index(InfoRow(9), 1), Qt::ForegroundRole)
                .value<QBrush>()
                .color(),
            kWizardGrey);
  // A single usable device is enough to enable Next on the reading page.
  EXPECT_TRUE(Find("TcpsNextButton")->isEnabled());
  // Every control on the page must carry an object name; the helper lists any that do not.
  EXPECT_TRUE(testsupport::controlsWithoutName(wizard_.get()).isEmpty())
      << Str(testsupport::controlsWithoutName(wizard_.get()).join(", "));
}

// KB4 devices answer on the site's web port. FTP server with a port and e-mail are supported, as
// modes 3 and 4. TCP raw, an unknown output and FTP with port 0 are not. Every request uses
// DownloadFreq 8, Server 0 and Nvt 0.
TEST_F(WizardTest, ReadsKb4DevicesInEveryOutputMode) {
  using wizardtest::Kb4Status;
  site_.Kb4(30, Kb4Status("FTP_server", 2121));
  site_.Kb4(31, Kb4Status("Data_Email", 0));
  site_.Kb4(32, Kb4Status("TCP_RAW_server", 4002));
  site_.Kb4(33, Kb4Status("TCP_RAW_client", 4003));
  site_.Kb4(34, Kb4Status("Something_else", 1));
  site_.Kb4(35, Kb4Status("FTP_server", 0));
  TWizardForm &w = Open();
  SearchFor(6);
  ReadChosen();
  const struct {
    int n;
    const char *status;
    int mode;
  } cases[] = {{30, "Mode: KB4-FTP-SERVER", 3},
               {31, "Mode: KB4-EMAIL", 4},
               {32, "Unsupported Mode: KB4-TCP-RAW-SERVER", -1},
               {33, "Unsupported Mode: KB4-TCP-RAW-CLIENT", -1},
               {34, "Unsupported Mode: ?", -1},
               {35, "Unsupported Mode: KB4-FTP-SERVER", -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(Str(InfoText(c.n, TStatusListModel::colStatus)), c.status);
    EXPECT_EQ(Str(InfoText(c.n, TStatusListModel::colAddress)),
              Site::Ip(c.n) + ":" + std::to_string(site_.WebPort));
    const auto r = Request(c.n);
    ASSERT_EQ(r.has_value(), c.mode >= 0);
    if (!r)
      continue;
    EXPECT_EQ(r->Record.Mode, c.mode);
    EXPECT_EQ(r->Record.DownloadFreq, 8);
    EXPECT_EQ(r->Record.Server, 0);
    EXPECT_EQ(r->Record.Nvt, 0);
    EXPECT_EQ(r->Record.Name.Get(), Info(c.n).Name.toStdString());
  }
  // The FTP device's user and password come from the values its status reply carries. The e-mail
  // device's user is its own device name.
  EXPECT_EQ(Request(30)->Record.Port, 2121);
  EXPECT_EQ(Request(30)->Record.User.Get(), "Tundra");
  EXPECT_EQ(Request(30)->Record.Pswd.Get(), "Mistle");
  EXPECT_EQ(Request(31)->Record.User.Get(), Info(31).Name.toStdString());
  EXPECT_EQ(Request(31)->Record.Pswd.Get(), "blueorbit");

  // Authorization: the FTP and e-mail devices (and the FTP one without a
  // port, whose method also expects it), then the e-mail device's dialog.
  Click("TcpsNextButton");
  EXPECT_EQ(Str(w.windowTitle()), "Install Wizard (3 of 4)");
  EXPECT_TRUE(testsupport::controlsWithoutName(&w).isEmpty());
  EXPECT_EQ(w.AuthList().Count(), 3);
  int emailRow = -1;
  for (int row = 0; row < w.AuthList().Count(); ++row)
    if (w.AuthList().Device(row)->Mode == wmKb4Email)
      emailRow = row;
  ASSERT_GE(emailRow, 0);
  bool seen = false;
  // For the e-mail line, the dialog shows the device name in a disabled user field. A password
  // entered there replaces the one in that device's request.
  const auto watch = testsupport::onModal<TWizardAuthForm>([&](TWizardAuthForm *form) {
    seen = true;
    EXPECT_EQ(Str(form->windowTitle()), "Edit Authorization");
    EXPECT_EQ(Str(form->findChild<QLabel *>("UserLabel")->text()), "Device Name:");
    EXPECT_FALSE(form->findChild<QLineEdit *>("UserEdit")->isEnabled());
    EXPECT_TRUE(testsupport::controlsWithoutName(form).isEmpty());
    form->findChild<QLineEdit *>("PswdEdit")->setText("secret2");
    QTest::mouseClick(form->findChild<QPushButton *>("OKButton"), Qt::LeftButton);
  });
  Activate(Find<QTreeView>("AuthListBox"), emailRow);
  EXPECT_TRUE(testsupport::waitUntil([&] { return seen; }));
  EXPECT_EQ(Request(31)->Record.Pswd.Get(), "secret2");

  // Folders: the root gives the tail with a single separator.
  TPropertiesForm::FolderChooser = [](QWidget *, const QString &title) {
    // The chooser returns "/" for the destination and "/srv/mail/" for the source. The wizard
    // appends its tail to each, giving "/Quarvel/Orlix" and "/srv/mail/Quarvel/Orlix/Src" with no
    // doubled separator.
    return title == "Select destination path:" ? QString("/") : QString("/srv/mail/");
  };
  Click("DestDirButton");
  Click("SrcDirButton");
  EXPECT_EQ(Str(Find<QLineEdit>("DestDirEdit")->text()), "/Quarvel/Orlix");
  EXPECT_EQ(Str(Find<QLineEdit>("SrcDirEdit")->text()), "/srv/mail/Quarvel/Orlix/Src");
  // The lower-case macro still expands to /data/src in the summary, so macro names are matched
  // without regard to case.
  Find<QLineEdit>("SrcDirEdit")->setText("$(src_dir)/in");

  Click("AuthNextButton");
  EXPECT_EQ(Str(w.windowTitle()), "Install Wizard (4 of 4)");
  EXPECT_TRUE(testsupport::controlsWithoutName(&w).isEmpty());
  const std::string port = std::to_string(site_.WebPort);
  // The summary lists only the two devices that have requests; the FTP device without a port is
  // not included. It counts them, expands the source macro, and shows the destination as chosen.
  EXPECT_EQ(Str(Find<QPlainTextEdit>("Memo1")->toPlainText()),
            "These devices will be added:\n\t127.0.0.30:" + port +
                " - KB4-FTP-SERVER\n\t127.0.0.31:" + port +
                " - KB4-EMAIL\n\nNumber of new devices: 2\n\nSource directory:\n\t/data/src/in\n"
                "\nDestination directory:\n\t/Quarvel/Orlix");
  // Checking the box drops DownloadOnce to 0. The destination picked on page 3 is carried into the
  // request.
  Find<QCheckBox>("DontDownloadCheckBox")->setChecked(true);
  EXPECT_EQ(Request(30)->DownloadOnce, 0);
  EXPECT_EQ(Request(30)->Record.FileDestDir.Get(), "/Quarvel/Orlix");
  // Going back to page 3 and forward again keeps the entries, and Finish then accepts the dialog.
  Click("SummaryPreviousButton");
  EXPECT_EQ(Str(w.windowTitle()), "Install Wizard (3 of 4)");
  Click("AuthNextButton");
  Click("FinishButton");
  EXPECT_EQ(w.result(), QDialog::Accepted);
}

// Every way a device can fail ends in its status text; the others are read.
TEST_F(WizardTest, FailingDevicesEndInTheirStatusText) {
  quietsim::QuietConfigDevice::Options silent;
  silent.silent = true;
  quietsim::QuietConfigDevice::Options closing;
  closing.closeAfterLines = 0;
  site_.Kb2(40, SupportedKb2());
  site_.Kb2(41, SupportedKb2(), true, silent);
  site_.Kb2(42, SupportedKb2(), true, closing);
  site_.Absent(43, 9);
  site_.Kb4(44, "HTTP/1.0 200 OK\r\n\r\nnot a status document at all");
  site_.Kb4(45, wizardtest::Kb4Status("Data_Email", 0), true); // keeps the line open
  site_.Absent(46, 20);
  site_.Kb4(47, ""); // closes at once
  TWizardForm &w = Open();
  SearchFor(8);
  ReadChosen();
  EXPECT_EQ(Str(InfoText(40, 1)), "Mode: KB2-REPBUF-SERVER. Doubleclick for change...");
  EXPECT_EQ(Str(InfoText(41, 1)), "Reading device configuration failed");
  // A device that closes before sending any line may end in either failure text, and both are
  // accepted.
  EXPECT_TRUE(Str(InfoText(42, 1)) == "Reading device configuration failed" ||
              Str(InfoText(42, 1)) == "Connecting to device failed. Doublick for details...")
      << Str(InfoText(42, 1));
  EXPECT_EQ(Str(InfoText(43, 1)), "Connecting to device failed. Doublick for details...");
  EXPECT_TRUE(Info(43).ConnectError);
  EXPECT_EQ(Str(InfoText(44, 1)), "Invalid device reply");
  EXPECT_EQ(Str(InfoText(45, 1)), "Mode: KB4-EMAIL");
  EXPECT_EQ(Str(InfoText(46, 1)), "Error");
  EXPECT_EQ(Str(InfoText(47, 1)), "Invalid device reply");
  EXPECT_TRUE(Find("TcpsNextButton")->isEnabled());
  // The count includes the failed devices; each of them keeps an info line with its status.
  EXPECT_EQ(w.GetCount(), 8);
  int requests = 0;
  for (int i = 0; i < w.GetCount(); ++i) {
    control::TAddChannelRequest r;
    requests += w.BuildRequest(r, i) ? 1 : 0;
  }
  // Only devices 40 and 45 produce requests; every failing device is skipped.
  EXPECT_EQ(requests, 2);

  // A device that could not be reached explains that on a double-click.
  QString text;
  const auto watch = testsupport::closeNextMessageBox([&](const QString &t) { text = t; });
  Activate(Find<QTreeView>("TcpsListBox"), InfoRow(43));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !text.isEmpty(); }));
  // Only the fixed start of the message is compared; the rest of the warning is not checked.
  EXPECT_TRUE(text.startsWith("Connect error. Device is not available or it is busy!\n\nWarning:"))
      << Str(text);
}

TEST_F(WizardTest, NothingReadyMeansNoNext) {
  // The device's change makes it unusable, so with nothing ready the reading page keeps Next off.
  site_.Kb2(50, With(SupportedKb2(), {{"*A", "0"}}));
  Open();
  SearchFor(1);
  ReadChosen();
  EXPECT_FALSE(Find("TcpsNextButton")->isEnabled());
  // Back, uncheck everything, and Next is off too.
  Click("TcpsPreviousButton");
  EXPECT_EQ(Str(wizard_->windowTitle()), "Install Wizard (1 of 4)");
  QTreeView *list = Find<QTreeView>("UdpsListBox");
  wizard_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(wizard_.get()));
  list->setFocus();
  // Ctrl+U unchecks every line and Ctrl+A checks them all again. The Next button follows whether
  // any line is checked.
  QTest::keyClick(list, Qt::Key_U, Qt::ControlModifier);
  EXPECT_FALSE(wizard_->FoundList().AnyChecked());
  EXPECT_FALSE(Find("UdpsNextButton")->isEnabled());
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(Find("UdpsNextButton")->isEnabled());
  // Clicking the check box of the line unchecks it.
  const QModelIndex box = wizard_->FoundList().index(0, 0);
  // Changing the check state through the model disables Next just as the shortcut does.
  wizard_->FoundList().setData(box, Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_FALSE(Find("UdpsNextButton")->isEnabled());
  QStringList actions;
  for (QAction *a : list->actions())
    actions << a->text() + " " + a->shortcut().toString();
  // The list carries exactly these two actions with their shortcuts, in this order.
  EXPECT_EQ(Str(actions.join("|")), "Check &All Ctrl+A|&Uncheck All Ctrl+U");
}

TEST_F(WizardTest, DevicesAddedByAddress) {
  const int otherPort = loopback::closedPort();
  // With false, the devices are left out of the search, which then finds nothing. They can only be
  // added by address.
  site_.Kb2(60, SupportedKb2(), false, {}, otherPort); // behind another port
  site_.Kb2(61, SupportedKb2(), false);
  site_.Kb2(62, With(SupportedKb2(), {{"P", "0"}}), false); // old firmware
  TWizardForm &w = Open();
  EXPECT_TRUE(testsupport::controlsWithoutName(&w).isEmpty());
  Click("WelcomeNextButton");
  ASSERT_TRUE(Idle());
  EXPECT_EQ(w.FoundList().Count(), 0);
  EXPECT_FALSE(Find("UdpsNextButton")->isEnabled());
  EXPECT_TRUE(testsupport::controlsWithoutName(&w).isEmpty());
  QLineEdit *remote = Find<QLineEdit>("RemoteEdit");
  // The address box starts with a preset text.
  EXPECT_EQ(Str(remote->text()), "192.168.1.42");

  const auto add = [&](const std::string &text) {
    remote->setText(QString::fromStdString(text));
    // Return in the address box adds a device the same way the Add button does.
    QTest::keyClick(remote, Qt::Key_Return);
    return Idle();
  };
  // Spaces around the host and port are accepted. An address without a port gets 10001, as the
  // second line shows.
  ASSERT_TRUE(add(" 127.0.0.60 : " + std::to_string(otherPort)));
  ASSERT_TRUE(add("127.0.0.61"));
  ASSERT_EQ(w.FoundList().Count(), 2);
  EXPECT_TRUE(Find("UdpsNextButton")->isEnabled());
  const TFoundListModel &found = w.FoundList();
  EXPECT_EQ(Str(found.data(found.index(0, TFoundListModel::colInfo), Qt::DisplayRole).toString()),
            "Remote device");
  EXPECT_EQ(Str(found.data(found.index(0, TFoundListModel::colMac), Qt::DisplayRole).toString()),
            wizardtest::MacText(60));
  EXPECT_EQ(
      Str(found.data(found.index(1, TFoundListModel::colAddress), Qt::DisplayRole).toString()),
      "127.0.0.61:10001");
  EXPECT_TRUE(found.Checked(0) && found.Checked(1));

  // Each refused address ends in a message box. The helper records its text and closes it.
  const auto refused = [&](const std::string &text) {
    QString seen;
    const auto watch = testsupport::closeNextMessageBox([&](const QString &t) { seen = t; });
    remote->setText(QString::fromStdString(text));
    QTest::mouseClick(Find("AddDeviceButton"), Qt::LeftButton);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !seen.isEmpty(); }));
    return Str(seen);
  };
  EXPECT_EQ(refused("127.0.0.61"), "This device is already contained in the list!");
  EXPECT_EQ(refused("127.0.0.62"),
            "Device is not supported. Krelbox2 FW 3.1.1 and higher is required!\n\nPlease, "
            "check your device and try it again.");
  EXPECT_TRUE(refused("127.0.0.63").starts_with("Connect error."));
  EXPECT_EQ(refused("127.0.0.63:0"), "Device configuration can not be read!");
  EXPECT_EQ(w.FoundList().Count(), 2);

  // Read again through the port that reached it.
  ReadChosen();
  EXPECT_EQ(Str(InfoText(60, 1)), "Mode: KB2-REPBUF-SERVER. Doubleclick for change...");
  EXPECT_EQ(Str(InfoText(61, 1)), "Mode: KB2-REPBUF-SERVER. Doubleclick for change...");
}

TEST_F(WizardTest, DoubleClickRulesAndTheConfigurator) {
  site_.Kb2(70, SupportedKb2());
  site_.Kb2(71, With(SupportedKb2(), {{"*B", "0"}}));
  site_.Kb2(72, With(SupportedKb2(), {{"P", "0"}, {"*C", "0"}}));
  site_.Kb4(73, wizardtest::Kb4Status("Data_Email", 0));
  std::vector<QStringList> launched;
  TWizardSettings settings = site_.Settings();
  settings.Launcher = [&](const QString &program, const QStringList &arguments) {
    launched.push_back(QStringList{program} + arguments);
    return true;
  };
  Open({}, settings);
  SearchFor(4);
  ReadChosen();
  QTreeView *list = Find<QTreeView>("TcpsListBox");

  // Answers with the requested button if the box has it, otherwise with Ok; the old-firmware box
  // offers only Ok.
  const auto box = [&](int n, QMessageBox::StandardButton answer) {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    const auto watch = testsupport::onModal<QMessageBox>([&](QMessageBox *b) {
      text = b->text();
      icon = b->icon();
      b->button(b->button(answer) ? answer : QMessageBox::Ok)->click();
    });
    Activate(list, InfoRow(n));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !text.isEmpty(); }));
    return std::make_pair(Str(text), icon);
  };
  auto [supported, icon1] = box(70, QMessageBox::Yes);
  EXPECT_EQ(supported, "Do you want to launch 'KB2 Configurator' to change configuration?");
  EXPECT_EQ(icon1, QMessageBox::Question);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_TRUE(launched[0][0].endsWith("/KB2_Config"));
  // Yes launches the program ending in /KB2_Config, with the device IP as its only argument.
  EXPECT_EQ(launched[0].mid(1), QStringList{"127.0.0.70"});

  auto [unsupported, icon2] = box(71, QMessageBox::No);
  // The unsupported box spells out the current settings, and device 71's change appears as
  // TriggerMask=0. Answering No launches nothing.
  EXPECT_EQ(unsupported,
            "Install Wizard requires specific device configuration. Current setting is not "
            "supported:\n\nFlashBuffer=2, IP=0.0.0.0:0, Nvt=1, ProtocolRetry=42, "
            "ActiveCallTimer=273,\nTriggerPattern=255, TriggerMask=0, TriggerLength=131072\n\nDo "
            "you want to launch 'KB2 Configurator' to fix configuration?");
  EXPECT_EQ(icon2, QMessageBox::Information);
  EXPECT_EQ(launched.size(), 1u);

  auto [old, icon3] = box(72, QMessageBox::Ok);
  EXPECT_EQ(old, "Krelbox2 FW 3.1.1 and higher is required!\n\nPlease, check your device and "
                 "update device information. If you realy have an older\nversion of the device "
                 "you can try to add it manually without using Install Wizard.");
  EXPECT_EQ(launched.size(), 1u);

  // KB4 lines have no configurator.
  Activate(list, InfoRow(73));
  // A KB4 line opens no box; after 100 ms of event processing, no modal widget is active.
  testsupport::pumpEvents(100ms);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // Without a configurator program beside the wizard: an error box.
  wizard_.reset();
  TWizardSettings missing = site_.Settings();
  missing.ConfiguratorPath = "/nonexistent/KB2_Config";
  Open({}, missing);
  SearchFor(4);
  ReadChosen();
  QString error;
  testsupport::TModalWatch errorWatch;
  // The error-box watch is armed only after the question is answered Yes, so it catches the box
  // that follows rather than the question itself.
  const auto watch = testsupport::onModal<QMessageBox>([&](QMessageBox *b) {
    errorWatch = testsupport::closeNextMessageBox([&](const QString &t) { error = t; });
    b->button(QMessageBox::Yes)->click();
  });
  Activate(Find<QTreeView>("TcpsListBox"), InfoRow(70));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !error.isEmpty(); }));
  EXPECT_EQ(Str(error), "The KB2 Configurator could not be started:\n/nonexistent/KB2_Config");
}

// Leaving the wizard while devices are still being read: the readers go
// with it, nothing arrives late (the sanitizers watch).
TEST_F(WizardTest, CancelOrFinishWhileDevicesAreRead) {
  quietsim::QuietConfigDevice::Options silent;
  silent.silent = true;
  site_.Kb2(80, SupportedKb2());
  site_.Kb2(81, SupportedKb2(), true, silent);
  site_.Kb4(82, wizardtest::Kb4Status("Data_Email", 0), true);
  TWizardSettings settings = site_.Settings();
  // The long HTTP timeout keeps the silent devices unread while the wizard is left.
  settings.HttpTimeoutMs = 60000;
  for (const bool finish : {false, true}) {
    SCOPED_TRACE(finish);
    Open({}, settings);
    SearchFor(3);
    bool acted = false;
    const auto watch = testsupport::onModal<TWaitForm>([&](TWaitForm *wait) {
      EXPECT_EQ(Str(wait->StatusText()), "Reading configuration of devices...");
      // Until the good device is read, then leave.
      testsupport::waitUntil([&] { return Info(80).Done; }, 20s);
      if (finish)
        wizard_->accept();
      else
        wizard_->reject();
      acted = true;
    });
    Click("UdpsNextButton");
    ASSERT_TRUE(testsupport::waitUntil([&] { return acted; }, 30s));
    EXPECT_EQ(TWaitForm::Current(), nullptr);
    EXPECT_EQ(wizard_->result(), finish ? QDialog::Accepted : QDialog::Rejected);
    // Busy is still true after leaving, because the silent devices are still being read. Only
    // device 80 has a request.
    EXPECT_TRUE(wizard_->Busy());
    int requests = 0;
    for (int i = 0; i < wizard_->GetCount(); ++i) {
      control::TAddChannelRequest r;
      requests += wizard_->BuildRequest(r, i) ? 1 : 0;
    }
    EXPECT_EQ(requests, 1);
    // The wizard is destroyed with its readers pending, and events are then pumped so that any
    // late reply would arrive after it is gone.
    wizard_.reset();
    testsupport::pumpEvents(300ms);
  }
}

// The wizard destroyed while its wait box runs (its owner went away).
TEST_F(WizardTest, DestroyedWhileTheWaitBoxRuns) {
  quietsim::QuietConfigDevice::Options silent;
  silent.silent = true;
  site_.Kb2(85, SupportedKb2(), true, silent);
  site_.Kb4(86, wizardtest::Kb4Status("Data_Email", 0), true);
  TWizardSettings settings = site_.Settings();
  settings.HttpTimeoutMs = 60000;
  Open({}, settings);
  SearchFor(2);
  bool destroyed = false;
  // The wizard is destroyed from inside its own wait box. Afterwards no wait box may remain, and
  // later events must not reach the destroyed wizard.
  const auto watch = testsupport::onModal<TWaitForm>([&](TWaitForm *) {
    wizard_.reset();
    destroyed = true;
  });
  Click("UdpsNextButton");
  ASSERT_TRUE(testsupport::waitUntil([&] { return destroyed; }, 30s));
  EXPECT_EQ(TWaitForm::Current(), nullptr);
  testsupport::pumpEvents(300ms);
}
