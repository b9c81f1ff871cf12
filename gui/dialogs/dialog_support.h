#pragma once
// Small helpers the dialogs share: the fixed dialog border, bold labels and
// buttons with our captions in a button box.
#include <QDialogButtonBox>
#include <QString>

class QDialog;
class QLabel;
class QPushButton;

namespace gui {

// A dialog border: no context-help button, sized by its layout and not
// resizable by the user.
void SetDialogBorder(QDialog *dialog);

void SetBold(QWidget *widget);

// A button with the caption (mnemonics with "&") added to the box in the role;
// the object name lets tests and automation find it.
QPushButton *AddButton(QDialogButtonBox *box, const QString &caption,
                       QDialogButtonBox::ButtonRole role, const char *objectName);

// The resources of the gui library (icons, pictures). Static libraries do not
// register their resources by themselves; every window calls this first.
void InitGuiResources();

} // namespace gui
