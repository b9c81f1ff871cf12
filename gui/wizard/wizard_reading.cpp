// Reading every chosen device at the same time: KB2 devices through their
// configuration readers, KB4 devices through a plain TCP request for their
// status document. Each device ends in its status text, never in a hang:
// readers have their own time-outs and HttpTimer ends the web requests.
#include "devlib/udps/udps_xml.h"
#include "devobj/nvt/io_nvt.h"
#include "devobj/tcps/tcps.h"
#include "gui/dialogs/wait_form.h"
#include "gui/properties/properties_form.h"
#include "gui/wizard/wizard_form.h"
#include "ui_wizard_form.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

namespace gui {

using namespace qvxapi;

// Starts a new reading pass over every device in the information list. The Next button stays off
// until CompletionCheck finds every device done and at least one supported.
void TWizardForm::UpdateInformation() {
  ui_->TcpsNextButton->setEnabled(false);
  // Everything of an earlier pass goes first: fresh readers, nothing done.
  for (const TDevicePtr &d : info_.Devices()) {
    d->Reader.reset();
    d->WebReader.reset();
    d->Done = false;
  }
  // Done is cleared on all devices before any reader starts, so a device that ends at once cannot
  // make CompletionCheck take the others' results from the earlier pass as final.
  for (const TDevicePtr &d : info_.Devices()) {
    if (d->IsKb4)
      StartKb4(d.get());
    else
      StartKb2(d.get());
  }
  // Passing nullptr redraws every line.
  info_.Refresh();
}

// True while any listed device is not Done; an empty list counts as not reading.
bool TWizardForm::Reading() const {
  for (const TDevicePtr &d : info_.Devices())
    if (!d->Done)
      return true;
  return false;
}

// KB2 sequence: Open; OnStart resets the device's flags; OnOpen starts Read; OnRead judges the
// configuration and closes; OnClose marks the device done. Errors reach done either through
// OnClose or directly.
void TWizardForm::StartKb2(TDeviceObject *d) {
  d->Reader = std::make_unique<TTcps>(this);
  TTcps *reader = d->Reader.get();
  reader->Host = d->Ip.toStdString();
  reader->ConfigPort = d->ConfigPort;
  reader->SetOnOpen(
      MakeHandler<TSdkSimpleEventArgs>([reader](const TSdkSimpleEventArgs &) { reader->Read(); }));
  reader->SetOnStart(MakeHandler<TSdkSimpleEventArgs>([this, d](const TSdkSimpleEventArgs &) {
    Post(wmReadingDevices);
    d->StatusText = QStringLiteral("Connecting...");
    // The chained assignment clears all five flags to false.
    d->ConnectError = d->Supported = d->ConfigRead = d->Done = d->OldFirmware = false;
    info_.Refresh(d);
  }));
  reader->SetOnReadConnect(MakeHandler<TSdkSimpleEventArgs>([this, d](const TSdkSimpleEventArgs &) {
    d->StatusText = QStringLiteral("Reading...");
    info_.Refresh(d);
  }));
  reader->SetOnRead(MakeHandler<TSdkSimpleEventArgs>([this, d](const TSdkSimpleEventArgs &) {
    TTcpsConfig config;
    // GetConfig returning 0 means a configuration was read; any other value marks the device
    // unreadable.
    if (d->Reader->GetConfig(config) == 0)
      EvaluateKb2(*d, config);
    else
      MarkKb2Unreadable(*d);
    info_.Refresh(d);
    d->Reader->Close();
  }));
  reader->SetOnClose(MakeHandler<TTcpsCloseEventArgs>([this, d](const TTcpsCloseEventArgs &) {
    d->Done = true;
    info_.Refresh(d);
    CompletionCheck();
  }));
  reader->SetOnError(MakeHandler<TSdkErrorEventArgs>([this, d](const TSdkErrorEventArgs &e) {
    if (e.Kind == 1)
      return; // a failed close: the module is gone all the same
    d->StatusText = Kb2ErrorText(e.Kind);
    // Kind 2 sets ConnectError, which makes activating this line post wmConnectError instead of
    // offering the configurator.
    if (e.Kind == 2)
      d->ConnectError = true;
    info_.Refresh(d);
    // A reader that never opened has nothing to close, so no OnClose will
    // mark the device done.
    if (d->Reader->Close() != 0) {
      d->Done = true;
      CompletionCheck();
    }
  }));
  reader->Open();
}

// KB4 sequence: Open connects; OnDevice sends the status request; OnReceive collects bytes into
// Reply; a disconnect evaluates what arrived; an error shows "Error". Both of these end through
// Kb4Ended.
void TWizardForm::StartKb4(TDeviceObject *d) {
  d->WebReader = std::make_unique<TIoNvt>(this);
  TIoNvt *web = d->WebReader.get();
  web->Address = d->Ip.toStdString();
  web->Port = d->WebPort;
  web->SetOnConnecting(MakeHandler<TSdkSimpleEventArgs>([this, d](const TSdkSimpleEventArgs &) {
    d->Reply.clear();
    d->Supported = d->ConfigRead = d->Done = false;
    d->StatusText = QStringLiteral("Connecting...");
    info_.Refresh(d);
    Post(wmReadingDevices);
  }));
  web->SetOnDevice(MakeHandler<TIoNvtDeviceEventArgs>([this, d](const TIoNvtDeviceEventArgs &) {
    d->WebReader->Write(QVUDPS_KB4_STATUS_REQUEST, int(sizeof QVUDPS_KB4_STATUS_REQUEST));
    d->StatusText = QStringLiteral("Connected");
    info_.Refresh(d);
    // httpTimer_ is a single timer for all KB4 devices and start restarts it, so the time-out
    // counts from the last device to connect.
    httpTimer_->start();
  }));
  web->SetOnReceive(MakeHandler<TIoNvtReceiveEventArgs>(
      [this, d](const TIoNvtReceiveEventArgs &) { Kb4Received(d); }));
  web->SetOnDisconnect(MakeHandler<TIoNvtDeviceEventArgs>(
      [this, d](const TIoNvtDeviceEventArgs &) { Kb4Ended(d, false); }));
  web->SetOnError(MakeHandler<TSdkErrorEventArgs>(
      [this, d](const TSdkErrorEventArgs &) { Kb4Ended(d, true); }));
  // A failed Open ends the device as an error unless a handler already ended it during Open.
  if (web->Open() != 0 && !d->Done)
    Kb4Ended(d, true);
}

void TWizardForm::Kb4Received(TDeviceObject *d) {
  char buffer[512];
  int n;
  // Everything is taken from the reader; what does not fit is dropped.
  while ((n = d->WebReader->Read(buffer, sizeof buffer)) > 0) {
    // Reply is capped at QVUDPS_KB4_REPLY_MAX bytes, and later reads are still drained but
    // discarded. For example, with 10 bytes of room left and a 512-byte read, only 10 bytes are
    // kept.
    const qsizetype room = qsizetype(QVUDPS_KB4_REPLY_MAX) - d->Reply.size();
    if (room > 0)
      d->Reply.append(buffer, qMin<qsizetype>(room, n));
  }
}

void TWizardForm::Kb4Ended(TDeviceObject *d, bool error) {
  // An error, a disconnect and the time-out can each reach here for the same device, so only the
  // first one counts.
  if (d->Done)
    return;
  d->Done = true;
  if (error) {
    d->StatusText = QStringLiteral("Error");
  } else {
    Kb4Received(d); // bytes that came with the end
    EvaluateKb4(*d);
  }
  info_.Refresh(d);
  // Closed later, since this may run inside the reader's own event; not at
  // all when the device or its reader has been replaced meanwhile.
  std::weak_ptr<TDeviceObject> weak;
  // The weak pointer comes from the listed shared pointer; for a device not in the list it stays
  // empty and the deferred close does nothing.
  for (const TDevicePtr &listed : info_.Devices())
    if (listed.get() == d)
      weak = listed;
  QTimer::singleShot(0, this, [weak, web = d->WebReader.get()] {
    // The reader is closed only while the device lives and still holds the same reader, so a
    // reader replaced by a later pass is never touched.
    if (const TDevicePtr device = weak.lock(); device && device->WebReader.get() == web && web)
      web->Close();
  });
  CompletionCheck();
}

// Close may itself end the device through its disconnect event, so Kb4Ended is called only when it
// did not. Either way the device is judged by what arrived so far, not as an error.
void TWizardForm::HttpTimeout() {
  for (const TDevicePtr &d : info_.Devices()) {
    if (!d->IsKb4 || d->Done || !d->WebReader)
      continue;
    d->WebReader->Close();
    if (!d->Done)
      Kb4Ended(d.get(), false);
  }
}

// Runs after each device ends. Only when none is still reading does it enable Next if any device
// is supported, stop the HTTP timer and close the wait box.
void TWizardForm::CompletionCheck() {
  if (Reading())
    return;
  bool supported = false;
  for (const TDevicePtr &d : info_.Devices())
    supported = supported || d->Supported;
  ui_->TcpsNextButton->setEnabled(supported);
  httpTimer_->stop();
  HideWait();
}

void TWizardForm::InformationActivated(const QModelIndex &index) {
  if (!index.isValid() || index.row() >= info_.Count())
    return;
  const TDevicePtr device = info_.Device(index.row());
  const TDeviceObject &d = *device;
  // KB4 lines do nothing when activated, and neither do KB2 lines whose configuration was not
  // read, except that a connect error posts its message.
  if (d.IsKb4)
    return;
  if (d.ConnectError) {
    Post(wmConnectError);
    return;
  }
  if (!d.ConfigRead)
    return;
  QMessageBox::StandardButton answer;
  // There are three outcomes: a supported device offers the configurator, old firmware only
  // informs, and any other read configuration shows its settings and offers the configurator to
  // fix them.
  if (d.Supported) {
    answer = QMessageBox::question(
        this, QStringLiteral("Confirm"),
        QStringLiteral("Do you want to launch 'KB2 Configurator' to change configuration?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  } else if (d.OldFirmware) {
    QMessageBox::information(
        this, QStringLiteral("Information"),
        QStringLiteral("Krelbox2 FW 3.1.1 and higher is required!\n\nPlease, check your device "
                       "and update device information. If you realy have an older\nversion of "
                       "the device you can try to add it manually without using Install "
                       "Wizard."));
    return;
  } else {
    answer = QMessageBox::information(
        this, QStringLiteral("Information"),
        QStringLiteral("Install Wizard requires specific device configuration. Current setting "
                       "is not supported:\n\n") +
            Kb2SettingsText(d.Config) +
            QStringLiteral("\n\nDo you want to launch 'KB2 Configurator' to fix configuration?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  }
  if (answer == QMessageBox::Yes)
    LaunchConfigurator(d);
}

void TWizardForm::LaunchConfigurator(const TDeviceObject &d) {
  const QString program =
      settings_.ConfiguratorPath.isEmpty()
          ? QCoreApplication::applicationDirPath() + QStringLiteral("/KB2_Config")
          : settings_.ConfiguratorPath;
  // The device's IP is the configurator's only argument.
  const QStringList arguments{d.Ip};
  bool started;
  if (settings_.Launcher) {
    started = settings_.Launcher(program, arguments);
  } else {
    const QFileInfo file(program);
    // Without a Launcher, the file must exist and be executable before startDetached is tried; any
    // failure shows one error box naming the program path.
    started = file.isFile() && file.isExecutable() && QProcess::startDetached(program, arguments);
  }
  if (!started)
    QMessageBox::critical(this, QStringLiteral("Error"),
                          QStringLiteral("The KB2 Configurator could not be started:\n%1")
                              .arg(QDir::toNativeSeparators(program)));
}

void TWizardForm::InformationNext() {
  // Only devices with AuthExpected go on to the authorization list.
  std::vector<TDevicePtr> expecting;
  for (const TDevicePtr &d : info_.Devices())
    if (d->AuthExpected)
      expecting.push_back(d);
  auth_.SetDevices(std::move(expecting));
  ShowPage(wpAuthorization);
}

} // namespace gui
