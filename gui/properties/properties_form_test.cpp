// The channel properties dialog driven as a user would: what a new channel
// starts with, the defaults each download mode brings, the checks before it
// closes, the records it builds, its restricted modes and the folder browser.
#include "gui/properties/properties_form.h"
#include "gui/properties/properties_test_support.h"
#include "gui/properties/server_nvt.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using gui::TPropertiesForm;
using gui::TPropertiesMode;
using namespace proptest;

// The text the TEA key field holds by default, compared against rather than read from the dialog.
const char *const kDefaultKey = "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6";

class Properties : public testing::Test {
protected:
  static void SetUpTestSuite() { testsupport::qtApp(); }
  // Each test starts with NVT allowed so RAW mode can enable NvtCheckBox.
  void SetUp() override { gui::SetServerAllowsNvt(true); }
  // FolderChooser is static and shared by every dialog, so a test that replaces it must not leave
  // its stub behind.
  void TearDown() override { TPropertiesForm::FolderChooser = saved_; }

  // A channel as the engine would send it.
  static TChannelRecord Record() {
    TChannelRecord r = EmptyChannelRecord();
    r.Complete = 1;
    // Active is one field the dialog never reads, so tests that compare a round trip set it to 0
    // in the expected record.
    r.Active = 1;
    r.Name.Set("Exchange North");
    r.IP.Set("192.168.10.40");
    r.Port = 4001;
    r.LogEnable = 0;
    r.AutoActive = 1;
    r.Nvt = 1;
    r.Mode = dmKb2Raw;
    // Index 6 of the frequency combo, shown as "1 Hour".
    r.DownloadFreq = 7;
    r.FileDestDir.Set("$(DEST_DIR)/north");
    r.FileSrcDir.Set("$(SRC_DIR)/north/src");
    r.FilePrefix.Set("cdr_$(CHANNEL_NAME)");
    r.FileExt.Set("log");
    r.FileDateFormat.Set("YYMMDD");
    r.FileDateEnable = 1;
    r.Pswd.Set("11111111:22222222:33333333:44444444");
    r.Auth = 1;
    r.Pasive = 0;
    r.FtpPort = 2121;
    r.FtpFile.Set("cdr.dat");
    r.ShareReadOnly = 0;
    r.MAC.Set("00:1A:2B:3C:4D:5E");
    return r;
  }

  static bool Accepted(const TPropertiesForm &form) {
    // A dialog kept open by a failed check is still visible, so both tests are needed to tell a
    // real accept.
    return !form.isVisible() && form.result() == QDialog::Accepted;
  }

  // Captured when the fixture is built, before any test body replaces the chooser.
  TPropertiesForm::TFolderChooser saved_ = TPropertiesForm::FolderChooser;
};

