#include "config/pbx/pbx_tab.h"

#include "config/common/buddy_names.h"
#include "config/pbx/call_records.h"
#include "ui_pbx_tab.h"

#include <QComboBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QRandomGenerator>
#include <QSerialPortInfo>

namespace config {

namespace {

constexpr int kListLimit = 200; // more lines than this lose the oldest kListDrop
constexpr int kListDrop = 50;

// Defaults of a setting that is chosen nowhere: 9600, 8, None, 1, None.
constexpr TSerialChoice kDefaults{5, 1, 0, 0, 0};

QString LineSettingText(QComboBox *box) {
  return box->currentIndex() < 0 ? QString() : box->currentText();
}

} // namespace

TPbxTab::TPbxTab(QWidget *parent) : QWidget(parent), ui_(std::make_unique<Ui::TPbxTab>()) {
  ui_->setupUi(this);
  for (QComboBox *box : {ui_->SpeedTComboBox, ui_->DatabitsTComboBox, ui_->ParityTComboBox,
                         ui_->StopbitsTComboBox, ui_->HandshakeTComboBox})
    box->setCurrentIndex(-1);
  // Serial devices of this machine; the field stays editable so that any
  // path (a pseudo-terminal, a device not listed) can be typed.
  for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
    ui_->PortComboBox->addItem(info.systemLocation());
  ui_->PortComboBox->setCurrentIndex(ui_->PortComboBox->count() > 0 ? 0 : -1);

  portPanel_ = new QLabel(tr("Serial Port: Closed"), ui_->StatusBar1);
  countPanel_ = new QLabel(tr("Sent: 0 bytes"), ui_->StatusBar1);
  portPanel_->setObjectName(QStringLiteral("PortPanel"));
  countPanel_->setObjectName(QStringLiteral("CountPanel"));
  portPanel_->setAccessibleName(tr("Serial port state"));
  countPanel_->setAccessibleName(tr("Bytes sent"));
  portPanel_->setMinimumWidth(
      portPanel_->fontMetrics().horizontalAdvance(QStringLiteral("Serial Port: Open failed")) + 24);
  ui_->StatusBar1->addWidget(portPanel_);
  ui_->StatusBar1->addWidget(countPanel_, 1);
  ui_->StatusBar1->setAccessibleName(tr("PBX emulation status"));
  NameBuddies(this);
  // The records are fixed-column text: their columns line up only in a
  // fixed-pitch font.
  ui_->ListBox->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  ui_->FreqRadioGroup->setAccessibleName(tr("Frequency"));
  ShowRunning(false);

  records_ = LoadCallRecords();
  timer_.setSingleShot(false);
  ChooseInterval();

  connect(&timer_, &QTimer::timeout, this, &TPbxTab::Tick);
  connect(ui_->StartStopBitBtn, &QPushButton::clicked, this, [this] {
    if (Running())
      Stop();
    else
      Start();
  });
  connect(ui_->LoadButton, &QPushButton::clicked, this, &TPbxTab::LoadRequested);
  for (QRadioButton *radio : {ui_->RandomRadio, ui_->OneSecondRadio, ui_->TenSecondsRadio})
    connect(radio, &QRadioButton::toggled, this, [this](bool on) {
      if (on)
        ChooseInterval();
    });
}

TPbxTab::~TPbxTab() = default;

void TPbxTab::EnterTab(const TSerialChoice &choice) {
  const auto fill = [](QComboBox *box, int chosen, int fallback) {
    if (box->currentIndex() < 0)
      box->setCurrentIndex(chosen >= 0 && chosen < box->count() ? chosen : fallback);
  };
  fill(ui_->SpeedTComboBox, choice.Speed, kDefaults.Speed);
  fill(ui_->DatabitsTComboBox, choice.Databits, kDefaults.Databits);
  fill(ui_->ParityTComboBox, choice.Parity, kDefaults.Parity);
  fill(ui_->StopbitsTComboBox, choice.Stopbits, kDefaults.Stopbits);
  fill(ui_->HandshakeTComboBox, choice.Handshake, kDefaults.Handshake);
}

void TPbxTab::LoadFrom(const TSerialChoice &choice) {
  const auto load = [](QComboBox *box, int chosen) {
    if (chosen >= 0 && chosen < box->count())
      box->setCurrentIndex(chosen);
  };
  load(ui_->SpeedTComboBox, choice.Speed);
  load(ui_->DatabitsTComboBox, choice.Databits);
  load(ui_->ParityTComboBox, choice.Parity);
  load(ui_->StopbitsTComboBox, choice.Stopbits);
  load(ui_->HandshakeTComboBox, choice.Handshake);
}

void TPbxTab::SetIntervalDivider(int divider) {
  divider_ = divider < 1 ? 1 : divider;
  ApplyInterval();
}

void TPbxTab::SetRecords(const QStringList &records) {
  records_ = records;
  next_ = 0;
}

qintptr TPbxTab::PortHandle() const {
  return port_ && port_->isOpen() ? port_->handle() : -1;
}

void TPbxTab::ApplyLineSettings(QSerialPort &port) const {
  // 9600 baud, no parity, 8 data bits, 1 stop bit, no flow control, then
  // what the tab shows.
  bool ok = false;
  const int speed = LineSettingText(ui_->SpeedTComboBox).toInt(&ok);
  port.setBaudRate(ok && speed > 0 ? speed : 9600);
  static const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                 QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                 QSerialPort::SpaceParity};
  const int parity = ui_->ParityTComboBox->currentIndex();
  port.setParity(parity >= 0 && parity < 5 ? parities[parity] : QSerialPort::NoParity);
  port.setDataBits(LineSettingText(ui_->DatabitsTComboBox) == QLatin1String("7")
                       ? QSerialPort::Data7
                       : QSerialPort::Data8);
  port.setStopBits(LineSettingText(ui_->StopbitsTComboBox) == QLatin1String("2")
                       ? QSerialPort::TwoStop
                       : QSerialPort::OneStop);
  const QString handshake = LineSettingText(ui_->HandshakeTComboBox);
  port.setFlowControl(handshake == QLatin1String("RTS/CTS")    ? QSerialPort::HardwareControl
                      : handshake == QLatin1String("Xon/Xoff") ? QSerialPort::SoftwareControl
                                                               : QSerialPort::NoFlowControl);
}

