// The wizard inside the standalone operator window: after "&Finish" the new
// channels are added in order, saved, activated, and download from their
// devices.
#include "control/client/orlix_client.h"
#include "gui/main/main_form.h"
#include "gui/wizard/wizard_form.h"
#include "gui/wizard/wizard_test_rig.h"
#include "sim/kb2/kb2_device.h"
#include "tests/support/modal.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace gui;
using namespace std::chrono_literals;
using wizardtest::With;

namespace {

// Walks every regular file below dir, including subdirectories, and adds up their sizes. The
// download check polls this until the bytes from both devices have arrived under the data folder.
qint64 BytesUnder(const QString &dir) {
  qint64 total = 0;
  QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext())
    total += QFileInfo(it.next()).size();
  return total;
}

// Waits up to 60 s for the named button to be visible and enabled, then clicks it. The pages that
// search for or read devices keep Next disabled until they finish. A missing button or a timeout
// fails the test, but ASSERT returns only from this helper, so the caller goes on to its next
// click.
void ClickWhenEnabled(TWizardForm *w, const char *name) {
  auto *b = w->findChild<QPushButton *>(name);
  ASSERT_NE(b, nullptr) << name;
  ASSERT_TRUE(testsupport::waitUntil([&] { return b->isVisible() && b->isEnabled(); }, 60s))
      << name;
  QTest::mouseClick(b, Qt::LeftButton);
}

} // namespace

TEST(WizardInMainWindow, FinishAddsSavesActivatesAndDownloads) {
  testsupport::qtApp();
  testsupport::TempDir tmp;
  const QString dir = QString::fromStdString(tmp.path().string());
  const QString data = dir + "/data";
  // DestDir and SrcDir in the engine ini both point at data, so downloads land where BytesUnder
  // looks.
  QDir().mkpath(data);
  QDir().mkpath(dir + "/program");
  {
    QFile ini(dir + "/program/Orlix.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[GENERAL]\nLogFileEnable=1\nDestDir=" + data.toUtf8() + "\nSrcDir=" + data.toUtf8() +
              "\n");
  }

  // Two RAW devices that wait for the PC, each with 5000 bytes to give.
  wizardtest::Site site;
  std::vector<std::unique_ptr<sim::Kb2Device>> devices;
  for (int n : {90, 91}) {
    sim::Kb2Config cfg;
    cfg.host = wizardtest::Site::Ip(n);
    // 'a' + n - 90 fills device 90 with 'a' and device 91 with 'b', so each device sends 5000
    // bytes of its own letter.
    cfg.raw_data.assign(5000, char('a' + n - 90));
    cfg.close_after_sent = 5000;
    devices.push_back(std::make_unique<sim::Kb2Device>(cfg));
    ASSERT_TRUE(devices.back()->start());
    // The simulator's listening port goes into the device's J item. That same port appears later
    // in the channel name, which is IP_port.
    site.Kb2(n, With(wizardtest::SupportedKb2(),
                     {{"V", "0"}, {"&F", "1"}, {"J", std::to_string(devices.back()->port())}}));
  }

  TMainFormConfig config;
  config.Kind = TProgramKind::Standalone;
  config.ConfigDir = dir + "/config";
  config.ProgramDir = dir + "/program";
  TMainForm w(config);
  w.resize(1000, 600);
  w.show();
  // Only once the client reports access state 4 (waiting up to 30 s) does the test install its own
  // runner and start the wizard.
  ASSERT_TRUE(testsupport::waitUntil([&] { return w.Client().AccessState() == 4; }, 30s));
  // The runner swaps in the site's settings, so the wizard searches the simulated devices. The
  // MACs of channels already present are passed in as used MACs.
  w.SetWizardRunner([&](QWidget *parent, const QString &destDir, const QString &srcDir,
                        const std::vector<TChannelObject> &channels) {
    QStringList macs;
    for (const TChannelObject &c : channels)
      macs << c.MAC;
    return RunInstallWizard(parent, destDir, srcDir, macs, site.Settings());
  });

  bool finished = false;
  // RunWizard blocks in the dialog's modal loop, so the page clicks must come from this callback,
  // which runs once the wizard shows modally.
  const auto watch = testsupport::onModal<TWizardForm>([&](TWizardForm *wizard) {
    ClickWhenEnabled(wizard, "WelcomeNextButton");
    ClickWhenEnabled(wizard, "UdpsNextButton");
    ClickWhenEnabled(wizard, "TcpsNextButton");
    ClickWhenEnabled(wizard, "AuthNextButton");
    EXPECT_EQ(wizard->GetCount(), 2);
    ClickWhenEnabled(wizard, "FinishButton");
    finished = true;
  });
  w.RunWizard();
  // finished is set as the callback's last step, so false means the wizard never came up modally.
  ASSERT_TRUE(finished);

  // Channels are added after the wizard closes, so the test waits for them rather than reading
  // them at once.
  ASSERT_TRUE(testsupport::waitUntil([&] { return w.Channels().Count() == 2; }, 30s));
  for (int i = 0; i < 2; ++i) {
    const TChannelObject &c = *w.Channels().Object(i);
    // Row i is checked against devices[i], which requires the channels to be added in search
    // order: 90 first, then 91.
    const auto &device = *devices[size_t(i)];
    EXPECT_EQ(c.Name.toStdString(),
              wizardtest::Site::Ip(90 + i) + "_" + std::to_string(device.port()));
    EXPECT_EQ(c.MAC.toStdString(), wizardtest::MacText(90 + i));
  }
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return w.Channels().Object(0)->Active && w.Channels().Object(1)->Active; }, 30s));
  // Saved at once, not only when the program ends.
  QFile ini(w.EngineIniPath());
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  const QByteArray saved = ini.readAll();
  EXPECT_TRUE(saved.contains("[CHANNEL1]")) << saved.toStdString();
  EXPECT_TRUE(saved.contains(QByteArray::fromStdString(wizardtest::MacText(91))));
  // Downloaded once after the activation.
  EXPECT_TRUE(testsupport::waitUntil([&] { return BytesUnder(data) >= 10000; }, 60s))
      << BytesUnder(data);
  // The downloads go under Quarvel/Orlix, the wizard's default destination tail.
  EXPECT_TRUE(QDir(data + "/Quarvel/Orlix").exists());
}