TEST_F(Properties, AddModeStartsWithTheDefaultsOfNumberN) {
  TPropertiesForm form(nullptr, 3, TPropertiesMode::Add);
  form.show();
  EXPECT_EQ(form.windowTitle(), "Add Channel");
  EXPECT_EQ(Edit(form, "ChannelNameEdit")->text(), "<Unknown3>");
  EXPECT_EQ(Edit(form, "IPEdit")->text(), "<IP address3>");
  // The device port default, 23, is DefaultDevicePort; the FTP port default, 22, comes from the
  // engine's connection settings.
  EXPECT_EQ(Edit(form, "PortEdit")->text(), "23");
  EXPECT_EQ(Edit(form, "ServerPortEdit")->text(), "2003");
  EXPECT_EQ(Combo(form, "ModeComboBox")->currentText(), "KB2 - AUTO");
  EXPECT_EQ(Combo(form, "FreqComboBox")->currentText(), "1 Minute");
  EXPECT_EQ(Edit(form, "DestDirEdit")->text(), "$(DEST_DIR)/Quarvel/Orlix");
  EXPECT_EQ(Edit(form, "SrcDirEdit")->text(), "$(SRC_DIR)/Quarvel/Orlix/Src");
  EXPECT_EQ(Edit(form, "PrefixEdit")->text(), "$(CHANNEL_NAME)");
  EXPECT_EQ(Edit(form, "ExtEdit")->text(), "txt");
  EXPECT_EQ(Edit(form, "DateEdit")->text(), "YYYYMMDD");
  EXPECT_EQ(Edit(form, "TeaEdit")->text(), kDefaultKey);
  EXPECT_EQ(Edit(form, "FtpFileEdit")->text(), "default.dat");
  EXPECT_EQ(Edit(form, "FtpPortEdit")->text(), "22");
  for (const char *on :
       {"DateCheckBox", "PasiveCheckBox", "ShareCheckBox", "LogCheckBox", "AutoCheckBox"})
    EXPECT_TRUE(Box(form, on)->isChecked()) << on;
  for (const char *off : {"TeaCheckBox", "NvtCheckBox", "ServerCheckBox"})
    EXPECT_FALSE(Box(form, off)->isChecked()) << off;

  auto *ok = Get<QPushButton>(form, "OkButton");
  EXPECT_EQ(ok->text(), "Add && Ac&tivate");
  EXPECT_TRUE(ok->isDefault());
  EXPECT_TRUE(Get<QPushButton>(form, "AddButton")->isVisible());
  EXPECT_EQ(Get<QPushButton>(form, "AddButton")->text(), "&Add");
  EXPECT_EQ(Get<QPushButton>(form, "CancelButton")->text(), "&Cancel");

  // In Add mode each mode change loads that mode's defaults through LoadModeDefaults.
  ChooseMode(form, dmKb4Ftp);
  EXPECT_EQ(Edit(form, "PortEdit")->text(), "21");
  EXPECT_EQ(Edit(form, "FtpUserEdit")->text(), "Tundra");
  EXPECT_EQ(Edit(form, "FtpPassEdit")->text(), "Mistle");
  ChooseMode(form, dmKb4Email);
  EXPECT_EQ(Edit(form, "EmailDevNameEdit")->text(), "Krelbox4");
  EXPECT_EQ(Edit(form, "EmailPassEdit")->text(), "blueorbit");
  EXPECT_EQ(Edit(form, "PortEdit")->text(), "21"); // e-mail has no port of its own

  ChooseMode(form, dmKb2Repbuf);
  EXPECT_EQ(Edit(form, "PortEdit")->text(), "23");
  // TeaEdit is disabled until its check box is on, so this enables typing a key.
  Click(form, "TeaCheckBox");
  Type(form, "TeaEdit", "00000000:00000000:00000000:00000001");
  // Switching between KB2 modes reloads the default key, discarding the typed one.
  ChooseMode(form, dmKb2Raw);
  EXPECT_EQ(Edit(form, "TeaEdit")->text(), kDefaultKey);

  Type(form, "TeaEdit", "x");
  Click(form, "DefaultTeaButton");
  EXPECT_EQ(Edit(form, "TeaEdit")->text(), kDefaultKey);
}

TEST_F(Properties, EditModesNeitherLoadDefaultsNorOfferAdd) {
  TPropertiesForm form(nullptr, 3, TPropertiesMode::EditInactive);
  form.show();
  form.Fill(Record());
  EXPECT_EQ(form.windowTitle(), "Properties");
  EXPECT_EQ(Get<QPushButton>(form, "OkButton")->text(), "&OK");
  EXPECT_FALSE(Get<QPushButton>(form, "AddButton")->isVisible());
  // Outside Add no mode defaults load, so the record's port 4001 stays and the FTP user shows the
  // record's empty User.
  ChooseMode(form, dmKb4Ftp);
  EXPECT_EQ(Edit(form, "PortEdit")->text(), "4001");
  EXPECT_EQ(Edit(form, "FtpUserEdit")->text(), "");
  ChooseMode(form, dmKb2Raw);
  EXPECT_EQ(Edit(form, "TeaEdit")->text(), "11111111:22222222:33333333:44444444");
}

