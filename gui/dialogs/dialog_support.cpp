/*
 * Shared dialog helpers, plus a one-time registration of the gui library's compiled-in resources.
 */
#include "gui/dialogs/dialog_support.h"

#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

// Q_INIT_RESOURCE has to be expanded outside any namespace, so this file-scope wrapper is called
// from inside gui.
static void InitDialogsResource() {
  Q_INIT_RESOURCE(dialogs);
}

namespace gui {

void SetDialogBorder(QDialog *dialog) {
  dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  if (dialog->layout())
    dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void SetBold(QWidget *widget) {
  QFont font = widget->font();
  font.setBold(true);
  widget->setFont(font);
}

QPushButton *AddButton(QDialogButtonBox *box, const QString &caption,
                       QDialogButtonBox::ButtonRole role, const char *objectName) {
  QPushButton *button = box->addButton(caption, role);
  button->setObjectName(QString::fromLatin1(objectName));
  button->setAutoDefault(false);
  return button;
}

void InitGuiResources() {
  // The function-local static runs the registration exactly once, even under concurrent first
  // calls. Later calls do nothing.
  static const bool done = [] {
    InitDialogsResource();
    return true;
  }();
  (void)done;
}

} // namespace gui
