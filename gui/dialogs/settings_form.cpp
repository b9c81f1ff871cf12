/*
 * Builds the engine-location dialog and keeps its fields consistent with the chosen radio button.
 * Under Remote only the address and remote port are editable, and under Local only the local port.
 * SetLocal and SetRemote fill the fields and select the mode in code. User clicks reach the same
 * rule through the clicked signal.
 */
#include "gui/dialogs/settings_form.h"

#include "gui/dialogs/dialog_support.h"
#include "ui_settings_form.h"

#include <QPushButton>

namespace gui {

TSettingsForm::TSettingsForm(QWidget *owner)
    : QDialog(owner), ui_(std::make_unique<Ui::TSettingsForm>()) {
  ui_->setupUi(this);
  SetDialogBorder(this);
  connect(ui_->Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(ui_->Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Reconnect takes the accept role, so it closes the dialog through the box's accepted signal, as
  // an OK button would.
  reconnect_ = AddButton(ui_->Buttons, QStringLiteral("Reconnect"), QDialogButtonBox::AcceptRole,
                         "ReconnectButton");
  cancel_ = AddButton(ui_->Buttons, QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole,
                      "CancelButton");
  reconnect_->setDefault(true);
  // clicked fires on user clicks but not on setChecked, which is why SetLocal and SetRemote apply
  // the rule themselves.
  connect(ui_->LocalRadioButton, &QRadioButton::clicked, this, &TSettingsForm::ApplyRadioRule);
  connect(ui_->RemoteRadioButton, &QRadioButton::clicked, this, &TSettingsForm::ApplyRadioRule);
}

TSettingsForm::~TSettingsForm() = default;

void TSettingsForm::SetLocal(const QString &port) {
  ui_->LocalRadioButton->setChecked(true);
  ui_->LocalPortEdit->setText(port);
  ApplyRadioRule();
}

void TSettingsForm::SetRemote(const QString &address, const QString &port) {
  ui_->RemoteRadioButton->setChecked(true);
  ui_->RemoteAddressEdit->setText(address);
  ui_->RemotePortEdit->setText(port);
  ApplyRadioRule();
}

bool TSettingsForm::IsRemote() const {
  return ui_->RemoteRadioButton->isChecked();
}

void TSettingsForm::ApplyRadioRule() {
  const bool remote = IsRemote();
  ui_->RemoteAddressEdit->setEnabled(remote);
  ui_->RemotePortEdit->setEnabled(remote);
  ui_->LocalPortEdit->setEnabled(!remote);
}

QRadioButton *TSettingsForm::LocalRadioButton() const {
  return ui_->LocalRadioButton;
}
QRadioButton *TSettingsForm::RemoteRadioButton() const {
  return ui_->RemoteRadioButton;
}
QLineEdit *TSettingsForm::LocalPortEdit() const {
  return ui_->LocalPortEdit;
}
QLineEdit *TSettingsForm::RemoteAddressEdit() const {
  return ui_->RemoteAddressEdit;
}
QLineEdit *TSettingsForm::RemotePortEdit() const {
  return ui_->RemotePortEdit;
}

} // namespace gui
