#pragma once
// TWizardForm: the install wizard. Four steps after a welcome page: choose
// devices (found by the UDP search or added by address), read how each is
// set up (every device at the same time, each through its own reader),
// authorization data and folders, then a summary. After "&Finish" the caller
// asks GetCount/BuildRequest for the add requests of the usable devices.
//
// Progress and boxes that belong to device events are posted to the form and
// shown after the event has returned, so a modal wait box never runs inside
// a device object's handler.
//
// The form owns its device objects and their readers; destroying it (or a
// new search) frees them, closing every reader without further events. GUI
// thread only.
#include "control/protocol/control_records.h"
#include "gui/wizard/wizard_lists.h"

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace qvxapi {
class TTcps;
class TUdps;
} // namespace qvxapi

namespace gui {

namespace Ui {
class WizardForm;
}

class TListBoxH;

struct TWizardSettings {
  // Where the configuration reader and the web request go on each device.
  int ConfigPort = 99;
  int WebPort = 80;
  // A KB4 that keeps its connection open is judged by what it sent so far.
  int HttpTimeoutMs = 10000;
  // The configurator; empty: "KB2_Config" beside the running program.
  QString ConfiguratorPath;
  // Starts a program without waiting for it; false when it could not be
  // started. Empty: QProcess::startDetached for an executable file.
  std::function<bool(const QString &program, const QStringList &arguments)> Launcher;
};

// Pages in order.
enum TWizardPage { wpWelcome, wpDevices, wpInformation, wpAuthorization, wpSummary };

class TWizardForm : public QDialog {
  Q_OBJECT
public:
  // usedMacs: MAC texts of the channels that exist already.
  TWizardForm(QWidget *owner, const QString &destDir, const QString &srcDir,
              const QStringList &usedMacs, TWizardSettings settings = {});
  ~TWizardForm() override;

  int GetCount() const;
  bool BuildRequest(control::TAddChannelRequest &request, int index) const;

  int Page() const;
  // Searching, or reading a device (listed or being added by address).
  bool Busy() const;
  TFoundListModel &FoundList() { return found_; }
  TStatusListModel &InfoList() { return info_; }
  TStatusListModel &AuthList() { return auth_; }

  // Also ends a wait box the form opened.
  void done(int result) override;

  // Messages the form posts to itself.
  enum TMessage {
    wmSearching = 1025,
    wmReadingDevices = 1026,
    wmReadingDevice = 1027,
    wmReadFailed = 1028,
    wmAlreadyListed = 1029,
    wmOldFirmware = 1030,
    wmConnecting = 1031,
    wmConnectError = 1032,
    wmCannotRead = 1033,
  };
  static QString MessageText(int message);

private:
  void ShowPage(TWizardPage page);
  void Post(int message);
  void HandleMessage(int message);

  // Step 2.
  void Search();
  void SearchStarted();
  void SearchDone();
  void SearchFailed();
  void AddDevice();
  void AddressRead();
  void AddressFailed(uint8_t action);
  void AddListed(TDevicePtr device);
  void UpdateDevicesNext();
  void DevicesNext();

  // Step 3.
  void UpdateInformation();
  void StartKb2(TDeviceObject *device);
  void StartKb4(TDeviceObject *device);
  void Kb4Received(TDeviceObject *device);
  void Kb4Ended(TDeviceObject *device, bool error);
  void HttpTimeout();
  void CompletionCheck();
  bool Reading() const;
  void InformationActivated(const QModelIndex &index);
  void LaunchConfigurator(const TDeviceObject &device);
  void InformationNext();

  // Step 4.
  void AuthActivated(const QModelIndex &index);
  void BrowseFolder(bool destination);
  void AuthNext();
  QString SummaryText() const;

  std::unique_ptr<Ui::WizardForm> ui_;
  const QString destDir_, srcDir_;
  const QStringList usedMacs_;
  TWizardSettings settings_;
  QString caption_;
  TFoundListModel found_;
  TStatusListModel info_;
  TStatusListModel auth_;
  std::unique_ptr<TListBoxH> header_;
  QTimer *httpTimer_;
  bool searching_ = false;
  std::unique_ptr<qvxapi::TUdps> udps_;
  std::unique_ptr<qvxapi::TTcps> addressReader_;
};

// Runs the wizard modally over `parent`; the add requests of the usable
// devices after "&Finish", nothing after a cancel.
std::optional<std::vector<control::TAddChannelRequest>>
RunInstallWizard(QWidget *parent, const QString &destDir, const QString &srcDir,
                 const QStringList &usedMacs, const TWizardSettings &settings = {});

} // namespace gui
