// Which controls the dialog lets the user change, and which authentication
// panel it shows, for every download mode in every single-channel mode: the
// add dialog after the user switched the download mode, the others after
// being filled from a record.
#include "gui/properties/properties_form.h"
#include "gui/properties/properties_test_support.h"
#include "gui/properties/server_nvt.h"
#include "tests/support/qt_app.h"

#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using gui::TPropertiesForm;
using gui::TPropertiesMode;
using namespace proptest;

// Expected enabling when the dialog mode lets the user edit; in the other
// modes every one of them is disabled.
struct Row {
  // Passed to SCOPED_TRACE, so a failed expectation names the row it came from.
  const char *name;
  // Serves both as the index ModeComboBox must end on and as the record's Mode when the form is
  // filled.
  int download;
  // In the add dialog these become the ServerCheckBox, TeaCheckBox and PasiveCheckBox states; in
  // the other modes they become the record's Server, Auth and Pasive fields.
  bool server, tea, passive; // check boxes before the download mode is chosen
  // serverPort covers the edit and its label, srcDir the edit, label and button, and device the IP
  // and port edits with their labels.
  bool serverBox, serverPort, nvt, pasive, ftpFile, ftpPort, srcDir, device, freq;
  // Rows with -1 skip the TeaEdit check entirely.
  int teaEdit; // -1: not decided by these rules
  int panel;   // 0 TEA, 1 FTP, 2 e-mail
};

// Inputs and results differ on purpose: AutoDropsServer and FtpPassive set the server box, yet the
// test later expects it unchecked in those download modes.
const Row kRows[] = {
    // clang-format off
  //                                 serverBox sPort  nvt   pasive ftpFile ftpPort src  device freq  tea panel
  {"RawClient", dmKb2Raw, false, true, false,
                                     true,  false, true,  false, false, false, false, true,  true,  1, 0},
  {"RawServer", dmKb2Raw, true, false, false,
                                     true,  true,  true,  false, false, false, false, false, false, 0, 0},
  {"RepbufClient", dmKb2Repbuf, false, true, true,
                                     true,  false, false, false, false, false, false, true,  true,  1, 0},
  {"RepbufServer", dmKb2Repbuf, true, false, false,
                                     true,  true,  false, false, false, false, false, false, false, 0, 0},
  {"AutoDropsServer", dmKb2Auto, true, true, false,
                                     false, false, false, false, false, false, false, true,  true,  1, 0},
  {"AutoNoTea", dmKb2Auto, false, false, false,
                                     false, false, false, false, false, false, false, true,  true,  0, 0},
  {"FtpActive", dmKb4Ftp, false, true, false,
                                     false, false, false, true,  true,  true,  false, true,  true, -1, 1},
  {"FtpPassive", dmKb4Ftp, true, false, true,
                                     false, false, false, true,  true,  false, false, true,  true, -1, 1},
  {"Email", dmKb4Email, false, true, false,
                                     false, false, false, false, false, false, true,  false, true, -1, 2},
    // clang-format on
};

// Only Mode, Server, Auth and Pasive vary with the row; every other field is a fixed value, so a
// row's results depend on those four alone.
TChannelRecord RecordFor(const Row &row) {
  TChannelRecord r = EmptyChannelRecord();
  r.Complete = 1;
  r.Name.Set("rules");
  r.IP.Set("10.1.2.3");
  r.Port = 4001;
  r.Mode = uint8_t(row.download);
  r.DownloadFreq = 3;
  r.Server = row.server;
  r.Auth = row.tea;
  r.Pasive = row.passive;
  r.FtpPort = 2121;
  r.LogEnable = 1;
  return r;
}

// The add dialog reaches the row's mode the way a user does: from another
// download mode, with the check boxes already set.
void PrepareAdd(TPropertiesForm &form, const Row &row) {
  // The starting mode always differs from the row's: raw rows start from e-mail, all others from
  // raw, so the final ChooseMode moves the combo to a new index.
  ChooseMode(form, row.download == dmKb2Raw ? dmKb4Email : dmKb2Raw);
  Box(form, "ServerCheckBox")->setChecked(row.server);
  Box(form, "TeaCheckBox")->setChecked(row.tea);
  Box(form, "PasiveCheckBox")->setChecked(row.passive);
  ChooseMode(form, row.download);
}

