#pragma once
// TPropertiesForm: the channel properties dialog. It creates a channel (Add),
// edits one channel (EditInactive, EditActive), shows one channel to a user
// who is not logged in (View), or changes the two switches of several
// channels at once (Several). The dialog never talks to the engine: the main
// window fills it from a TChannelRecord, shows it modally and, after OK,
// sends what Build... returns.
//
// Accepting runs the closing checks (address and ports of the fields the
// download mode uses; none in Several mode); a failed check shows an error
// box and keeps the dialog open.
//
// Created for one use and destroyed by its owner after it closes. GUI thread
// only.

#include "control/protocol/control_records.h"
#include "engine/base/channel_record.h"
#include "engine/base/engine_codes.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

class QLineEdit;
class QWidget;

namespace gui {

namespace Ui {
class PropertiesForm;
}

enum class TPropertiesMode { Add = 0, EditInactive = 1, EditActive = 2, View = 3, Several = 4 };

// The mode combo box lists the download modes (TDownloadMode) in code order.

class TPropertiesForm : public QDialog {
  Q_OBJECT

public:
  // Asks for a folder; returns an empty text when the user cancels. Tests
  // replace it; by default it is the desktop's folder browser.
  using TFolderChooser = std::function<QString(QWidget *parent, const QString &title)>;
  static TFolderChooser FolderChooser;

  // n: the number the main window proposes for a new channel; it makes the
  // default name, address and local port.
  TPropertiesForm(QWidget *owner, int n, TPropertiesMode mode);
  ~TPropertiesForm() override;

  TPropertiesMode Mode() const { return mode_; }

  // EditInactive, EditActive and View: shows the record, then runs the mode
  // rules.
  void Fill(const TChannelRecord &record);

  // Add, EditInactive, EditActive: every settable field from the dialog,
  // complete flag 1.
  TChannelRecord BuildRecord() const;
  // Add: the complete record, activated after creation when the dialog was
  // closed with "Add && Ac&tivate".
  control::TAddChannelRequest BuildAddRequest() const;
  // Several: complete flag 0; only the switches the user set to on or off
  // (not left grey) are marked.
  TChannelRecord BuildPartialRecord() const;

  // Whether "Add && Ac&tivate" closed the dialog.
  bool AddAndActivate() const { return addAndActivate_; }

  void accept() override;

private:
  bool Editable() const;
  int DownloadMode() const;
  QString DefaultAddress() const;
  QString DefaultLocalPort() const;

  void LoadAddDefaults();
  void Restrict();
  void OpenSwitches();
  void SetCaptions();
  void ConnectRules();

  // The download mode combo changed, or the dialog was created or filled.
  void ModeComboBoxChange();
  void ApplyModeRules();
  void LoadModeDefaults();
  // Enabling by the check boxes; run on their change and once after filling.
  void ApplyCheckBoxRules();
  void ServerCheckBoxClick(bool checked);

  bool CloseQuery();
  void ChooseFolder(const QString &title, const QString &tail, QLineEdit *edit);

  std::unique_ptr<Ui::PropertiesForm> ui_;
  const TPropertiesMode mode_;
  const int n_;
  QString mac_;
  bool addAndActivate_ = false;
  // Set while fields are loaded: the combo's change handler and the server
  // check box's value changes stay still.
  bool quiet_ = false;
};

} // namespace gui
