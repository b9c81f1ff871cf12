#pragma once
// TMainForm: the configurator's window. Its first tab reads and writes the
// settings of one KB2 device that matter to the engine (serial line, transfer
// mode, the downloading PC's address and port, upload interval) through the
// configuration reader; it finds devices with the UDP search and the device
// list and can repair a device's network flags. The second tab is the PBX
// emulation.
//
// Everything runs on the window thread; the device objects deliver their
// events there. Boxes and the device list are shown from queued calls, never
// from inside a device object's event.
#include "config/pbx/serial_choice.h"

#include <QMainWindow>
#include <memory>

class QLabel;

namespace Ui {
class TMainForm;
}

namespace qvxapi {
class TTcps;
class TUdps;
struct TSdkSimpleEventArgs;
struct TSdkErrorEventArgs;
struct TTcpsConfig;
} // namespace qvxapi

namespace config {

class TPbxTab;
class TWaitBox;

class TMainForm : public QMainWindow {
  Q_OBJECT
public:
  // `deviceIp` (the first command-line argument) fills the device address
  // when not empty.
  explicit TMainForm(const QString &deviceIp = QString(), QWidget *parent = nullptr);
  ~TMainForm() override;

  // The reader's configuration port (the device's, 99, by default).
  void SetConfigPort(int port);
  TPbxTab *PbxTab() const { return pbx_; }
  // The serial settings chosen on the configuration tab, in the PBX tab's terms.
  TSerialChoice SerialChoice() const;

private:
  // Search and device list.
  void SearchClicked();
  void UdpsSearch(const qvxapi::TSdkSimpleEventArgs &);
  void UdpsSearchDone(const qvxapi::TSdkSimpleEventArgs &);
  void UdpsSetup(const qvxapi::TSdkSimpleEventArgs &);
  void UdpsSetupDone(const qvxapi::TSdkSimpleEventArgs &);
  void UdpsError(const qvxapi::TSdkErrorEventArgs &);
  void ShowDeviceList();

  // Reading and saving.
  bool CheckAddress();
  void ReadClicked();
  void SaveClicked();
  void StartReader(bool saving);
  qvxapi::TTcpsConfig FormConfig() const;
  void FillForm(const qvxapi::TTcpsConfig &config);
  void ClearForm();
  void ModeChanged();
  void TcpsOpen(const qvxapi::TSdkSimpleEventArgs &);
  void TcpsStart(const qvxapi::TSdkSimpleEventArgs &);
  void TcpsReadConnect(const qvxapi::TSdkSimpleEventArgs &);
  void TcpsRead(const qvxapi::TSdkSimpleEventArgs &);
  void TcpsWriteConnect(const qvxapi::TSdkSimpleEventArgs &);
  void TcpsWrite(const qvxapi::TSdkSimpleEventArgs &);
  void TcpsCommand(const qvxapi::TSdkSimpleEventArgs &);
  void TcpsError(const qvxapi::TSdkErrorEventArgs &);
  void ShowErrorBox(bool connectError, const QString &status);
  void ShowTooOldBox();

  void SetStatus(const QString &text);
  void Warn(const QString &text);

  std::unique_ptr<Ui::TMainForm> ui_;
  QLabel *status_ = nullptr;
  TPbxTab *pbx_ = nullptr;
  TWaitBox *wait_ = nullptr;
  std::unique_ptr<qvxapi::TUdps> udps_;
  std::unique_ptr<qvxapi::TTcps> tcps_;
  bool Saving = false;
  bool tooOld_ = false;
};

} // namespace config
