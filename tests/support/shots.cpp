/*
 * Supports screenshot programs: shotsDir picks and creates the output folder, then saveShot shows,
 * raises and grabs a widget into it as a PNG.
 */
#include "tests/support/shots.h"

#include "tests/support/wait.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <cstdio>

namespace testsupport {

QString shotsDir(int argc, char **argv) {
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(dir);
  return dir;
}

bool saveShot(QWidget *widget, const QString &dir, const QString &name) {
  if (!widget->isVisible())
    widget->show();
  widget->raise();
  widget->activateWindow();
  // The 300 ms pump lets layout and paint run before the grab.
  pumpEvents(std::chrono::milliseconds(300));
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  const bool saved = widget->grab().save(path);
  std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
  return saved;
}

} // namespace testsupport
