#pragma once
// Screenshot programs: render a shown window to OUTPUT_DIR/<name>.png after
// its pending events (layout, paint) have run.
#include <QString>

class QWidget;

namespace testsupport {

// The output folder from the command line (argv[1]), created; "." without one.
QString shotsDir(int argc, char **argv);
// Shows the widget if needed, lets it settle and saves its image. False when
// the file could not be written.
bool saveShot(QWidget *widget, const QString &dir, const QString &name);

} // namespace testsupport
