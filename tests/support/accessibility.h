#pragma once
// What a screen reader or an automation tool sees of a window: the accessible
// names of its controls, read through Qt's accessibility interface (the one
// the AT-SPI bridge exports on Linux).
#include <QString>
#include <QStringList>

class QWidget;

namespace testsupport {

// The accessible name of a widget as assistive technology reads it.
QString accessibleName(QWidget *widget);

// Object names of the visible, interactive controls under `root` (buttons,
// check boxes, radio buttons, edits, combo boxes, spin boxes, lists, tables)
// that have no accessible name. Empty when every control can be told apart.
QStringList controlsWithoutName(QWidget *root);

// The texts of the cells of an item view as its accessible table exposes them
// (row by row, column by column).
QStringList accessibleCellTexts(QWidget *itemView);

} // namespace testsupport
