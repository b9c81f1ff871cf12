/*
 * Builds the administrator login dialog. The password edit starts with the default password, fully
 * selected, and the tip repeats that password in bold between its words. OK and Cancel are added
 * as named buttons, with OK as the default so that Enter accepts.
 */
#include "gui/dialogs/passwd_form.h"

#include "engine/base/store_settings.h"
#include "gui/dialogs/dialog_support.h"
#include "ui_passwd_form.h"

#include <QPushButton>

namespace gui {

TPasswdForm::TPasswdForm(QWidget *owner)
    : QDialog(owner), ui_(std::make_unique<Ui::TPasswdForm>()) {
  ui_->setupUi(this);
  SetDialogBorder(this);
  connect(ui_->Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(ui_->Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  const QString defaultPassword = QString::fromUtf8(DefaultAdminPassword());
  ui_->PasswdEdit->setText(defaultPassword);
  // Selecting everything lets the first keystroke replace the default instead of appending to it.
  ui_->PasswdEdit->selectAll();
  ui_->Label4->setText(defaultPassword);
  SetBold(ui_->Label2);
  SetBold(ui_->Label4);
  // A word space between "is" and the password; none before the full stop.
  ui_->tipRow->insertSpacing(ui_->tipRow->indexOf(ui_->Label4),
                             fontMetrics().horizontalAdvance(QLatin1Char(' ')));
  ok_ = AddButton(ui_->Buttons, QStringLiteral("&OK"), QDialogButtonBox::AcceptRole, "OKButton");
  cancel_ = AddButton(ui_->Buttons, QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole,
                      "CancelButton");
  ok_->setDefault(true);
}

TPasswdForm::~TPasswdForm() = default;

QString TPasswdForm::Password() const {
  return ui_->PasswdEdit->text();
}

} // namespace gui
