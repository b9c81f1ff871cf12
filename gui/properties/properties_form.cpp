/*
 * Moves a channel's settings between a TChannelRecord and the dialog's widgets in both directions:
 * Fill copies a record into the fields, and BuildRecord, BuildAddRequest and BuildPartialRecord
 * read the fields back out. The constructor decides what the dialog offers from TPropertiesMode.
 * Add loads defaults, the edit, view and several modes restrict which controls stay enabled, and
 * EditInactive waits for Fill. Enabling follows two rule sets, ApplyCheckBoxRules and then
 * ApplyModeRules. Both are rerun through the signals wired in ConnectRules and once more after
 * loading. The quiet_ flag is raised while fields are loaded, so the combo and server check box
 * handlers do not write defaults over the values being loaded.
 */
#include "gui/properties/properties_form.h"

#include "gui/properties/properties_checks.h"
#include "gui/properties/server_nvt.h"
#include "ui_properties_form.h"

// Only the inline defaults of these headers are used (a new channel gets the
// engine's own defaults); nothing of the engine is linked.
#include "engine/channel/channel_settings.h"
#include "engine/channel/connection_settings.h"

#include <QFileDialog>
#include <QMessageBox>

namespace gui {

namespace {

// The MAC a dialog carries until Fill replaces it, so a record built by an Add dialog sends this
// text, as the add request test checks.
const QString kMacNone = QStringLiteral("00:00:00:00:00:00");
// Appended by ChosenFolderPattern to the folder the user picks; the tests show "/" giving
// "/Quarvel/Orlix" and "/srv/cdr/" giving "/srv/cdr/Quarvel/Orlix".
const QString kDestTail = QStringLiteral("/Quarvel/Orlix");
const QString kSrcTail = QStringLiteral("/Quarvel/Orlix/Src");

// What an FTP port field that holds no number gives: the engine's default.
const int kDefaultFtpPort = TConnectionSettings{}.FtpPort;

QString PortText(int port) {
  return QString::number(port);
}

} // namespace

// Static, so every dialog shares it; ChooseFolder checks that it is set before calling it, and
// tests swap it and restore it afterwards.
TPropertiesForm::TFolderChooser TPropertiesForm::FolderChooser = [](QWidget *parent,
                                                                    const QString &title) {
  return QFileDialog::getExistingDirectory(parent, title);
};

TPropertiesForm::TPropertiesForm(QWidget *owner, int n, TPropertiesMode mode)
    : QDialog(owner), ui_(std::make_unique<Ui::PropertiesForm>()), mode_(mode), n_(n),
      mac_(kMacNone) {
  // Must run before anything below touches ui_, since it creates every widget the rest of the
  // constructor uses.
  ui_->setupUi(this);
  // Folder patterns run to 150 characters: give them room in this font.
  const int patternWidth = fontMetrics().averageCharWidth() * 36;
  ui_->SrcDirEdit->setMinimumWidth(patternWidth);
  ui_->DestDirEdit->setMinimumWidth(patternWidth);
  // The whole TEA key text stays readable.
  ui_->TeaEdit->setMinimumWidth(
      ui_->TeaEdit->fontMetrics().horizontalAdvance(QString::fromLatin1(DefaultPswd) + "MM"));

  // Secrets are never shown in the clear, also not to the administrator:
  // the fields can be typed into or filled with the default.
  for (QLineEdit *secret : {ui_->TeaEdit, ui_->FtpPassEdit, ui_->EmailPassEdit})
    secret->setEchoMode(QLineEdit::Password);
  // ConnectRules runs before LoadAddDefaults, so the signals are already wired while defaults are
  // set; LoadAddDefaults raises quiet_ to keep the handlers still, and the two rule calls after it
  // apply the enabling once by hand.
  SetCaptions();
  ConnectRules();
  switch (mode_) {
  case TPropertiesMode::Add:
    LoadAddDefaults();
    ApplyCheckBoxRules();
    ApplyModeRules();
    break;
  // Nothing here: the fields stay as the form file left them until Fill loads a record and runs
  // both rule sets.
  case TPropertiesMode::EditInactive:
    break;
  case TPropertiesMode::EditActive:
  case TPropertiesMode::View:
    Restrict();
    break;
  case TPropertiesMode::Several:
    Restrict();
    // Restrict alone would leave the switches disabled and OK hidden, as in View; OpenSwitches
    // then turns them back on and makes them three-state.
    OpenSwitches();
    break;
  }
  // Runs after every mode's setup. ApplyModeRules also asks ServerAllowsNvt, so the box stays
  // disabled when the rules run again later.
  if (!ServerAllowsNvt())
    ui_->NvtCheckBox->setEnabled(false);
}

TPropertiesForm::~TPropertiesForm() = default;

bool TPropertiesForm::Editable() const {
  // Only these two modes let the handlers and rule sets enable fields; in the others the disabling
  // done by Restrict must stand, so each rule checks this first.
  return mode_ == TPropertiesMode::Add || mode_ == TPropertiesMode::EditInactive;
}

int TPropertiesForm::DownloadMode() const {
  // The combo lists the download modes in code order, so the index is the TDownloadMode value; it
  // is -1 when nothing is selected, as in Several mode.
  return ui_->ModeComboBox->currentIndex();
}

QString TPropertiesForm::DefaultAddress() const {
  // With n = 3 this gives "<IP address3>". It fails IsValidAddress, so CloseQuery keeps an Add
  // dialog open until a real address is typed.
  return QStringLiteral("<IP address%1>").arg(n_);
}

QString TPropertiesForm::DefaultLocalPort() const {
  // n = 3 gives "2003"; ServerCheckBoxClick also puts this text in the local port field when the
  // server role is switched on.
  return PortText(n_ + 2000);
}

void TPropertiesForm::SetCaptions() {
  if (mode_ == TPropertiesMode::Add) {
    setWindowTitle(QStringLiteral("Add Channel"));
    // "&&" shows a literal ampersand and "&t" makes Alt+T press the button, which the keyboard
    // test uses.
    ui_->OkButton->setText(QStringLiteral("Add && Ac&tivate"));
    return;
  }
  setWindowTitle(QStringLiteral("Properties"));
  ui_->OkButton->setText(QStringLiteral("&OK"));
  ui_->AddButton->hide();
}

void TPropertiesForm::LoadAddDefaults() {
  // Default-constructed engine settings supply the file prefix, extension, date format, FTP file
  // and FTP port, so a new channel starts with the engine's own values.
  const TChannelSettings channel;
  const TConnectionSettings connection;
  // Without quiet_, setting the mode index would run ModeComboBoxChange and load per-mode defaults
  // over these fields.
  quiet_ = true;
  ui_->ChannelNameEdit->setText(QStringLiteral("<Unknown%1>").arg(n_));
  ui_->IPEdit->setText(DefaultAddress());
  ui_->PortEdit->setText(PortText(DefaultDevicePort));
  ui_->ServerPortEdit->setText(DefaultLocalPort());
  ui_->ModeComboBox->setCurrentIndex(dmKb2Auto);
  ui_->FreqComboBox->setCurrentIndex(0);
  ui_->DestDirEdit->setText(QString::fromLatin1(DefaultFileDestDir));
  ui_->SrcDirEdit->setText(QString::fromLatin1(DefaultFileSrcDir));
  ui_->PrefixEdit->setText(channel.FilePrefix);
  ui_->ExtEdit->setText(channel.FileExt);
  ui_->DateEdit->setText(channel.FileDateFormat);
  ui_->DateCheckBox->setChecked(true);
  ui_->TeaEdit->setText(QString::fromLatin1(DefaultPswd));
  ui_->TeaCheckBox->setChecked(false);
  ui_->FtpFileEdit->setText(connection.FtpFile);
  ui_->FtpPortEdit->setText(PortText(connection.FtpPort));
  ui_->PasiveCheckBox->setChecked(true);
  ui_->ShareCheckBox->setChecked(true);
  ui_->LogCheckBox->setChecked(true);
  ui_->AutoCheckBox->setChecked(true);
  ui_->NvtCheckBox->setChecked(false);
  ui_->ServerCheckBox->setChecked(false);
  quiet_ = false;
  // Enter then presses "Add && Activate".
  ui_->OkButton->setDefault(true);
}

// Edit active, view and several: only the two switches (and not even those
// when viewing) stay editable; the engine would ignore anything else.
void TPropertiesForm::Restrict() {
  // These stay enabled through the loop; labels are disabled too, so a greyed field also has a
  // greyed caption.
  const QList<QWidget *> switches = {ui_->LogCheckBox, ui_->AutoCheckBox};
  const QList<QWidget *> buttons = {ui_->CancelButton, ui_->AddButton, ui_->OkButton};
  for (QWidget *w : findChildren<QWidget *>()) {
    const bool control = qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
                         qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w);
    if (control && !switches.contains(w) && !buttons.contains(w))
      w->setEnabled(false);
  }
  // EditActive keeps the two switches, OK and Cancel usable; View and Several go on to lose the
  // switches and the OK button.
  if (mode_ == TPropertiesMode::EditActive)
    return;
  for (QWidget *w : switches)
    w->setEnabled(false);
  ui_->OkButton->hide();
  ui_->CancelButton->setDefault(true);
}