TEST_F(Properties, ClosingChecksKeepTheDialogOpenWithTheirMessage) {
  struct Case {
    const char *name;
    int download;
    bool server, passive;
    const char *field, *text;
    const char *message; // nullptr: accepted
  };
  const char *const device = "Device IP address or port is not valid!";
  // Each case breaks one field and names the message expected, or nullptr when the dialog must
  // accept.
  const Case cases[] = {
      {"Port9999", dmKb2Raw, false, false, "PortEdit", "9999", device},
      {"Port9998", dmKb2Raw, false, false, "PortEdit", "9998", nullptr},
      {"Port0", dmKb2Repbuf, false, false, "PortEdit", "0", device},
      {"PortText", dmKb2Auto, false, false, "PortEdit", "telnet", device},
      {"Address10000", dmKb2Raw, false, false, "IPEdit", "10.0.0.0", nullptr},
      {"Address10001Zeros", dmKb2Raw, false, false, "IPEdit", "10.00.0.1", device},
      {"AddressThreeParts", dmKb2Auto, false, false, "IPEdit", "10.0.0", device},
      {"AddressDefault", dmKb2Auto, false, false, "IPEdit", "<IP address1>", device},
      {"LocalPort9999", dmKb2Raw, true, false, "ServerPortEdit", "9999",
       "Local server port is not valid!"},
      {"LocalPortFine", dmKb2Repbuf, true, false, "ServerPortEdit", "9998", nullptr},
      {"FtpPort", dmKb4Ftp, false, false, "FtpPortEdit", "65535", "FTP poert port is not valid!"},
      {"FtpPortUnusedWhenPassive", dmKb4Ftp, false, true, "IPEdit", "anything", nullptr},
      {"EmailChecksNothing", dmKb4Email, false, false, "ChannelNameEdit", "", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TPropertiesForm form(nullptr, 1, TPropertiesMode::Add);
    form.show();
    // RAW first with a valid address, so only the case's own field can fail; the server role is
    // chosen while RAW enables its check box.
    ChooseMode(form, dmKb2Raw);
    Type(form, "IPEdit", "10.1.2.3");
    if (c.server)
      Click(form, "ServerCheckBox");
    ChooseMode(form, c.download);
    if (c.download == dmKb4Ftp && !c.passive)
      Click(form, "PasiveCheckBox");
    Type(form, c.field, c.text);
    // Typing into a disabled field changes nothing, so this stops a case that would test the wrong
    // field.
    ASSERT_EQ(Edit(form, c.field)->text(), c.text) << "field not editable";

    const TBoxSeen box = ClickForBox(form, "OkButton");
    if (c.message == nullptr) {
      EXPECT_EQ(box.Text, "");
      EXPECT_TRUE(Accepted(form));
      // OK in an Add dialog sets the activate flag.
      EXPECT_TRUE(form.AddAndActivate());
      continue;
    }
    EXPECT_EQ(box.Text, c.message);
    EXPECT_EQ(box.Icon, QMessageBox::Critical);
    EXPECT_TRUE(form.isVisible());
    // AddButton goes through the same checks and is refused with the same message.
    EXPECT_EQ(ClickForBox(form, "AddButton").Text, c.message);
    EXPECT_TRUE(form.isVisible());
  }
}

TEST_F(Properties, AddRequestCarriesTheButtonThatClosedTheDialog) {
  for (const char *button : {"AddButton", "OkButton"}) {
    TPropertiesForm form(nullptr, 4, TPropertiesMode::Add);
    form.show();
    Type(form, "IPEdit", "10.9.8.7");
    EXPECT_EQ(ClickForBox(form, button).Text, "");
    ASSERT_TRUE(Accepted(form));
    // Only the OK button, "Add && Activate", asks for activation.
    const bool activate = std::strcmp(button, "OkButton") == 0;
    EXPECT_EQ(form.AddAndActivate(), activate);
    const control::TAddChannelRequest request = form.BuildAddRequest();
    EXPECT_EQ(request.Activate, activate ? 1 : 0);
    EXPECT_EQ(request.DownloadOnce, 0);
    const TChannelRecord expected = form.BuildRecord();
    EXPECT_EQ(std::memcmp(&request.Record, &expected, sizeof expected), 0);
    EXPECT_EQ(request.Record.Complete, 1);
    EXPECT_EQ(request.Record.Name.Get(), "<Unknown4>");
    EXPECT_EQ(request.Record.IP.Get(), "10.9.8.7");
    EXPECT_EQ(request.Record.Port, 23);
    EXPECT_EQ(request.Record.Mode, dmKb2Auto);
    EXPECT_EQ(request.Record.DownloadFreq, 1);
    EXPECT_EQ(request.Record.MAC.Get(), "00:00:00:00:00:00");
    // The encoded request is 696 bytes; the test reads Activate from byte 0 and the record's
    // complete flag from byte 8.
    const std::vector<uint8_t> wire = control::EncodeImage(request);
    ASSERT_EQ(wire.size(), 696u);
    EXPECT_EQ(wire[0], activate ? 1 : 0);
    EXPECT_EQ(wire[8], 1); // the record's complete flag
  }
}

TEST_F(Properties, CancelAndEscapeCloseWithoutChecks) {
  TPropertiesForm form(nullptr, 1, TPropertiesMode::Add);
  form.show();
  // Cancel and Escape go through reject, so the invalid default address raises no box.
  EXPECT_EQ(ClickForBox(form, "CancelButton").Text, "");
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_FALSE(form.isVisible());
  form.show();
  EXPECT_EQ(BoxFrom([&] { QTest::keyClick(&form, Qt::Key_Escape); }).Text, "");
  EXPECT_FALSE(form.isVisible());
}

TEST_F(Properties, AutoModeForcesNvtAndServerOff) {
  TPropertiesForm form(nullptr, 2, TPropertiesMode::Add);
  form.show();
  ChooseMode(form, dmKb2Raw);
  Click(form, "NvtCheckBox");
  Click(form, "ServerCheckBox");
  ASSERT_TRUE(Box(form, "NvtCheckBox")->isChecked());
  // AUTO has no server role, so ApplyModeRules clears the server box; NVT stays checked but
  // disabled.
  ChooseMode(form, dmKb2Auto);
  TChannelRecord r = form.BuildRecord();
  // BuildRecord forces NVT off for AUTO whatever the box shows.
  EXPECT_EQ(r.Nvt, 0);
  EXPECT_EQ(r.Server, 0);
  EXPECT_EQ(r.Port, 23);

  // Whatever the record held, AUTO sends neither.
  TPropertiesForm edit(nullptr, 2, TPropertiesMode::EditInactive);
  TChannelRecord in = Record();
  in.Mode = dmKb2Auto;
  // Fill's mode rules clear the box for AUTO, and BuildRecord forces Server 0 anyway.
  in.Server = 1;
  edit.Fill(in);
  r = edit.BuildRecord();
  EXPECT_EQ(r.Nvt, 0);
  EXPECT_EQ(r.Server, 0);

  // REPBUF always frames its link.
  ChooseMode(form, dmKb2Repbuf);
  // REPBUF leaves NvtCheckBox disabled, yet BuildRecord sends NVT 1 for this mode.
  Click(form, "NvtCheckBox"); // disabled: stays as it was
  EXPECT_EQ(form.BuildRecord().Nvt, 1);
}

TEST_F(Properties, RecordCarriesTheAuthenticationOfTheDownloadMode) {
  TPropertiesForm form(nullptr, 1, TPropertiesMode::Add);
  form.show();
  ChooseMode(form, dmKb4Ftp);
  Type(form, "FtpUserEdit", "ftpuser");
  Type(form, "FtpPassEdit", "ftppass");
  // Passive starts on, so the click gives Pasive 0 and enables the FTP port field.
  Click(form, "PasiveCheckBox");
  Type(form, "FtpPortEdit", "2121");
  TChannelRecord r = form.BuildRecord();
  EXPECT_EQ(r.User.Get(), "ftpuser");
  EXPECT_EQ(r.Pswd.Get(), "ftppass");
  EXPECT_EQ(r.Auth, 1);
  EXPECT_EQ(r.Pasive, 0);
  EXPECT_EQ(r.FtpPort, 2121);
  // The 21 comes from FTP's mode defaults.
  EXPECT_EQ(r.Port, 21);

  ChooseMode(form, dmKb4Email);
  r = form.BuildRecord();
  EXPECT_EQ(r.User.Get(), "Krelbox4");
  EXPECT_EQ(r.Pswd.Get(), "blueorbit");
  EXPECT_EQ(r.Auth, 1);

  ChooseMode(form, dmKb2Raw);
  r = form.BuildRecord();
  // KB2 modes send no user, and the password is the TEA key.
  EXPECT_EQ(r.User.Get(), "");
  EXPECT_EQ(r.Pswd.Get(), kDefaultKey);
  EXPECT_EQ(r.Auth, 0);
  Click(form, "TeaCheckBox");
  EXPECT_EQ(form.BuildRecord().Auth, 1);

  // Numbers that are not numbers, and texts too long for their fields.
  Type(form, "PortEdit", "telnet");
  // RAW disables the FTP port field, so the text is set directly instead of typed.
  Edit(form, "FtpPortEdit")->setText("none");
  Type(form, "ChannelNameEdit", QString(40, 'n'));
  r = form.BuildRecord();
  // Both non-numbers fall back: the device port to 23 and the FTP port to 22.
  EXPECT_EQ(r.Port, 23);
  EXPECT_EQ(r.FtpPort, 22);
  EXPECT_EQ(r.Name.Get(), std::string(30, 'n'));
}

TEST_F(Properties, FilledRecordComesBackUnchanged) {
  TPropertiesForm form(nullptr, 9, TPropertiesMode::EditInactive);
  form.show();
  const TChannelRecord in = Record();
  form.Fill(in);
  EXPECT_EQ(Edit(form, "ChannelNameEdit")->text(), "Exchange North");
  EXPECT_EQ(Edit(form, "PortEdit")->text(), "4001");
  // Server 0 clears the local port field.
  EXPECT_EQ(Edit(form, "ServerPortEdit")->text(), "");
  EXPECT_EQ(Combo(form, "FreqComboBox")->currentText(), "1 Hour");

  TChannelRecord expected = in;
  expected.Active = 0; // read-only fields are not the dialog's
  TChannelRecord out = form.BuildRecord();
  EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
  EXPECT_EQ(out.MAC.Get(), "00:1A:2B:3C:4D:5E");

  // The server role moves the port to the local port field.
  TChannelRecord server = in;
  server.Server = 1;
  server.Port = 2500;
  TPropertiesForm second(nullptr, 9, TPropertiesMode::EditInactive);
  second.Fill(server);
  // The server role puts the port into the local port field and clears the device port field.
  EXPECT_EQ(Edit(second, "ServerPortEdit")->text(), "2500");
  EXPECT_EQ(Edit(second, "PortEdit")->text(), "");
  expected = server;
  expected.Active = 0;
  out = second.BuildRecord();
  EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
}

TEST_F(Properties, AnAddressThatFailsTheCheckIsNotShown) {
  TPropertiesForm form(nullptr, 1, TPropertiesMode::EditInactive);
  TChannelRecord r = Record();
  r.IP.Set("host.example");
  form.Fill(r);
  // The host name fails IsValidAddress, so the field stays as a new dialog has it.
  EXPECT_EQ(Edit(form, "IPEdit")->text(), "");
}

TEST_F(Properties, EditActiveLeavesOnlyTheTwoSwitches) {
  TPropertiesForm form(nullptr, 1, TPropertiesMode::EditActive);
  form.show();
  const TChannelRecord in = Record();
  form.Fill(in);
  for (QWidget *w : form.findChildren<QWidget *>()) {
    const bool control = qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
                         qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w);
    if (!control)
      continue;
    const QString name = w->objectName();
    const bool open = name == "LogCheckBox" || name == "AutoCheckBox" || name == "CancelButton" ||
                      name == "OkButton" || name == "AddButton";
    // AddButton counts as open: Restrict leaves it enabled, though SetCaptions hid it.
    EXPECT_EQ(w->isEnabled(), open) << name.toStdString();
  }
  EXPECT_TRUE(Get<QPushButton>(form, "OkButton")->isVisible());
  EXPECT_FALSE(Get<QPushButton>(form, "AddButton")->isVisible());
  EXPECT_EQ(Edit(form, "TeaEdit")->echoMode(), QLineEdit::Password);

  // A user tries everything; only the switches move.
  Type(form, "ChannelNameEdit", "renamed");
  Type(form, "PortEdit", "1");
  Click(form, "ServerCheckBox");
  Click(form, "TeaCheckBox");
  ChooseMode(form, dmKb4Email);
  Click(form, "LogCheckBox");
  Click(form, "AutoCheckBox");
  TChannelRecord expected = in;
  expected.Active = 0;
  // The record had Log off and Auto on, so each click flips it.
  expected.LogEnable = 1;
  expected.AutoActive = 0;
  const TChannelRecord out = form.BuildRecord();
  EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
  // The checks still run in EditActive; RAW as a client with a valid address and port 4001 passes.
  EXPECT_EQ(ClickForBox(form, "OkButton").Text, "");
  EXPECT_TRUE(Accepted(form));
}

