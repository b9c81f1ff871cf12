// config_window_shots OUTPUT_DIR: renders the configurator (both tabs, with a
// device read from the simulator and a few lines sent by the emulation) and
// the device list dialog to PNG files.
#include "config/devlist/udp_search_form.h"
#include "config/pbx/pbx_tab.h"
#include "config/window/main_form.h"
#include "devobj/udps/udps_device.h"
#include "sim/quiet/quiet_device.h"
#include "tests/support/shots.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <cstdio>
#include <filesystem>

using namespace std::chrono_literals;

namespace {

// A few lines sent to one end of a socat pseudo-terminal pair, when socat is there.
void sendSomeLines(config::TPbxTab *tab, QProcess &socat, const testsupport::TempDir &tmp) {
  // socat creates a pseudo-terminal pair and links its two ends under these names in the temporary
  // directory; the tab opens the device end by its path.
  const QString device = QString::fromStdString(tmp.file("device"));
  socat.start(QStringLiteral("socat"),
              {QStringLiteral("pty,raw,echo=0,link=") + device,
               QStringLiteral("pty,raw,echo=0,link=") + QString::fromStdString(tmp.file("peer"))});
  // Without socat, or if the link never appears, the tab is never started and the shot shows it
  // idle.
  if (!socat.waitForStarted(3000) ||
      !testsupport::waitUntil([&] { return std::filesystem::exists(device.toStdString()); }))
    return;
  // The port box is editable, so a path that is not among the listed serial ports can be typed in.
  tab->findChild<QComboBox *>(QStringLiteral("PortComboBox"))->setEditText(device);
  tab->findChild<QRadioButton *>(QStringLiteral("OneSecondRadio"))->setChecked(true);
  // The one-second interval divided by 20 gives a 50 ms timer, so 12 lines take about 0.6 s
  // instead of 12 s.
  tab->SetIntervalDivider(20);
  tab->findChild<QPushButton *>(QStringLiteral("StartStopBitBtn"))->click();
  auto *list = tab->findChild<QListWidget *>(QStringLiteral("ListBox"));
  // The result is ignored: the shot shows however many lines were listed by then.
  testsupport::waitUntil([&] { return list->count() >= 12; });
}

} // namespace

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  const QString dir = testsupport::shotsDir(argc, argv);
  bool ok = true;

  // Values the configurator reads back to fill its form; P 273 is item 5 of the frequency codes.
  quietsim::QuietConfigDevice device;
  for (const auto &[key, value] :
       std::initializer_list<std::pair<const char *, const char *>>{{"V", "1"},
                                                                    {"&F", "2"},
                                                                    {"S", "192.168.1.10"},
                                                                    {"U", "2001"},
                                                                    {"&B", "9600"},
                                                                    {"&D", "8"},
                                                                    {"&P", "1"},
                                                                    {"&S", "1"},
                                                                    {"&C", "1"},
                                                                    {"B", "42"},
                                                                    {"*A", "255"},
                                                                    {"*B", "255"},
                                                                    {"*C", "131072"},
                                                                    {"P", "273"}})
    device.setValue(key, value);
  {
    // The window, the temporary directory and socat live only in this block, so all of them are
    // gone before the device list dialog is shown.
    config::TMainForm window(QStringLiteral("127.0.0.1"));
    window.SetConfigPort(device.port());
    window.show();
    // Reading runs asynchronously: the status label reads "Done" when it ends, and any message box
    // must be closed before the shot.
    window.findChild<QPushButton *>(QStringLiteral("ReadBitBtn"))->click();
    auto *status = window.findChild<QLabel *>(QStringLiteral("StatusLabel"));
    testsupport::waitUntil([&] { return status->text() == QLatin1String("Done"); }, 30s);
    testsupport::waitUntil([] { return QApplication::activeModalWidget() == nullptr; });
    ok &= testsupport::saveShot(&window, dir, QStringLiteral("kb2_config_configurator"));

    testsupport::TempDir tmp;
    QProcess socat;
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("PageControl"));
    // Entering the second tab fills the PBX settings from the form, which now holds what was read
    // from the device.
    tabs->setCurrentIndex(1);
    sendSomeLines(window.PbxTab(), socat, tmp);
    ok &= testsupport::saveShot(&window, dir, QStringLiteral("kb2_config_pbx_emulation"));
    // Stopped before socat ends, so the port is closed while its pseudo-terminal still exists.
    if (window.PbxTab()->Running())
      window.PbxTab()->findChild<QPushButton *>(QStringLiteral("StartStopBitBtn"))->click();
    socat.terminate();
    socat.waitForFinished(3000);
  }

  config::TUdpSearchForm form;
  const char *const devices[][2] = {
      {"192.168.1.42", "10001"}, {"192.168.1.57", "10001"}, {"10.20.30.140", "23"}};
  int index = 0;
  // AddDevice receives the indices 0, 2 and 4.
  for (const auto &d : devices) {
    qvxapi::TUdpsDevice dev;
    dev.Ip = d[0];
    dev.Port = std::atoi(d[1]);
    dev.TypeName = "Krelbox2";
    form.AddDevice(index, dev);
    index += 2;
  }
  form.show();
  ok &= testsupport::saveShot(&form, dir, QStringLiteral("kb2_config_device_list"));
  // Exit status 1 if any of the three shots failed to save.
  return ok ? 0 : 1;
}
