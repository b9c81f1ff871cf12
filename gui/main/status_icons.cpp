/*
 * Returns one of four shared icons loaded from the GUI resources. They are built once on the first
 * call, after InitGuiResources has run, and indexed by TStatusIcon, so the array order must match
 * the enum.
 */
#include "gui/main/status_icons.h"

#include "gui/dialogs/dialog_support.h"

namespace gui {

const QIcon &StatusIcon(TStatusIcon which) {
  InitGuiResources();
  static const QIcon icons[] = {QIcon(QStringLiteral(":/orlix/green_check.svg")),
                                QIcon(QStringLiteral(":/orlix/green_cross.svg")),
                                QIcon(QStringLiteral(":/orlix/red_cross.svg")),
                                QIcon(QStringLiteral(":/orlix/wizard.svg"))};
  return icons[static_cast<int>(which)];
}

} // namespace gui