void TPbxTab::Start() {
  auto port = std::make_unique<QSerialPort>();
  port->setPortName(ui_->PortComboBox->currentText().trimmed());
  ApplyLineSettings(*port);
  sent_ = 0;
  ShowCount();
  // QSerialPort takes the port for itself (lock file and exclusive mode),
  // applies the settings above and fails on a device that does not exist.
  if (!port->open(QIODevice::WriteOnly)) {
    portPanel_->setText(tr("Serial Port: Open failed"));
    return;
  }
  // Modem lines off; a pseudo-terminal has none, which is no failure here.
  port->setDataTerminalReady(false);
  if (port->flowControl() != QSerialPort::HardwareControl)
    port->setRequestToSend(false);
  port->clear(QSerialPort::AllDirections);
  port_ = std::move(port);
  ShowRunning(true);
  portPanel_->setText(tr("Serial Port: Opened"));
  ApplyInterval();
  timer_.start();
}

void TPbxTab::Stop() {
  timer_.stop();
  // What the system has not taken yet would be lost with the port (bounded
  // wait: a line is about half a second at 300 baud).
  if (port_ && port_->bytesToWrite() > 0)
    port_->waitForBytesWritten(1000);
  port_.reset();
  ShowRunning(false);
  portPanel_->setText(tr("Serial Port: Closed"));
}

void TPbxTab::Tick() {
  if (records_.isEmpty())
    return;
  if (next_ >= records_.size())
    next_ = 0;
  // The date separator is "/" whatever the locale says.
  const QString line =
      QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yy   hh:mm:ss   ")) +
      records_.at(next_++);
  if (port_ && port_->isOpen()) {
    const qint64 written = port_->write(line.toLatin1() + "\r\n");
    if (written > 0)
      sent_ += written;
    port_->flush(); // hand the line to the system now, not at the next loop pass
    ShowCount();
    if (ui_->ListBox->count() > kListLimit)
      ui_->ListBox->model()->removeRows(0, kListDrop);
    ui_->ListBox->addItem(line);
    ui_->ListBox->setCurrentRow(ui_->ListBox->count() - 1);
  }
  ChooseInterval();
}

void TPbxTab::ChooseInterval() {
  if (ui_->OneSecondRadio->isChecked()) {
    interval_ = 1000;
  } else if (ui_->TenSecondsRadio->isChecked()) {
    interval_ = 10000;
  } else {
    interval_ = int(QRandomGenerator::global()->generate() % 10000);
    if (interval_ == 0)
      interval_ = 10;
  }
  ApplyInterval();
}

void TPbxTab::ApplyInterval() {
  const int ms = interval_ / divider_;
  timer_.setInterval(ms < 1 ? 1 : ms);
}

void TPbxTab::ShowRunning(bool running) {
  ui_->StartStopBitBtn->setText(running ? tr("Sto&p PBX Emulation") : tr("&Start PBX Emulation"));
  ui_->StartStopBitBtn->setIcon(
      QIcon(running ? QStringLiteral(":/pbx/clock1.svg") : QStringLiteral(":/pbx/clock.svg")));
}

void TPbxTab::ShowCount() {
  countPanel_->setText(tr("Sent: %1 bytes").arg(sent_));
}

} // namespace config