TEST_F(Properties, ViewModeShowsMaskedSecretsAndOnlyCancel) {
  TPropertiesForm form(nullptr, 1, TPropertiesMode::View);
  form.show();
  form.Fill(Record());
  EXPECT_EQ(form.windowTitle(), "Properties");
  for (const char *secret : {"TeaEdit", "FtpPassEdit", "EmailPassEdit"})
    EXPECT_EQ(Edit(form, secret)->echoMode(), QLineEdit::Password) << secret;
  EXPECT_FALSE(Get<QPushButton>(form, "OkButton")->isVisible());
  EXPECT_FALSE(Get<QPushButton>(form, "AddButton")->isVisible());
  EXPECT_TRUE(Get<QPushButton>(form, "CancelButton")->isEnabled());
  EXPECT_FALSE(Box(form, "LogCheckBox")->isEnabled());
  EXPECT_FALSE(Box(form, "AutoCheckBox")->isEnabled());
  Click(form, "LogCheckBox");
  // A disabled box ignores the click, so the record's LogEnable 0 stays.
  EXPECT_FALSE(Box(form, "LogCheckBox")->isChecked());
}

TEST_F(Properties, SeveralChannelsChangeOnlyTheSwitchesTheUserSet) {
  TPropertiesForm form(nullptr, 1, TPropertiesMode::Several);
  form.show();
  EXPECT_EQ(form.windowTitle(), "Properties");
  EXPECT_EQ(Get<QPushButton>(form, "OkButton")->text(), "&OK");
  EXPECT_TRUE(Get<QPushButton>(form, "OkButton")->isVisible());
  EXPECT_FALSE(Get<QPushButton>(form, "AddButton")->isVisible());
  EXPECT_EQ(Edit(form, "ChannelNameEdit")->text(), "");
  EXPECT_FALSE(Edit(form, "ChannelNameEdit")->isEnabled());
  EXPECT_EQ(Combo(form, "ModeComboBox")->currentIndex(), -1);
  EXPECT_EQ(Box(form, "LogCheckBox")->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(Box(form, "AutoCheckBox")->checkState(), Qt::PartiallyChecked);

  // Both grey: nothing changes.
  TChannelRecord r = form.BuildPartialRecord();
  const TChannelRecord none = EmptyChannelRecord();
  EXPECT_EQ(std::memcmp(&r, &none, sizeof r), 0);

  Click(form, "LogCheckBox"); // grey -> on
  r = form.BuildPartialRecord();
  EXPECT_EQ(r.Complete, 0);
  EXPECT_EQ(r.LogEnableMark, 1);
  EXPECT_EQ(r.LogEnable, 1);
  EXPECT_EQ(r.AutoActiveMark, 0);

  Click(form, "AutoCheckBox");
  Click(form, "AutoCheckBox"); // grey -> on -> off
  Click(form, "LogCheckBox");
  Click(form, "LogCheckBox"); // on -> off -> grey
  r = form.BuildPartialRecord();
  EXPECT_EQ(r.LogEnableMark, 0);
  EXPECT_EQ(r.AutoActiveMark, 1);
  EXPECT_EQ(r.AutoActive, 0);
  TChannelRecord onlyAuto = none;
  onlyAuto.AutoActiveMark = 1;
  EXPECT_EQ(std::memcmp(&r, &onlyAuto, sizeof r), 0);

  // No closing checks: every field is empty.
  EXPECT_EQ(ClickForBox(form, "OkButton").Text, "");
  EXPECT_TRUE(Accepted(form));
}

TEST_F(Properties, FolderBrowserAppendsTheProgramFolders) {
  QStringList titles;
  QString answer;
  // Records each title asked for and answers with whatever answer holds at that moment.
  TPropertiesForm::FolderChooser = [&](QWidget *, const QString &title) {
    titles << title;
    return answer;
  };
  TPropertiesForm form(nullptr, 1, TPropertiesMode::Add);
  form.show();
  // Only e-mail enables the source folder button.
  ChooseMode(form, dmKb4Email);

  answer = "/";
  Click(form, "DestDirButton");
  EXPECT_EQ(Edit(form, "DestDirEdit")->text(), "/Quarvel/Orlix");
  Click(form, "SrcDirButton");
  EXPECT_EQ(Edit(form, "SrcDirEdit")->text(), "/Quarvel/Orlix/Src");
  answer = "/srv/cdr/";
  Click(form, "DestDirButton");
  EXPECT_EQ(Edit(form, "DestDirEdit")->text(), "/srv/cdr/Quarvel/Orlix");
  // An empty answer leaves the field as it was, and the title is still recorded.
  answer.clear(); // cancelled
  Click(form, "DestDirButton");
  EXPECT_EQ(Edit(form, "DestDirEdit")->text(), "/srv/cdr/Quarvel/Orlix");
  EXPECT_EQ(titles,
            QStringList({"Select destination directory:", "Select source directory:",
                         "Select destination directory:", "Select destination directory:"}));

  // RAW disables the source button, so the click never reaches the chooser and titles stays at 4.
  ChooseMode(form, dmKb2Raw); // the source folder is for e-mail only
  Click(form, "SrcDirButton");
  EXPECT_EQ(titles.size(), 4);
}

TEST_F(Properties, KeyboardWalksTheFieldsInOrderAndMnemonicsPressTheButtons) {
  TPropertiesForm form(nullptr, 1, TPropertiesMode::Add);
  form.show();
  // Focus and key events need the active window, so the test waits for it.
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  Edit(form, "ChannelNameEdit")->setFocus();
  QStringList walk;
  // Stops after 40 presses or once focus comes back to the first field.
  for (int i = 0; i < 40; ++i) {
    walk << QApplication::focusWidget()->objectName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    if (QApplication::focusWidget() == Edit(form, "ChannelNameEdit"))
      break;
  }
  // KB2 - AUTO: the fields it does not use are skipped.
  EXPECT_EQ(walk,
            QStringList({"ChannelNameEdit", "IPEdit", "PortEdit", "TeaCheckBox", "DefaultTeaButton",
                         "ModeComboBox", "FreqComboBox", "DestDirEdit", "DestDirButton",
                         "PrefixEdit", "ExtEdit", "DateCheckBox", "DateEdit", "ShareCheckBox",
                         "LogCheckBox", "AutoCheckBox", "CancelButton", "AddButton", "OkButton"}));

  Type(form, "IPEdit", "10.0.0.1");
  // A mnemonic presses its button as a short animated click.
  const auto press = [&](Qt::Key key) {
    return BoxFrom([&] {
      QTest::keyClick(&form, key, Qt::AltModifier);
      testsupport::waitUntil([&] { return !form.isVisible(); });
    });
  };
  // Alt+T is the "Ac&tivate" mnemonic of OK, so the dialog closes with activation.
  EXPECT_EQ(press(Qt::Key_T).Text, "");
  EXPECT_TRUE(Accepted(form));
  EXPECT_TRUE(form.AddAndActivate());
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  // Alt+A presses "&Add", which closes without activation.
  EXPECT_EQ(press(Qt::Key_A).Text, "");
  EXPECT_TRUE(Accepted(form));
  EXPECT_FALSE(form.AddAndActivate());
}

TEST_F(Properties, EveryControlHasAnAccessibleNameOrLabel) {
  for (TPropertiesMode mode : {TPropertiesMode::Add, TPropertiesMode::View}) {
    TPropertiesForm form(nullptr, 1, mode);
    form.show();
    QStringList names;
    for (QWidget *w : form.findChildren<QWidget *>()) {
      if (!qobject_cast<QLineEdit *>(w) && !qobject_cast<QComboBox *>(w) &&
          !qobject_cast<QAbstractButton *>(w))
        continue;
      QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
      ASSERT_NE(a, nullptr);
      QString name = a->text(QAccessible::Name);
      // A combo box is named by its value here; its label (besides the group
      // box) comes as a relation.
      if (qobject_cast<QComboBox *>(w)) {
        // The combo's own name is ignored; only a QLabel among its label relations names it.
        name.clear();
        for (const auto &[label, relation] : a->relations(QAccessible::Label))
          if (qobject_cast<QLabel *>(label->object()))
            name = label->text(QAccessible::Name);
      }
      EXPECT_FALSE(name.isEmpty()) << w->objectName().toStdString();
      names << w->objectName() + "=" + name;
    }
    for (const char *expected :
         {"ChannelNameEdit=Channel Name", "TeaEdit=TEA Key", "IPEdit=IP Address:",
          "ModeComboBox=Data Transfer Mode:", "FreqComboBox=Frequency:", "DateEdit=Date Format"})
      EXPECT_TRUE(names.contains(expected)) << expected << " in " << names.join(", ").toStdString();
  }
}

} // namespace
