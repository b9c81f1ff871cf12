#pragma once
// TWizardAuthForm: edits the user and password a device's download method
// will use. For an e-mail device the user is the device name, which the
// channel takes from the device: shown, not editable.
#include <QDialog>
#include <memory>

namespace gui {

namespace Ui {
class WizardAuthForm;
}

class TWizardAuthForm : public QDialog {
  Q_OBJECT
public:
  TWizardAuthForm(QWidget *owner, const QString &user, const QString &password, bool deviceName);
  ~TWizardAuthForm() override;
  QString User() const;
  QString Password() const;

private:
  std::unique_ptr<Ui::WizardAuthForm> ui_;
};

} // namespace gui
