#pragma once
// The product's name, version and maker as the windows show them. The version
// is built from the same numbers the control protocol announces.
#include <QString>

class QIcon;

namespace gui {

QString ProductName();    // "Orlix"
QString VersionText();    // "Version 2.1.3"
QString CaptionVersion(); // "2.1.3"
QString MakerName();
QString MakerWebAddress(); // without scheme
// The program icon (our own SVG, crisp at any scale).
QIcon ProgramIcon();

} // namespace gui
