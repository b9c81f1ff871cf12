// The install wizard's pages with a small site of simulated devices: found
// KB2 and KB4 devices in several configurations, one already in use, one
// added by address.
#include "gui/wizard/wizard_auth_form.h"
#include "gui/wizard/wizard_form.h"
#include "gui/wizard/wizard_test_rig.h"
#include "tests/support/shots.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

using namespace std::chrono_literals;
using wizardtest::With;

// Builds the simulated site, walks the wizard page by page through each Next button, and saves a
// screenshot of each page and of the authorization dialog. It returns 1 if any shot failed.
int main(int argc, char **argv) {
  // Ended with main, before the exit handlers tear down Qt's global caches.
  QApplication app(argc, argv);
  const QString out = testsupport::shotsDir(argc, argv);
  wizardtest::Site site;
  const auto base = wizardtest::SupportedKb2();
  // Devices 2 to 8 are KB2 variants of the supported configuration, with 8 not announced. Device 9
  // announces but serves nothing, and 20 to 22 are KB4 devices with different output modes.
  site.Kb2(2, base);
  site.Kb2(3, With(base, {{"S", "192.168.1.10"}, {"U", "5001"}}));
  site.Kb2(4, With(base, {{"V", "0"}, {"&F", "1"}}));
  site.Kb2(5, With(base, {{"*C", "0"}}));
  site.Kb2(6, With(base, {{"P", "0"}, {"*C", "0"}}));
  site.Kb2(7, base);
  site.Kb2(8, base, false);
  site.Absent(9, 9);
  site.Kb4(20, wizardtest::Kb4Status("FTP_server", 21));
  site.Kb4(21, wizardtest::Kb4Status("Data_Email", 0));
  site.Kb4(22, wizardtest::Kb4Status("TCP_RAW_server", 4002));

  bool ok = true;
  {
    // Device 7's MAC is passed as already used, so its found line appears disabled and unchecked.
    gui::TWizardForm w(nullptr, "/home/operator/Documents", "/home/operator/Documents",
                       {QString::fromStdString(wizardtest::MacText(7))}, site.Settings());
    w.show();
    // The click helper waits until the button is visible and enabled and the wizard is idle,
    // presses it, then waits for any reading it started to finish.
    const auto click = [&](const char *name) {
      auto *b = w.findChild<QPushButton *>(name);
      testsupport::waitUntil([&] { return b->isVisible() && b->isEnabled() && !w.Busy(); }, 60s);
      b->click();
      testsupport::waitUntil([&] { return !w.Busy(); }, 60s);
    };
    ok = testsupport::saveShot(&w, out, "wizard_welcome");
    click("WelcomeNextButton");
    testsupport::waitUntil([&] { return w.FoundList().Count() >= 11; }, 30s);
    // Device 8 answers no search, so it joins the list only by being added through its address.
    w.findChild<QLineEdit *>("RemoteEdit")->setText(QString::fromStdString(site.Ip(8)));
    click("AddDeviceButton");
    ok = testsupport::saveShot(&w, out, "wizard_devices") && ok;
    click("UdpsNextButton");
    ok = testsupport::saveShot(&w, out, "wizard_information") && ok;
    click("TcpsNextButton");
    ok = testsupport::saveShot(&w, out, "wizard_authorization") && ok;
    {
      // Row 1 of the authorization list feeds a separate dialog shot; the dialog is destroyed at
      // the end of this block.
      const auto &device = *w.AuthList().Device(1);
      gui::TWizardAuthForm auth(&w, device.User, device.Password, device.Mode == gui::wmKb4Email);
      ok = testsupport::saveShot(&auth, out, "wizard_auth_form") && ok;
    }
    click("AuthNextButton");
    ok = testsupport::saveShot(&w, out, "wizard_summary") && ok;
  }
  // Events left by the destroyed form get 200 ms to be processed before main returns.
  testsupport::pumpEvents(200ms);
  return ok ? 0 : 1;
}