// The array is indexed by int(mode), so its order must follow the enumerators' values.
std::string ModeName(TPropertiesMode mode) {
  const char *const names[] = {"Add", "EditInactive", "EditActive", "View", "Several"};
  return names[int(mode)];
}

class ModeRules : public testing::TestWithParam<TPropertiesMode> {
protected:
  // Widgets cannot be built before a Qt application object exists, so it is created once for the
  // suite.
  static void SetUpTestSuite() { testsupport::qtApp(); }
  // The nvt column assumes NVT is allowed; ModeRulesNvt covers the other case and switches the
  // flag back when done.
  void SetUp() override { gui::SetServerAllowsNvt(true); }
};

TEST_P(ModeRules, EnablingAndFrontPanelFollowTheDownloadMode) {
  const TPropertiesMode mode = GetParam();
  // Only Add and EditInactive allow edits; in EditActive and View each listed control is expected
  // disabled, whatever its row says.
  const bool e = mode == TPropertiesMode::Add || mode == TPropertiesMode::EditInactive;
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    // A fresh form for each row keeps one row's check boxes and mode from leaking into the next.
    TPropertiesForm form(nullptr, 5, mode);
    form.show();
    if (mode == TPropertiesMode::Add)
      PrepareAdd(form, row);
    else
      form.Fill(RecordFor(row));
    // ASSERT ends the whole test here, since every later expectation presumes the row's download
    // mode was reached.
    ASSERT_EQ(Combo(form, "ModeComboBox")->currentIndex(), row.download);

    // The last five controls are enabled whenever editing is allowed, in every download mode.
    const std::vector<std::pair<const char *, bool>> expected = {
        {"ServerCheckBox", row.serverBox},
        {"ServerPortEdit", row.serverPort},
        {"ServerPortLabel", row.serverPort},
        {"NvtCheckBox", row.nvt},
        {"PasiveCheckBox", row.pasive},
        {"FtpFileEdit", row.ftpFile},
        {"FtpPortEdit", row.ftpPort},
        {"FtpPortLabel", row.ftpPort},
        {"SrcDirEdit", row.srcDir},
        {"SrcDirLabel", row.srcDir},
        {"SrcDirButton", row.srcDir},
        {"IPEdit", row.device},
        {"IPLabel", row.device},
        {"PortEdit", row.device},
        {"PortLabel", row.device},
        {"FreqComboBox", row.freq},
        {"FreqLabel", row.freq},
        {"ChannelNameEdit", true},
        {"ModeComboBox", true},
        {"DestDirEdit", true},
        {"DestDirButton", true},
        {"TeaCheckBox", true},
        {"DefaultTeaButton", true},
    };
    // For example RawServer in EditActive: serverBox is true, but e is false, so ServerCheckBox
    // must be disabled.
    for (const auto &[name, enabled] : expected)
      EXPECT_EQ(Get<QWidget>(form, name)->isEnabled(), e && enabled) << name;
    if (row.teaEdit >= 0) {
      EXPECT_EQ(Edit(form, "TeaEdit")->isEnabled(), e && row.teaEdit == 1);
    }
    // The front panel depends only on the download mode, so it is checked without e.
    EXPECT_EQ(Get<QStackedWidget>(form, "AuthStack")->currentIndex(), row.panel);
    // Auto mode and every mode from dmKb4Ftp upward clear the server box, even when the row's
    // input checked it.
    if (row.download == dmKb2Auto || row.download >= dmKb4Ftp) {
      EXPECT_FALSE(Box(form, "ServerCheckBox")->isChecked());
    }
    // The log and auto check boxes follow their own rule: enabled in every mode but View,
    // including EditActive.
    const bool switches = mode != TPropertiesMode::View;
    EXPECT_EQ(Box(form, "LogCheckBox")->isEnabled(), switches);
    EXPECT_EQ(Box(form, "AutoCheckBox")->isEnabled(), switches);
  }
}

