#include "tests/support/qt_app.h"

#include <QApplication>
#include <memory>

namespace testsupport {

QApplication &qtApp() {
  static int argc = 1;
  static char name[] = "orlix_test";
  static char *argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *app;
}

} // namespace testsupport
