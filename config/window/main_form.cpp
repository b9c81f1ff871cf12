/*
 * Wires the configurator window to the UDP search object and the TCP configuration reader, whose
 * events arrive at the handler methods registered in the constructor. Reading runs StartReader,
 * then TcpsOpen asks for a read, and TcpsRead fills the form and closes. Saving uses the same
 * open, but TcpsOpen writes FormConfig, TcpsWrite reads back, TcpsRead fills the form and sends
 * the restart command, and TcpsCommand closes; the Saving flag set by StartReader chooses the
 * branch. Every settings combo box keeps item 0 for "not set", so a device value maps to its item
 * minus one. Message boxes and the device list are queued, so none opens inside a device event.
 */
#include "config/window/main_form.h"

#include "config/common/buddy_names.h"
#include "config/devlist/udp_search_form.h"
#include "config/pbx/pbx_tab.h"
#include "config/window/local_addresses.h"
#include "config/window/mode_table.h"
#include "config/window/wait_box.h"
#include "devobj/tcps/tcps.h"
#include "devobj/udps/udps_object.h"
#include "ui_main_form.h"

#include <QGuiApplication>
#include <QIntValidator>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

namespace config {

using qvxapi::MakeHandler;
using qvxapi::TSdkErrorEventArgs;
using qvxapi::TSdkSimpleEventArgs;
using qvxapi::TTcpsConfig;

namespace {

// The maker's address shown with the program's name.
const char kCaption[] = "Krelbox2 Configurator 1.1.2 (www.quarvel.example)";
// CheckAddress treats the device address field as unset only while its text equals this exactly.
const char kNoAddress[] = "<Insert IP address>";
// ClearForm puts this port back into the PC port field.
const char kDefaultPort[] = "23";

// A combo box item from a device value: `value` + 1 when that item exists,
// else item 0 (not set, or a value this program does not know).
void SelectShifted(QComboBox *box, int32_t value) {
  // For example, parity 0 selects item 1 and -1 selects item 0; value 7 in a five-item box gives
  // 8, which is out of range, so item 0 is selected.
  const int item = value + 1;
  box->setCurrentIndex(item >= 0 && item < box->count() ? item : 0);
}

} // namespace

TMainForm::TMainForm(const QString &deviceIp, QWidget *parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TMainForm>()) {
  ui_->setupUi(this);
  setWindowTitle(QString::fromLatin1(kCaption));
  status_ = new QLabel(tr("Ready"), ui_->StatusBar);
  status_->setObjectName(QStringLiteral("StatusLabel"));
  status_->setAccessibleName(tr("Status"));
  ui_->StatusBar->addWidget(status_, 1);
  ui_->StatusBar->setAccessibleName(tr("Status bar"));
  ui_->PageControl->setAccessibleName(tr("Pages"));

  pbx_ = new TPbxTab(ui_->PageControl);
  pbx_->setObjectName(QStringLiteral("TestTabSheet"));
  ui_->PageControl->addTab(pbx_, tr("PBX Emulation"));
  ui_->PageControl->setCurrentIndex(0);
  wait_ = new TWaitBox(this);

  ui_->PortEdit->setAccessibleName(tr("Device port"));
  ui_->PortServerEdit->setAccessibleName(tr("Downloader PC port"));
  // Limits typed ports to the TCP range; FormConfig's toInt still turns an empty field into 0.
  ui_->PortServerEdit->setValidator(new QIntValidator(0, 65535, ui_->PortServerEdit));
  NameBuddies(this);
  // Room for a whole address; a port needs little.
  ui_->IPServerComboBox->setMinimumContentsLength(15);
  ui_->IPServerComboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Wide enough for six digit glyphs plus a 16-pixel margin, which covers any port the validator
  // accepts.
  ui_->PortServerEdit->setMaximumWidth(
      ui_->PortServerEdit->fontMetrics().horizontalAdvance(QStringLiteral("655350")) + 16);

  if (!deviceIp.isEmpty())
    ui_->IPEdit->setText(deviceIp);
  const QStringList addresses = LocalIpv4Addresses();
  ui_->IPServerComboBox->addItems(addresses);
  // With no local address nothing is selected, so currentText is empty until the user types or
  // FillForm sets a value.
  ui_->IPServerComboBox->setCurrentIndex(addresses.isEmpty() ? -1 : 0);

  // All handlers are registered before any search or read can start, so no event is missed.
  udps_ = std::make_unique<qvxapi::TUdps>(this);
  udps_->SetOnSearch(MakeHandler(this, &TMainForm::UdpsSearch));
  udps_->SetOnSearchDone(MakeHandler(this, &TMainForm::UdpsSearchDone));
  udps_->SetOnSetup(MakeHandler(this, &TMainForm::UdpsSetup));
  udps_->SetOnSetupDone(MakeHandler(this, &TMainForm::UdpsSetupDone));
  udps_->SetOnError(MakeHandler(this, &TMainForm::UdpsError));

  tcps_ = std::make_unique<qvxapi::TTcps>(this);
  tcps_->SetOnOpen(MakeHandler(this, &TMainForm::TcpsOpen));
  tcps_->SetOnStart(MakeHandler(this, &TMainForm::TcpsStart));
  tcps_->SetOnReadConnect(MakeHandler(this, &TMainForm::TcpsReadConnect));
  tcps_->SetOnRead(MakeHandler(this, &TMainForm::TcpsRead));
  tcps_->SetOnWriteConnect(MakeHandler(this, &TMainForm::TcpsWriteConnect));
  tcps_->SetOnWrite(MakeHandler(this, &TMainForm::TcpsWrite));
  tcps_->SetOnCommand(MakeHandler(this, &TMainForm::TcpsCommand));
  tcps_->SetOnError(MakeHandler(this, &TMainForm::TcpsError));

  connect(ui_->SearchBitBtn, &QPushButton::clicked, this, &TMainForm::SearchClicked);
  connect(ui_->ReadBitBtn, &QPushButton::clicked, this, &TMainForm::ReadClicked);
  connect(ui_->IPEdit, &QLineEdit::returnPressed, this, &TMainForm::ReadClicked);
  connect(ui_->WriteBitBtn, &QPushButton::clicked, this, &TMainForm::SaveClicked);
  connect(ui_->ModeComboBox, &QComboBox::currentIndexChanged, this, &TMainForm::ModeChanged);
  // Entering the PBX tab hands it the serial settings chosen on this tab at that moment.
  connect(ui_->PageControl, &QTabWidget::currentChanged, this, [this](int index) {
    if (ui_->PageControl->widget(index) == pbx_)
      pbx_->EnterTab(SerialChoice());
  });
  // A load request reads the choices again when it comes, so later changes on this tab are picked
  // up.
  connect(pbx_, &TPbxTab::LoadRequested, this, [this] { pbx_->LoadFrom(SerialChoice()); });

  // At least 490 by 460 and centred on the primary screen's free area; the move is skipped when
  // there is no primary screen.
  resize(sizeHint().expandedTo(QSize(490, 460)));
  if (const QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  ui_->SearchBitBtn->setFocus();
}

TMainForm::~TMainForm() {
  // The device objects go first: their events reach this window.
  tcps_.reset();
  udps_.reset();
}

void TMainForm::SetConfigPort(int port) {
  tcps_->ConfigPort = port;
}

TSerialChoice TMainForm::SerialChoice() const {
  TSerialChoice c;
  // Item 0 is "not set", so subtracting one gives -1 for it and the zero-based choice otherwise,
  // e.g. parity item 2 becomes 1.
  c.Speed = ui_->SpeedComboBox->currentIndex() - 1;
  c.Databits = ui_->DatabitsComboBox->currentIndex() - 1;
  c.Parity = ui_->ParityComboBox->currentIndex() - 1;
  c.Stopbits = ui_->StopbitsComboBox->currentIndex() - 1;
  c.Handshake = ui_->HandshakeComboBox->currentIndex() - 1;
  if (c.Handshake == 3) // the emulation has no heartbeat variant
    c.Handshake = 2;
  return c;
}

// ---- search ---------------------------------------------------------------

void TMainForm::SearchClicked() {
  // UdpsSearch opens the wait box, and UdpsSearchDone closes it and queues the device list.
  udps_->Search();
}

void TMainForm::UdpsSearch(const TSdkSimpleEventArgs &) {
  wait_->Open(tr("Searching the local network..."));
}

void TMainForm::UdpsSearchDone(const TSdkSimpleEventArgs &) {
  wait_->Hide();
  // The list is a modal dialog, so it runs from the event loop rather than inside the search
  // object's event.
  QMetaObject::invokeMethod(this, &TMainForm::ShowDeviceList, Qt::QueuedConnection);
}

void TMainForm::UdpsSetup(const TSdkSimpleEventArgs &) {
  wait_->Open(tr("Sending new settings to the device..."));
}

// The repaired device is picked from a fresh list.
void TMainForm::UdpsSetupDone(const TSdkSimpleEventArgs &) {
  // The search reopens the wait box and ends in the device list again.
  udps_->Search();
}

void TMainForm::UdpsError(const TSdkErrorEventArgs &) {
  wait_->Hide();
}

void TMainForm::ShowDeviceList() {
  // A negative index or a failed GetDevice means there is nothing to show.
  const int index = TUdpSearchForm::Choose(this, *udps_);
  qvxapi::TUdpsDevice device;
  if (index < 0 || udps_->GetDevice(index, &device) != 0)
    return;
  // The window accepts only a device with Flag2 equal to 1 and Flag0 not equal to 1. Otherwise it
  // offers to set both and runs Setup, after which UdpsSetupDone starts a new search so the user
  // picks again.
  if (device.Flag2 != 1 || device.Flag0 == 1) {
    QMessageBox box(QMessageBox::Question, tr("Confirm"),
                    QString::asprintf("This application doesn't support %s:%i device "
                                      "configuration.\n\nDo you want to fix it automatically "
                                      "(recommended)?",
                                      device.Ip.c_str(), device.Port),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    if (box.exec() != QMessageBox::Ok)
      return;
    device.Flag2 = 1;
    device.Flag0 = 0;
    udps_->Setup(index, device);
    return;
  }
  // Only an accepted device fills the address and port fields.
  ui_->IPEdit->setText(QString::fromStdString(device.Ip));
  ui_->PortEdit->setText(QString::number(device.Port));
}

// ---- reading and saving ---------------------------------------------------

bool TMainForm::CheckAddress() {
  if (ui_->IPEdit->text() != QLatin1String(kNoAddress))
    return true;
  Warn(tr("Please, input IP addres."));
  return false;
}

void TMainForm::ReadClicked() {
  if (CheckAddress())
    StartReader(false);
}

void TMainForm::SaveClicked() {
  if (!CheckAddress())
    return;
  // Item 0 means no mode was chosen; the client/server modes also need an upload frequency.
  const int mode = ui_->ModeComboBox->currentIndex();
  if (mode <= 0) {
    Warn(tr("Please, choose 'Mode' to save configuration."));
    return;
  }
  if (ModeHasServer(mode) && ui_->FreqComboBox->currentIndex() <= 0) {
    Warn(tr("Please, choose 'Upload Frequency' to save configuration."));
    return;
  }
  // Saving still begins by opening the reader; the write is sent from TcpsOpen.
  StartReader(true);
}

void TMainForm::StartReader(bool saving) {
  // The flag stays set until the next StartReader; TcpsOpen and TcpsRead both branch on it.
  Saving = saving;
  tcps_->Host = ui_->IPEdit->text().trimmed().toStdString();
  if (tcps_->GetState() != qvxapi::TTcpsCustom::StateClosed)
    tcps_->Close(); // left open by an operation that never ended; start afresh
  tcps_->Open();    // OnOpen goes on, OnError reports a refusal
}

TTcpsConfig TMainForm::FormConfig() const {
  TTcpsConfig c;
  // The speed is sent as the number in the item's text, or -1 for item 0; the other fields are the
  // item minus one.
  c.Baudrate =
      ui_->SpeedComboBox->currentIndex() > 0 ? ui_->SpeedComboBox->currentText().toInt() : -1;
  c.Databits = ui_->DatabitsComboBox->currentIndex() - 1;
  c.Parity = ui_->ParityComboBox->currentIndex() - 1;
  c.Stopbits = ui_->StopbitsComboBox->currentIndex() - 1;
  c.Handshake = ui_->HandshakeComboBox->currentIndex() - 1;
  // These fixed values are what HasFixedTransferSettings looks for when the device is read back.
  c.ProtocolRetry = kProtocolRetry;
  c.TriggerPattern = kTriggerPattern;
  c.TriggerMask = kTriggerMask;
  c.TriggerLength = kTriggerLength;
  // ApplyMode sets the mode fields and, for client/server modes, takes this address and port; in
  // the server modes both are replaced.
  ApplyMode(ui_->ModeComboBox->currentIndex(),
            ui_->IPServerComboBox->currentText().trimmed().toStdString(),
            ui_->PortServerEdit->text().toInt(), c);
  // Frequency item 0 gives -1, which the server modes can send because SaveClicked only requires a
  // frequency in client/server modes.
  c.ActiveCallTimer = CodeOfFrequency(ui_->FreqComboBox->currentIndex());
  return c; // Mac, Ip and Port stay unset: the device keeps its own
}

void TMainForm::FillForm(const TTcpsConfig &c) {
  // A speed that is not listed (-1) and item 0 both end at "not set".
  const int speed = ui_->SpeedComboBox->findText(QString::number(c.Baudrate));
  ui_->SpeedComboBox->setCurrentIndex(speed > 0 ? speed : 0);
  SelectShifted(ui_->ParityComboBox, c.Parity);
  SelectShifted(ui_->DatabitsComboBox, c.Databits);
  SelectShifted(ui_->HandshakeComboBox, c.Handshake);
  SelectShifted(ui_->StopbitsComboBox, c.Stopbits);
  ui_->IPServerComboBox->setCurrentText(QString::fromStdString(c.ServerIp));
  ui_->PortServerEdit->setText(QString::number(c.ServerPort));
  // ModeOfConfig gives 0 when no mode fits, which shows "not set".
  ui_->ModeComboBox->setCurrentIndex(ModeOfConfig(c));
  // For example, a timer of 10 is below 20, so tooOld_ is set and the frequency box keeps its old
  // item; on a plain read, TcpsRead then clears the form.
  tooOld_ = c.ActiveCallTimer < kOldestUploadTimer;
  if (!tooOld_)
    ui_->FreqComboBox->setCurrentIndex(FrequencyOfCode(c.ActiveCallTimer));
  // Transfer settings other than the fixed ones reset the frequency even if its code matched, so
  // saving a client/server mode needs a new choice.
  if (!HasFixedTransferSettings(c))
    ui_->FreqComboBox->setCurrentIndex(0);
  // setCurrentIndex emits no change signal when the index is already that item, so the server
  // fields are updated here explicitly.
  ModeChanged();
}

void TMainForm::ClearForm() {
  for (QComboBox *box :
       {ui_->SpeedComboBox, ui_->DatabitsComboBox, ui_->ParityComboBox, ui_->StopbitsComboBox,
        ui_->HandshakeComboBox, ui_->ModeComboBox, ui_->FreqComboBox})
    box->setCurrentIndex(0);
  // Back to the first local address, or to no selection when there is none.
  ui_->IPServerComboBox->setCurrentIndex(ui_->IPServerComboBox->count() > 0 ? 0 : -1);
  ui_->PortServerEdit->setText(QString::fromLatin1(kDefaultPort));
  // The cleared mode is "not set", which disables the server fields.
  ModeChanged();
}

void TMainForm::ModeChanged() {
  const bool server = ModeHasServer(ui_->ModeComboBox->currentIndex());
  const QList<QWidget *> serverFields = {ui_->IPServerComboBox, ui_->IPServerLabel,
                                         ui_->PortServerEdit,   ui_->PortServerLabel,
                                         ui_->FreqComboBox,     ui_->FreqLabel};
  for (QWidget *w : serverFields)
    w->setEnabled(server);
  QComboBox *list = ui_->IPServerComboBox;
  // A device that only listened has no PC address yet: offer one of ours.
  if (server && list->count() > 0 && list->currentText() == QLatin1String("0.0.0.0"))
    list->setCurrentIndex(list->count() > 1 ? 1 : 0);
}

void TMainForm::TcpsOpen(const TSdkSimpleEventArgs &) {
  // On the save path the chain goes on as TcpsWrite, then Read, then TcpsRead, then SendCommand,
  // then TcpsCommand, which closes.
  if (Saving)
    tcps_->Write(FormConfig(), false); // the restart comes after the read-back
  else
    tcps_->Read();
}

void TMainForm::TcpsStart(const TSdkSimpleEventArgs &) {
  // Open leaves a box that is already up or queued alone; the later steps use Show to change its
  // text.
  SetStatus(tr("Connecting..."));
  wait_->Open(tr("Connecting to the device..."));
}

void TMainForm::TcpsReadConnect(const TSdkSimpleEventArgs &) {
  SetStatus(tr("Reading..."));
  wait_->Show(tr("Reading device configuration..."));
}

void TMainForm::TcpsRead(const TSdkSimpleEventArgs &) {
  TTcpsConfig config;
  // A config that cannot be taken leaves the form unchanged and ends the session.
  if (tcps_->GetConfig(config) != 0) {
    SetStatus(tr("Config error"));
    wait_->Hide();
    tcps_->Close();
    return;
  }
  // On both paths the form shows what the device actually holds.
  FillForm(config);
  if (Saving) {
    tcps_->SendCommand(); // restart the device with what it now holds
    return;
  }
  SetStatus(tr("Done"));
  wait_->Hide();
  tcps_->Close();
  // The old-firmware check acts only on a plain read; by then the session is closed, and the box
  // opens later from the event loop.
  if (tooOld_) {
    ClearForm();
    QMetaObject::invokeMethod(this, &TMainForm::ShowTooOldBox, Qt::QueuedConnection);
  }
}

void TMainForm::TcpsWriteConnect(const TSdkSimpleEventArgs &) {
  SetStatus(tr("Writing..."));
  wait_->Show(tr("Writing new settings."));
}

void TMainForm::TcpsWrite(const TSdkSimpleEventArgs &) {
  SetStatus(tr("Write"));
  tcps_->Read(); // show what the device now holds
}

void TMainForm::TcpsCommand(const TSdkSimpleEventArgs &) {
  SetStatus(tr("Done"));
  wait_->Hide();
  // Ends the save session that began in StartReader.
  tcps_->Close();
}

void TMainForm::TcpsError(const TSdkErrorEventArgs &e) {
  QString status;
  // Kinds 0 to 4 have their own text; any other value, negative ones included, is reported as a
  // command error.
  switch (e.Kind) {
  case 0:
    status = tr("Open error");
    break;
  case 1:
    status = tr("Close error");
    break;
  case 2:
    status = tr("Connect error (") + QString::fromStdString(e.Text) + QLatin1Char(')');
    break;
  case 3:
    status = tr("Read error");
    break;
  case 4:
    status = tr("Write error");
    break;
  default:
    status = tr("Command error");
    break;
  }
  SetStatus(status);
  wait_->Hide();
  // Only a connect error gets the long explanation in the box; the others show the status text.
  const bool connectError = e.Kind == 2;
  // The status is captured by value because the box runs later, after this handler has returned.
  QMetaObject::invokeMethod(
      this, [this, connectError, status] { ShowErrorBox(connectError, status); },
      Qt::QueuedConnection);
  if (e.Kind != 1) // a failed close is not tried again from its own report
    tcps_->Close();
}

void TMainForm::ShowErrorBox(bool connectError, const QString &status) {
  const QString text =
      connectError
          ? tr("Connect error. Device is not available or it is busy!\n\nWarning: Device is able "
               "to accept only one connection simultaneously!\n\nPlease, check if other "
               "connection is still established or reset device\nto close previous inactive "
               "connection. Then you can try it again.")
          : status + QLatin1Char('!');
  // The modal box runs from the queued call, outside any reader event.
  QMessageBox::critical(this, tr("Error"), text);
}

void TMainForm::ShowTooOldBox() {
  QMessageBox::critical(this, tr("Error"),
                        tr("Device is not supported. Krelbox2 FW 3.1.1 and higher is "
                           "required!\n\nPlease, check your device and try it again."));
}

void TMainForm::SetStatus(const QString &text) {
  status_->setText(text);
}

void TMainForm::Warn(const QString &text) {
  QMessageBox::warning(this, tr("Warning"), text);
}

} // namespace config
