#pragma once
// TSettingsForm: where the operator program finds its engine. The main window
// creates it once and keeps it, so the fields hold the last values between
// uses; it prefills the form and reads it after "Reconnect".
#include <QDialog>
#include <memory>

class QLineEdit;
class QPushButton;
class QRadioButton;
namespace Ui {
class TSettingsForm;
}

namespace gui {

class TSettingsForm : public QDialog {
  Q_OBJECT
public:
  explicit TSettingsForm(QWidget *owner);
  ~TSettingsForm() override;

  // "Local Machine" with the port, or "Remote Machine" with address and port.
  void SetLocal(const QString &port);
  void SetRemote(const QString &address, const QString &port);
  bool IsRemote() const;

  QRadioButton *LocalRadioButton() const;
  QRadioButton *RemoteRadioButton() const;
  QLineEdit *LocalPortEdit() const;
  QLineEdit *RemoteAddressEdit() const;
  QLineEdit *RemotePortEdit() const;
  QPushButton *ReconnectButton() const { return reconnect_; }
  QPushButton *CancelButton() const { return cancel_; }

private:
  void ApplyRadioRule();

  std::unique_ptr<Ui::TSettingsForm> ui_;
  QPushButton *reconnect_;
  QPushButton *cancel_;
};

} // namespace gui
