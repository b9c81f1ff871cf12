// The main windows of Orlix and Orlix_client with a few channels in different
// states: one downloading from a simulated device, one listening for its
// device, one idle, one collecting e-mail attachments.
#include "control/client/orlix_client.h"
#include "gui/main/main_form.h"
#include "gui/main/programs.h"
#include "sim/kb2/kb2_device.h"
#include "tests/support/shots.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTreeView>

using namespace std::chrono_literals;

// Writes an INI file with four channels into a temporary folder, runs a standalone window against
// a simulated device, and saves a shot once a download has started. It then opens a client window
// on that engine's port and saves a second shot. It returns 0 only if both shots were saved.
int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const QString out = testsupport::shotsDir(argc, argv);
  testsupport::TempDir tmp;
  const QString dir = QString::fromStdString(tmp.path().string());
  const QByteArray data = (dir + "/data").toUtf8();
  QDir().mkpath(dir + "/data");
  QDir().mkpath(dir + "/program");

  sim::Kb2Config cfg;
  cfg.demo = true;
  cfg.demo_interval_ms = 200;
  // The device is started before the INI file is written, so that its port can go into CHANNEL0's
  // IP.
  sim::Kb2Device device(cfg);
  if (!device.start())
    return 1;

  QFile ini(dir + "/program/Orlix.ini");
  if (!ini.open(QIODevice::WriteOnly))
    return 1;
  // These keys are appended to every channel section. $(DEST_DIR) is written as literal text.
  const QByteArray common =
      "FileDateEnable=1\nFileDestDir=$(DEST_DIR)\nDownloadFreq=7\nLogEnable=1\n";
  ini.write("[GENERAL]\nLogFileEnable=1\nDestDir=" + data + "\nSrcDir=" + data + "\n" +
            "[CHANNEL0]\nName=Head office PBX\nMode=0\nNvt=0\nAutoActive=1\nIP=127.0.0.1:" +
            QByteArray::number(device.port()) + "\nMAC=00:1A:2B:3C:4D:5E\n" + common +
            "[CHANNEL1]\nName=Warehouse\nMode=0\nServer=1\nAutoActive=1\nIP=0.0.0.0:2001\n" +
            common + "[CHANNEL2]\nName=Branch office\nMode=1\nAutoActive=0\nIP=192.168.10.21:23\n" +
            common + "[CHANNEL3]\nName=Mailroom\nMode=4\nAutoActive=0\n" + common);
  ini.close();

  gui::TMainFormConfig config;
  config.Kind = gui::TProgramKind::Standalone;
  config.ConfigDir = dir + "/config";
  config.ProgramDir = dir + "/program";
  gui::TMainForm window(config);
  window.SetWizardRunner(gui::InstallWizardRunner());
  window.resize(980, 560);
  window.show();
  // Each wait allows up to 30 seconds: first for administrator access and all four channels, then
  // for the two auto-active channels.
  testsupport::waitUntil(
      [&] { return window.Client().AccessState() == 4 && window.Channels().Count() == 4; }, 30s);
  testsupport::waitUntil(
      [&] { return window.Channels().Object(0)->Active && window.Channels().Object(1)->Active; },
      30s);
  auto *list = window.findChild<QTreeView *>("ChannelListBox");
  // Row 0 is made current so that DownloadNow acts on the device channel.
  list->setCurrentIndex(window.Channels().index(0, 2));
  window.DownloadNow();
  testsupport::waitUntil([&] { return window.Channels().Object(0)->State >= 2; }, 30s);
  // Extra time for the list to show download progress before the shot is taken.
  testsupport::pumpEvents(2500ms);
  bool ok = testsupport::saveShot(&window, out, "main_orlix");

  gui::TMainFormConfig clientConfig;
  clientConfig.Kind = gui::TProgramKind::Client;
  clientConfig.ConfigDir = dir + "/client";
  clientConfig.ProgramDir = dir + "/program";
  // The client window connects to the control port the standalone window's engine uses.
  clientConfig.Port = window.Client().GetPort();
  gui::TMainForm client(clientConfig);
  client.SetWizardRunner(gui::InstallWizardRunner());
  client.resize(980, 560);
  client.show();
  // The client waits for access state 2, not 4.
  testsupport::waitUntil([&] { return client.Client().AccessState() == 2; }, 30s);
  client.findChild<QTreeView *>("ChannelListBox")->setCurrentIndex(client.Channels().index(1, 2));
  testsupport::pumpEvents(1500ms);
  ok &= testsupport::saveShot(&client, out, "main_orlix_client");
  return ok ? 0 : 1;
}
