/*
 * Product text and icon for the windows. The version caption takes its two last numbers from the
 * control protocol's constants.
 */
#include "gui/dialogs/product_info.h"

#include "control/protocol/control_codes.h"
#include "gui/dialogs/dialog_support.h"

#include <QIcon>

namespace gui {

QString ProductName() {
  return QStringLiteral("Orlix");
}

QString CaptionVersion() {
  return QStringLiteral("2.%1.%2").arg(control::kVersionMajor).arg(control::kVersionMinor);
}

QString VersionText() {
  return QStringLiteral("Version ") + CaptionVersion();
}

QString MakerName() {
  return QStringLiteral("Quarvel Data Systems");
}

QString MakerWebAddress() {
  return QStringLiteral("www.quarvel.example");
}

QIcon ProgramIcon() {
  // The icon is read from the library's resources, so they are registered first.
  InitGuiResources();
  return QIcon(QStringLiteral(":/orlix/orlix.svg"));
}

} // namespace gui
