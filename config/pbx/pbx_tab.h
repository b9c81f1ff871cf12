#pragma once
// TPbxTab: the "PBX Emulation" tab. Imitates a telephone exchange printing
// call records: while started, it writes one sample record at a time,
// prefixed with the date and time, to a local serial port and lists what it
// sent.
//
// The owner feeds it the configuration tab's serial settings: EnterTab when
// the tab is shown (fills settings not chosen yet), LoadFrom when the user
// presses "Load from KB2 Configurator" (signal LoadRequested).
//
// Lives on the window thread; the timer and the synchronous writes run there.
// The port is closed when the tab is destroyed.
#include "config/pbx/serial_choice.h"

#include <QSerialPort>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <memory>

class QLabel;

namespace Ui {
class TPbxTab;
}

namespace config {

class TPbxTab : public QWidget {
  Q_OBJECT
public:
  explicit TPbxTab(QWidget *parent = nullptr);
  ~TPbxTab() override;

  // Settings without a selection take the chosen value, else the default
  // (9600, 8, None, 1, None).
  void EnterTab(const TSerialChoice &choice);
  // Every chosen setting overwrites what the tab shows.
  void LoadFrom(const TSerialChoice &choice);

  bool Running() const { return timer_.isActive(); }
  // The interval of the next tick in milliseconds, as the frequency asks.
  int Interval() const { return interval_; }
  // The timer runs `divider` times faster than Interval() (tests: content
  // checks without waiting real seconds). At least 1.
  void SetIntervalDivider(int divider);
  // Replaces the call records (the resource's by default) and restarts at
  // the first.
  void SetRecords(const QStringList &records);
  int RecordCount() const { return int(records_.size()); }
  // The open port's descriptor, -1 when closed (tests read its settings).
  qintptr PortHandle() const;

signals:
  void LoadRequested();

private:
  void Start();
  void Stop();
  void Tick();
  void ChooseInterval();
  void ApplyInterval();
  void ApplyLineSettings(QSerialPort &port) const;
  void ShowRunning(bool running);
  void ShowCount();

  std::unique_ptr<Ui::TPbxTab> ui_;
  QLabel *portPanel_ = nullptr;
  QLabel *countPanel_ = nullptr;
  QTimer timer_;
  std::unique_ptr<QSerialPort> port_;
  QStringList records_;
  int next_ = 0;
  qint64 sent_ = 0;
  int interval_ = 0;
  int divider_ = 1;
};

} // namespace config