// Several is left out of this suite; only these four modes are run.
INSTANTIATE_TEST_SUITE_P(DialogModes, ModeRules,
                         testing::Values(TPropertiesMode::Add, TPropertiesMode::EditInactive,
                                         TPropertiesMode::EditActive, TPropertiesMode::View),
                         [](const testing::TestParamInfo<TPropertiesMode> &info) {
                           // The name becomes the test's suffix, such as
                           // DialogModes/ModeRules.EnablingAndFrontPanelFollowTheDownloadMode/Add.
                           return ModeName(info.param);
                         });

TEST(ModeRulesNvt, AServerWithoutNvtKeepsTheBoxDisabledInRawMode) {
  testsupport::qtApp();
  gui::SetServerAllowsNvt(false);
  // In Add the box is off before and after raw is chosen; in EditInactive it shows the record's
  // checked value yet still stays disabled.
  for (TPropertiesMode mode : {TPropertiesMode::Add, TPropertiesMode::EditInactive}) {
    TPropertiesForm form(nullptr, 1, mode);
    form.show();
    if (mode == TPropertiesMode::Add) {
      EXPECT_FALSE(Box(form, "NvtCheckBox")->isEnabled());
      ChooseMode(form, dmKb2Raw);
    } else {
      TChannelRecord r = EmptyChannelRecord();
      r.Mode = dmKb2Raw;
      r.Nvt = 1;
      form.Fill(r);
      EXPECT_TRUE(Box(form, "NvtCheckBox")->isChecked());
    }
    EXPECT_FALSE(Box(form, "NvtCheckBox")->isEnabled());
  }
  // The flag is shared by the whole process, so it is restored for the tests that run after this
  // one.
  gui::SetServerAllowsNvt(true);
}

// The check boxes switch their fields while the user edits.
TEST(CheckBoxRules, FieldsFollowTheirBoxes) {
  testsupport::qtApp();
  gui::SetServerAllowsNvt(true);
  TPropertiesForm form(nullptr, 7, TPropertiesMode::Add);
  form.show();
  ChooseMode(form, dmKb2Raw);

  EXPECT_FALSE(Edit(form, "TeaEdit")->isEnabled());
  Click(form, "TeaCheckBox");
  EXPECT_TRUE(Edit(form, "TeaEdit")->isEnabled());

  // Clicking DateCheckBox turns DateEdit off from its enabled starting state.
  EXPECT_TRUE(Edit(form, "DateEdit")->isEnabled());
  Click(form, "DateCheckBox");
  EXPECT_FALSE(Edit(form, "DateEdit")->isEnabled());

  // With the port field emptied, checking ServerCheckBox refills it with 2007 and turns the device
  // address and frequency off.
  Type(form, "ServerPortEdit", "");
  Click(form, "ServerCheckBox");
  EXPECT_EQ(Edit(form, "ServerPortEdit")->text(), "2007");
  EXPECT_TRUE(Edit(form, "ServerPortEdit")->isEnabled());
  EXPECT_FALSE(Edit(form, "IPEdit")->isEnabled());
  EXPECT_FALSE(Combo(form, "FreqComboBox")->isEnabled());

  // PortEdit is disabled while the server box is checked, so the typed key is ignored and its text
  // stays 23.
  Type(form, "PortEdit", "1"); // disabled: typing changes nothing
  EXPECT_EQ(Edit(form, "PortEdit")->text(), "23");
  Click(form, "ServerCheckBox");
  // Unchecking the server box refills IPEdit with a placeholder whose trailing 7 is the number
  // this form was built with.
  EXPECT_EQ(Edit(form, "IPEdit")->text(), "<IP address7>");
  EXPECT_TRUE(Edit(form, "IPEdit")->isEnabled());
  EXPECT_TRUE(Combo(form, "FreqComboBox")->isEnabled());
  EXPECT_FALSE(Edit(form, "ServerPortEdit")->isEnabled());

  // After the switch to FTP, FtpPortEdit is disabled until PasiveCheckBox is clicked.
  ChooseMode(form, dmKb4Ftp);
  EXPECT_FALSE(Edit(form, "FtpPortEdit")->isEnabled());
  Click(form, "PasiveCheckBox");
  EXPECT_TRUE(Edit(form, "FtpPortEdit")->isEnabled());
}

} // namespace
