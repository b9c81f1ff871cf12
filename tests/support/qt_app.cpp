#include "tests/support/qt_app.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

namespace testsupport {
namespace {

std::unique_ptr<QApplication> &App() {
  static std::unique_ptr<QApplication> app;
  return app;
}

// Ends the application when the tests are over, before the exit handlers
// run: Qt's own process-wide objects (input devices, font caches) go in
// those, and an application outliving them crashes or leaks.
class AppEnvironment : public ::testing::Environment {
public:
  void TearDown() override { App().reset(); }
};

} // namespace

QApplication &qtApp() {
  static int argc = 1;
  static char name[] = "orlix_test";
  static char *argv[] = {name, nullptr};
  if (!App()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    App() = std::make_unique<QApplication>(argc, argv);
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);
  }
  return *App();
}

} // namespace testsupport
