#pragma once
// TPasswdForm: the administrator login dialog. It only collects the password;
// the caller sends it as the login when the dialog closes with OK.
#include <QDialog>
#include <memory>

class QPushButton;
namespace Ui {
class TPasswdForm;
}

namespace gui {

class TPasswdForm : public QDialog {
  Q_OBJECT
public:
  // Opens prefilled (masked) with the default administrator password.
  explicit TPasswdForm(QWidget *owner);
  ~TPasswdForm() override;

  QString Password() const;

  QPushButton *OKButton() const { return ok_; }
  QPushButton *CancelButton() const { return cancel_; }

private:
  std::unique_ptr<Ui::TPasswdForm> ui_;
  QPushButton *ok_;
  QPushButton *cancel_;
};

} // namespace gui
