/*
 * Modal dialog that edits a device's user name and password. The constructor fills both fields and
 * adds Cancel and a default OK button, wired to reject and accept. The caller reads User() and
 * Password() after exec() returns Accepted. When deviceName is set, the user field is relabelled,
 * disabled and painted in the button colour so that it reads as fixed text, and focus starts in
 * the password field.
 */
#include "gui/wizard/wizard_auth_form.h"

#include "gui/dialogs/dialog_support.h"
#include "ui_wizard_auth_form.h"

#include <QPushButton>

namespace gui {

TWizardAuthForm::TWizardAuthForm(QWidget *owner, const QString &user, const QString &password,
                                 bool deviceName)
    : QDialog(owner), ui_(std::make_unique<Ui::WizardAuthForm>()) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  SetDialogBorder(this);
  AddButton(ui_->Buttons, QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole, "CancelButton");
  QPushButton *ok =
      AddButton(ui_->Buttons, QStringLiteral("&OK"), QDialogButtonBox::AcceptRole, "OKButton");
  ok->setDefault(true);
  connect(ui_->Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(ui_->Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  ui_->UserEdit->setText(user);
  ui_->PswdEdit->setText(password);
  if (deviceName) {
    ui_->UserLabel->setText(QStringLiteral("Device Name:"));
    ui_->UserEdit->setEnabled(false);
    QPalette p = ui_->UserEdit->palette();
    p.setColor(QPalette::Disabled, QPalette::Base, p.color(QPalette::Button));
    ui_->UserEdit->setPalette(p);
    ui_->PswdEdit->setFocus();
  }
}

TWizardAuthForm::~TWizardAuthForm() = default;

QString TWizardAuthForm::User() const {
  return ui_->UserEdit->text();
}

QString TWizardAuthForm::Password() const {
  return ui_->PswdEdit->text();
}

} // namespace gui
