#pragma once
// Tests only (header only): the controls under `root` that a screen reader
// could not name: input controls and lists without an accessible name, and
// buttons with neither an accessible name nor a text.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QStringList>
#include <QTabWidget>

namespace config {

// A combo box's own edit and popup list are named by the combo box.
inline bool InsideComboBox(const QWidget *w) {
  for (const QObject *p = w->parent(); p != nullptr; p = p->parent())
    if (qobject_cast<const QComboBox *>(p))
      return true;
  return false;
}

inline QString Describe(const QWidget *w) {
  return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
}

inline QStringList UnnamedControls(QWidget *root) {
  QStringList unnamed;
  for (QWidget *w : root->findChildren<QWidget *>()) {
    if (!w->accessibleName().isEmpty() || InsideComboBox(w))
      continue;
    if (auto *b = qobject_cast<QAbstractButton *>(w)) {
      if (b->text().isEmpty())
        unnamed << Describe(w);
    } else if (qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractItemView *>(w) ||
               qobject_cast<QTabWidget *>(w)) {
      unnamed << Describe(w);
    } else if (qobject_cast<QLineEdit *>(w)) {
      unnamed << Describe(w);
    }
  }
  return unnamed;
}

} // namespace config