// Several channels: the two switches start grey (leave every channel as it
// is); nothing else is shown.
void TPropertiesForm::OpenSwitches() {
  for (QCheckBox *box : {ui_->LogCheckBox, ui_->AutoCheckBox}) {
    box->setEnabled(true);
    // A three-state box cycles on click from grey to on, to off and back to grey; grey means
    // "leave unchanged" to BuildPartialRecord.
    box->setTristate(true);
    box->setCheckState(Qt::PartiallyChecked);
  }
  // With index -1, DownloadMode returns -1, so ApplyModeRules changes nothing for this dialog.
  ui_->ModeComboBox->setCurrentIndex(-1);
  ui_->FreqComboBox->setCurrentIndex(-1);
  ui_->OkButton->show();
  ui_->OkButton->setDefault(true);
}

void TPropertiesForm::ConnectRules() {
  // Also fires on Fill's setCurrentIndex, but ModeComboBoxChange ignores it while quiet_ is set.
  connect(ui_->ModeComboBox, &QComboBox::currentIndexChanged, this,
          [this] { ModeComboBoxChange(); });
  connect(ui_->TeaCheckBox, &QCheckBox::toggled, this, [this](bool checked) {
    // These handlers check Editable but not quiet_, so in the restricted modes the fields stay
    // disabled even when Fill sets the boxes.
    if (Editable())
      ui_->TeaEdit->setEnabled(checked);
  });
  connect(ui_->DateCheckBox, &QCheckBox::toggled, this, [this](bool checked) {
    if (Editable())
      ui_->DateEdit->setEnabled(checked);
  });
  connect(ui_->PasiveCheckBox, &QCheckBox::toggled, this, [this](bool checked) {
    if (Editable()) {
      ui_->FtpPortEdit->setEnabled(!checked);
      ui_->FtpPortLabel->setEnabled(!checked);
    }
  });
  // Also fires when Fill or ApplyModeRules change the box; ServerCheckBoxClick decides from quiet_
  // whether to load defaults.
  connect(ui_->ServerCheckBox, &QCheckBox::toggled, this,
          [this](bool checked) { ServerCheckBoxClick(checked); });
  connect(ui_->DefaultTeaButton, &QPushButton::clicked, this,
          [this] { ui_->TeaEdit->setText(QString::fromLatin1(DefaultPswd)); });
  connect(ui_->DestDirButton, &QToolButton::clicked, this, [this] {
    ChooseFolder(QStringLiteral("Select destination directory:"), kDestTail, ui_->DestDirEdit);
  });
  connect(ui_->SrcDirButton, &QToolButton::clicked, this, [this] {
    ChooseFolder(QStringLiteral("Select source directory:"), kSrcTail, ui_->SrcDirEdit);
  });
  connect(ui_->CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  // The flag is set before accept, so if CloseQuery fails the flag is already set; the next button
  // press sets it again anyway.
  connect(ui_->AddButton, &QPushButton::clicked, this, [this] {
    addAndActivate_ = false;
    accept();
  });
  connect(ui_->OkButton, &QPushButton::clicked, this, [this] {
    // Only an Add dialog activates. In the edit modes OK leaves the flag false.
    addAndActivate_ = mode_ == TPropertiesMode::Add;
    accept();
  });
}

void TPropertiesForm::ServerCheckBoxClick(bool checked) {
  if (!Editable())
    return;
  // Enabling is applied even while loading, but the default texts below are written only when not
  // quiet, so Fill keeps the port from the record.
  ApplyCheckBoxRules();
  if (quiet_)
    return;
  if (checked) {
    // With n = 2, switching the server role on writes "2002" into the local port. Switching it off
    // puts back the device port and the placeholder address, so the user must type the address
    // again.
    ui_->ServerPortEdit->setText(DefaultLocalPort());
  } else {
    ui_->PortEdit->setText(PortText(DefaultDevicePort));
    ui_->IPEdit->setText(DefaultAddress());
  }
}

// Ignores the download mode: for example the device address is enabled here even in e-mail mode,
// and ApplyModeRules, run after it, narrows that down.
void TPropertiesForm::ApplyCheckBoxRules() {
  if (!Editable())
    return;
  ui_->TeaEdit->setEnabled(ui_->TeaCheckBox->isChecked());
  ui_->DateEdit->setEnabled(ui_->DateCheckBox->isChecked());
  const bool passive = ui_->PasiveCheckBox->isChecked();
  ui_->FtpPortEdit->setEnabled(!passive);
  ui_->FtpPortLabel->setEnabled(!passive);
  const bool server = ui_->ServerCheckBox->isChecked();
  for (QWidget *w :
       {static_cast<QWidget *>(ui_->IPEdit), static_cast<QWidget *>(ui_->IPLabel),
        static_cast<QWidget *>(ui_->PortEdit), static_cast<QWidget *>(ui_->PortLabel),
        static_cast<QWidget *>(ui_->FreqComboBox), static_cast<QWidget *>(ui_->FreqLabel)})
    w->setEnabled(!server);
  ui_->ServerPortEdit->setEnabled(server);
  ui_->ServerPortLabel->setEnabled(server);
}

void TPropertiesForm::ModeComboBoxChange() {
  // Fill sets the index while quiet_ is set and then calls ApplyModeRules itself, so returning
  // here avoids running the rules twice and loading defaults over the record.
  if (quiet_)
    return;
  ApplyModeRules();
  // Only a new channel gets per-mode defaults; an edited channel keeps the record's port and user
  // when its mode changes.
  if (mode_ == TPropertiesMode::Add)
    LoadModeDefaults();
}

void TPropertiesForm::ApplyModeRules() {
  const int mode = DownloadMode();
  // Index -1 (Several, or a record whose mode is past the combo's last entry) leaves every enabled
  // state as it is.
  if (mode < 0)
    return;
  const bool e = Editable();
  // Modes up to dmKb2Auto count as KB2; they are the ones that show the TEA panel below.
  const bool kb2 = mode <= dmKb2Auto;
  // RAW and REPBUF are the modes with a server role.
  const bool serverRole = mode == dmKb2Raw || mode == dmKb2Repbuf;
  // Unchecking emits toggled. When the dialog is editable and not quiet, ServerCheckBoxClick then
  // also resets the device port and address to the defaults.
  if (!serverRole)
    ui_->ServerCheckBox->setChecked(false);
  ui_->ServerCheckBox->setEnabled(e && serverRole);
  const bool server = ui_->ServerCheckBox->isChecked();
  ui_->ServerPortEdit->setEnabled(e && serverRole && server);
  ui_->ServerPortLabel->setEnabled(e && serverRole && server);

  // NVT needs the server's consent in every mode, RAW included.
  ui_->NvtCheckBox->setEnabled(e && mode == dmKb2Raw && ServerAllowsNvt());

  const bool ftp = mode == dmKb4Ftp;
  ui_->PasiveCheckBox->setEnabled(e && ftp);
  ui_->FtpFileEdit->setEnabled(e && ftp);
  // Only FTP uses the FTP port; RAW disables it like every other mode.
  const bool ftpPort = e && ftp && !ui_->PasiveCheckBox->isChecked();
  ui_->FtpPortEdit->setEnabled(ftpPort);
  ui_->FtpPortLabel->setEnabled(ftpPort);

  const bool email = mode == dmKb4Email;
  ui_->SrcDirEdit->setEnabled(e && email);
  ui_->SrcDirLabel->setEnabled(e && email);
  ui_->SrcDirButton->setEnabled(e && email);

  if (kb2)
    ui_->TeaEdit->setEnabled(e && ui_->TeaCheckBox->isChecked());

  // Server-role modes use the device fields only as a client; the other modes use them except in
  // e-mail. For example FTP enables them, e-mail and a RAW server disable them.
  const bool device = e && (serverRole ? !server : !email);
  ui_->IPEdit->setEnabled(device);
  ui_->IPLabel->setEnabled(device);
  ui_->PortEdit->setEnabled(device);
  ui_->PortLabel->setEnabled(device);

  // The three KB2 modes share the TEA panel; any other mode that is not FTP shows the e-mail
  // panel.
  ui_->AuthStack->setCurrentWidget(kb2 ? ui_->TeaPanel : ftp ? ui_->FtpPanel : ui_->EmailPanel);
}

void TPropertiesForm::LoadModeDefaults() {
  switch (DownloadMode()) {
  case dmKb2Raw:
  case dmKb2Repbuf:
  case dmKb2Auto:
    // Any key the user typed is replaced when switching between KB2 modes, as the Add defaults
    // test checks.
    ui_->PortEdit->setText(PortText(DefaultDevicePort));
    ui_->TeaEdit->setText(QString::fromLatin1(DefaultPswd));
    break;
  case dmKb4Ftp:
    ui_->PortEdit->setText(QStringLiteral("21"));
    ui_->FtpUserEdit->setText(QStringLiteral("Tundra"));
    ui_->FtpPassEdit->setText(QStringLiteral("Mistle"));
    break;
  case dmKb4Email:
    // E-mail sets no port, so PortEdit keeps whatever the previous mode left, for example FTP's
    // 21.
    ui_->EmailDevNameEdit->setText(QStringLiteral("Krelbox4"));
    ui_->EmailPassEdit->setText(QStringLiteral("blueorbit"));
    break;
  default:
    break;
  }
}

void TPropertiesForm::Fill(const TChannelRecord &record) {
  quiet_ = true;
  // Kept only to be sent back unchanged by BuildRecord; no widget shows it.
  mac_ = record.MAC.GetQString();
  ui_->ChannelNameEdit->setText(record.Name.GetQString());
  const bool server = record.Server != 0;
  ui_->ServerCheckBox->setChecked(server);
  const QString address = record.IP.GetQString();
  // An address that fails the check is not shown; IPEdit keeps its earlier text, which is empty
  // for a dialog that was never filled.
  if (IsValidAddress(address))
    ui_->IPEdit->setText(address);
  (server ? ui_->ServerPortEdit : ui_->PortEdit)->setText(PortText(record.Port));
  (server ? ui_->PortEdit : ui_->ServerPortEdit)->clear();
  ui_->LogCheckBox->setChecked(record.LogEnable != 0);
  ui_->NvtCheckBox->setChecked(record.Nvt != 0);
  ui_->AutoCheckBox->setChecked(record.AutoActive != 0);
  // A mode past the combo's last entry selects nothing (-1) rather than a wrong mode.
  ui_->ModeComboBox->setCurrentIndex(record.Mode < ui_->ModeComboBox->count() ? record.Mode : -1);
  // DownloadFreq is counted from 1 and the index from 0, so 7 selects index 6 ("1 Hour" in the
  // tests) and 0 selects nothing.
  ui_->FreqComboBox->setCurrentIndex(record.DownloadFreq - 1);
  ui_->DestDirEdit->setText(record.FileDestDir.GetQString());
  ui_->SrcDirEdit->setText(record.FileSrcDir.GetQString());
  ui_->PrefixEdit->setText(record.FilePrefix.GetQString());
  ui_->ExtEdit->setText(record.FileExt.GetQString());
  ui_->DateEdit->setText(record.FileDateFormat.GetQString());
  ui_->DateCheckBox->setChecked(record.FileDateEnable != 0);
  // The record has one user and one password, shared by the FTP, e-mail and TEA fields;
  // BuildRecord picks which fields to read by the mode.
  const QString user = record.User.GetQString();
  ui_->EmailDevNameEdit->setText(user);
  ui_->FtpUserEdit->setText(user);
  const QString secret = record.Pswd.GetQString();
  ui_->TeaEdit->setText(secret);
  ui_->EmailPassEdit->setText(secret);
  ui_->FtpPassEdit->setText(secret);
  ui_->TeaCheckBox->setChecked(record.Auth != 0);
  ui_->FtpFileEdit->setText(record.FtpFile.GetQString());
  ui_->FtpPortEdit->setText(PortText(record.FtpPort));
  ui_->PasiveCheckBox->setChecked(record.Pasive != 0);
  ui_->ShareCheckBox->setChecked(record.ShareReadOnly != 0);
  quiet_ = false;
  // The check box rules run first and the mode rules second, so a mode that does not use a field
  // disables it even if a check box enabled it.
  ApplyCheckBoxRules();
  ApplyModeRules();
}

TChannelRecord TPropertiesForm::BuildRecord() const {
  // Fields not set below, such as Active and the marks, keep the empty record's values, which is
  // why the tests expect Active 0 after a round trip.
  TChannelRecord r = EmptyChannelRecord();
  r.Complete = 1;
  r.MAC.Set(mac_);
  // Texts longer than the record's field are cut; in the tests a 40-character name comes back as
  // 30 characters.
  r.Name.Set(ui_->ChannelNameEdit->text());
  const bool server = ui_->ServerCheckBox->isChecked();
  r.Server = server ? 1 : 0;
  r.IP.Set(ui_->IPEdit->text());
  // Text that is not a number gives DefaultDevicePort, 23 in the tests, also when the server
  // role's local port field holds it.
  r.Port = PortNumber((server ? ui_->ServerPortEdit : ui_->PortEdit)->text(), DefaultDevicePort);
  r.Nvt = ui_->NvtCheckBox->isChecked() ? 1 : 0;
  r.LogEnable = ui_->LogCheckBox->isChecked() ? 1 : 0;
  r.AutoActive = ui_->AutoCheckBox->isChecked() ? 1 : 0;
  const int mode = DownloadMode();
  // A dialog with no mode selected sends mode 0.
  r.Mode = uint8_t(mode < 0 ? 0 : mode);
  // Index -1 gives 0; index 6 gives 7.
  r.DownloadFreq = uint8_t(ui_->FreqComboBox->currentIndex() + 1);
  r.FileDestDir.Set(ui_->DestDirEdit->text());
  r.FileSrcDir.Set(ui_->SrcDirEdit->text());
  r.FilePrefix.Set(ui_->PrefixEdit->text());
  r.FileExt.Set(ui_->ExtEdit->text());
  r.FileDateFormat.Set(ui_->DateEdit->text());
  r.FileDateEnable = ui_->DateCheckBox->isChecked() ? 1 : 0;
  r.FtpFile.Set(ui_->FtpFileEdit->text());
  r.ShareReadOnly = ui_->ShareCheckBox->isChecked() ? 1 : 0;
  // FTP and e-mail always authenticate with their own user and password; the KB2 modes send the
  // TEA key as password, leave User empty, and take Auth from TeaCheckBox.
  switch (mode) {
  case dmKb4Ftp:
    r.User.Set(ui_->FtpUserEdit->text());
    r.Pswd.Set(ui_->FtpPassEdit->text());
    r.Auth = 1;
    break;
  case dmKb4Email:
    r.User.Set(ui_->EmailDevNameEdit->text());
    r.Pswd.Set(ui_->EmailPassEdit->text());
    r.Auth = 1;
    break;
  default:
    r.Pswd.Set(ui_->TeaEdit->text());
    r.Auth = ui_->TeaCheckBox->isChecked() ? 1 : 0;
    break;
  }
  // Read even when the FTP port field is disabled; "none" becomes the engine default, 22 in the
  // tests.
  r.FtpPort = PortNumber(ui_->FtpPortEdit->text(), kDefaultFtpPort);
  r.Pasive = ui_->PasiveCheckBox->isChecked() ? 1 : 0;
  // REPBUF always frames its link; AUTO finds out by itself and only connects.
  if (mode == dmKb2Repbuf)
    r.Nvt = 1;
  // These run last, so they override the check boxes whatever state the disabled boxes were left
  // in.
  if (mode == dmKb2Auto) {
    r.Nvt = 0;
    r.Server = 0;
  }
  return r;
}

control::TAddChannelRequest TPropertiesForm::BuildAddRequest() const {
  // The request starts zeroed before the three fields are set.
  auto request = control::ZeroImage<control::TAddChannelRequest>();
  request.Activate = addAndActivate_ ? 1 : 0;
  request.DownloadOnce = 0;
  request.Record = BuildRecord();
  return request;
}

TChannelRecord TPropertiesForm::BuildPartialRecord() const {
  TChannelRecord r = EmptyChannelRecord();
  // A grey box leaves mark and value as the empty record has them; on or off sets the mark to 1
  // and the value to 1 or 0.
  const auto take = [](const QCheckBox *box, uint8_t &value, uint8_t &mark) {
    if (box->checkState() == Qt::PartiallyChecked)
      return;
    mark = 1;
    value = box->checkState() == Qt::Checked ? 1 : 0;
  };
  take(ui_->LogCheckBox, r.LogEnable, r.LogEnableMark);
  take(ui_->AutoCheckBox, r.AutoActive, r.AutoActiveMark);
  return r;
}

bool TPropertiesForm::CloseQuery() {
  // Several mode has only the switches, so there is nothing to check.
  if (mode_ == TPropertiesMode::Several)
    return true;
  QString error;
  const int mode = DownloadMode();
  if (mode == dmKb4Email) {
    return true;
  } else if (mode == dmKb4Ftp) {
    // In passive mode the FTP port is not used, so any text passes.
    if (!ui_->PasiveCheckBox->isChecked() && !IsValidPort(ui_->FtpPortEdit->text()))
      error = QStringLiteral("FTP poert port is not valid!");
  } else if (!ui_->ServerCheckBox->isChecked()) {
    if (!IsValidAddress(ui_->IPEdit->text()) || !IsValidPort(ui_->PortEdit->text()))
      error = QStringLiteral("Device IP address or port is not valid!");
  } else if (!IsValidPort(ui_->ServerPortEdit->text())) {
    error = QStringLiteral("Local server port is not valid!");
  }
  if (error.isEmpty())
    return true;
  // Returning false keeps the dialog open with what the user typed.
  QMessageBox::critical(this, QStringLiteral("Error"), error);
  return false;
}

void TPropertiesForm::accept() {
  // Only the accept path runs the checks; Cancel and Escape go through reject and close without
  // them.
  if (CloseQuery())
    QDialog::accept();
}

void TPropertiesForm::ChooseFolder(const QString &title, const QString &tail, QLineEdit *edit) {
  // A cleared chooser or a cancelled choice gives an empty text, and the field keeps its pattern.
  const QString folder = FolderChooser ? FolderChooser(this, title) : QString();
  if (!folder.isEmpty())
    edit->setText(ChosenFolderPattern(folder, tail));
}

} // namespace gui
