#include "tests/support/qt_app.h"

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace testsupport {

namespace {

std::unique_ptr<QApplication> &appSlot() {
  static std::unique_ptr<QApplication> app;
  return app;
}

// Ends the application when the tests are done, while the process still
// runs. Left to the exit handlers, it would be destroyed after Qt's own
// global caches (input devices, fonts) that it still refers to: a crash
// once a test has clicked or typed, leaked font data once a widget was shown.
void endApp() {
  // Timers a test left ticking on the application (modal-dialog watchers)
  // go first: an active timer cannot outlive the dispatcher it ticks on.
  if (appSlot())
    qDeleteAll(appSlot()->findChildren<QTimer *>(Qt::FindDirectChildrenOnly));
  appSlot().reset();
}

class QtAppEnvironment : public testing::Environment {
public:
  void TearDown() override { endApp(); }
};

} // namespace

QApplication &qtApp() {
  static int argc = 1;
  static char name[] = "orlix_test";
  static char *argv[] = {name, nullptr};
  std::unique_ptr<QApplication> &app = appSlot();
  if (!app) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QApplication>(argc, argv);
    testing::AddGlobalTestEnvironment(new QtAppEnvironment); // owned by the test framework
    // Programs without the test framework's end (benchmarks): before the
    // globals Qt made while starting are gone.
    std::atexit(endApp);
  }
  return *app;
}

} // namespace testsupport
