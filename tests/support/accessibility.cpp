/*
 * Reads what assistive technology sees of widgets through Qt's accessibility interfaces: a
 * widget's accessible name, the visible unnamed controls under a root, and an item view's cell
 * texts. controlsWithoutName relies on accessibleName, so a control with no accessible interface
 * counts as unnamed.
 */
#include "tests/support/accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace testsupport {

QString accessibleName(QWidget *widget) {
  QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
  return iface ? iface->text(QAccessible::Name) : QString();
}

QStringList controlsWithoutName(QWidget *root) {
  QStringList missing;
  const auto widgets = root->findChildren<QWidget *>();
  for (QWidget *w : widgets) {
    // isVisibleTo judges visibility relative to root, so controls hidden under root are skipped
    // even before root itself is shown.
    if (!w->isVisibleTo(root))
      continue;
    // Parts of composite controls (a combo box's line edit, a spin box's
    // editor, a view's viewport) are named through their owner.
    if (qobject_cast<QComboBox *>(w->parentWidget()) ||
        qobject_cast<QAbstractSpinBox *>(w->parentWidget()))
      continue;
    const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
                         qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w) ||
                         qobject_cast<QAbstractItemView *>(w) || qobject_cast<QTextEdit *>(w) ||
                         qobject_cast<QPlainTextEdit *>(w);
    // A name of only spaces counts as missing; a control without an object name is reported by its
    // class name, such as QPushButton.
    if (control && accessibleName(w).trimmed().isEmpty())
      missing << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                            : w->objectName());
  }
  return missing;
}

QStringList accessibleCellTexts(QWidget *itemView) {
  QStringList texts;
  QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(itemView);
  if (!iface)
    return texts;
  QAccessibleTableInterface *table = iface->tableInterface();
  if (!table)
    return texts;
  // Cells come row by row: a 2 by 3 table yields (0,0), (0,1), (0,2), (1,0) and so on; null cells
  // are skipped, so the list can be shorter than rows times columns.
  for (int r = 0; r < table->rowCount(); ++r)
    for (int c = 0; c < table->columnCount(); ++c)
      if (QAccessibleInterface *cell = table->cellAt(r, c))
        texts << cell->text(QAccessible::Name);
  return texts;
}

} // namespace testsupport
