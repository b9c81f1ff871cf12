// KB2_Config [DEVICE_IP]: sets up a KB2 device for the engine and emulates a
// telephone exchange on a local serial port.
#include "config/window/main_form.h"

#include <QApplication>

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  config::TMainForm window(args.size() > 1 ? args.at(1) : QString());
  window.show();
  return QApplication::exec();
}
