// Choosing devices: the search, the device list and devices added by address.
#include "devlib/udps/udps_config.h"
#include "devobj/tcps/tcps.h"
#include "devobj/udps/udps_object.h"
#include "gui/dialogs/wait_form.h"
#include "gui/wizard/wizard_form.h"
#include "ui_wizard_form.h"

namespace gui {

// Only starts the search; SearchStarted, SearchDone and SearchFailed arrive later through the
// handlers set on udps_ in the constructor.
void TWizardForm::Search() {
  udps_->Search();
}

// A new search empties all three lists, including pages built from an earlier choice, and Next
// stays off until a listed device is checked.
void TWizardForm::SearchStarted() {
  searching_ = true;
  Post(wmSearching);
  auth_.Clear();
  info_.Clear();
  found_.Clear();
  ui_->UdpsNextButton->setEnabled(false);
}

// Keeps only KB2 and KB4 entries that GetDevice returns without error; a KB4 gets port 80, and
// every device gets both ports from the settings.
void TWizardForm::SearchDone() {
  searching_ = false;
  for (int i = 0; i < udps_->GetCount(); ++i) {
    qvxapi::TUdpsDevice found;
    if (udps_->GetDevice(i, &found) != 0)
      continue;
    if (found.Type != int(QVUDPS_TYPE_KB2) && found.Type != int(QVUDPS_TYPE_KB4))
      continue;
    auto device = std::make_shared<TDeviceObject>();
    device->IsKb4 = found.Type == int(QVUDPS_TYPE_KB4);
    device->Name = QString::fromStdString(found.Name);
    device->Mac = QString::fromStdString(found.Mac);
    device->Ip = QString::fromStdString(found.Ip);
    device->Port = device->IsKb4 ? 80 : found.Port;
    device->WebPort = settings_.WebPort;
    device->ConfigPort = settings_.ConfigPort;
    device->Found = true;
    AddListed(std::move(device));
  }
  UpdateDevicesNext();
  HideWait();
}

void TWizardForm::SearchFailed() {
  searching_ = false;
  HideWait();
}

// A device whose MAC matches a used one, ignoring case, is still listed, only flagged as in use.
void TWizardForm::AddListed(TDevicePtr device) {
  bool inUse = false;
  for (const QString &mac : usedMacs_)
    if (mac.compare(device->Mac, Qt::CaseInsensitive) == 0)
      inUse = true;
  found_.Add(std::move(device), inUse);
}

void TWizardForm::UpdateDevicesNext() {
  ui_->UdpsNextButton->setEnabled(found_.AnyChecked());
}

// Only one address read runs at a time. The rest goes through the reader's handlers: open, then
// Read, then AddressRead or AddressFailed.
void TWizardForm::AddDevice() {
  if (addressReader_->GetState() != qvxapi::TTcpsCustom::StateClosed)
    return; // still reading the previous one
  const TRemoteAddress address = ParseRemoteAddress(ui_->RemoteEdit->text(), settings_.ConfigPort);
  addressReader_->Host = address.Host.toStdString();
  addressReader_->ConfigPort = address.Port;
  if (addressReader_->Open() == 0)
    ui_->UdpsListBox->setFocus();
}

void TWizardForm::AddressRead() {
  qvxapi::TTcpsConfig config;
  addressReader_->GetConfig(config);
  // This is the same threshold as kOldFirmwareTimer in the device rules: a configuration at or
  // below it is refused as old firmware.
  if (config.ActiveCallTimer > 19) {
    const QString mac = QString::fromStdString(config.Mac);
    if (found_.HasMac(mac)) {
      Post(wmAlreadyListed);
    } else {
      auto device = std::make_shared<TDeviceObject>();
      device->Ip = QString::fromStdString(addressReader_->Host);
      device->Port = config.Port;
      device->Mac = mac;
      device->Found = false;
      device->WebPort = settings_.WebPort;
      // The typed port is kept, so later reads of this device use the same port.
      device->ConfigPort = addressReader_->ConfigPort;
      AddListed(std::move(device));
    }
  } else {
    Post(wmOldFirmware);
  }
  addressReader_->Close();
  HideWait();
}

// Closing returns the reader to the closed state that AddDevice requires; an action other than 0,
// 2 or 3 shows no message.
void TWizardForm::AddressFailed(uint8_t action) {
  HideWait();
  addressReader_->Close();
  if (action == 0)
    Post(wmCannotRead);
  else if (action == 2)
    Post(wmConnectError);
  else if (action == 3)
    Post(wmReadFailed);
}

void TWizardForm::DevicesNext() {
  std::vector<TDevicePtr> chosen = found_.CheckedDevices();
  if (chosen.empty())
    return;
  // Cleared so the information page does not show results from an earlier pass.
  for (const TDevicePtr &d : chosen)
    d->StatusText.clear();
  info_.SetDevices(std::move(chosen));
  ShowPage(wpInformation);
  ui_->TcpsNextButton->setEnabled(false);
  UpdateInformation();
}

} // namespace gui
