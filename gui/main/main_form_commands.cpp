// The channel commands of the main window.
#include "control/client/orlix_client.h"
#include "gui/dialogs/about_form.h"
#include "gui/dialogs/passwd_form.h"
#include "gui/dialogs/settings_form.h"
#include "gui/main/main_form.h"
#include "gui/main/program_files.h"
#include "gui/properties/properties_form.h"
#include "ui_main_form.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>

namespace gui {

// Counts up from one past the channel count, in a single pass in list order, and moves on each
// time a channel is named "<Unknown n>" for the current n. With two channels, one named
// "<Unknown3>", n starts at 3, matches, and the result is 4.
int TMainForm::NextDefaultNumber() const {
  int n = channels_.Count() + 1;
  for (int i = 0; i < channels_.Count(); ++i)
    if (channels_.Object(i)->Name == QStringLiteral("<Unknown%1>").arg(n))
      ++n;
  return n;
}

// The wizard gets a copy of every channel, so it works on a snapshot and not on the live list.
// Each request it returns is sent as an AddChannel, the settings are saved, and the new channels
// are activated together.
void TMainForm::RunWizard() {
  if (!wizard_ || !CurrentEnabling().Wizard)
    return;
  std::vector<TChannelObject> channels;
  for (int i = 0; i < channels_.Count(); ++i)
    channels.push_back(*channels_.Object(i));
  const int countBefore = channels_.Count();
  const auto requests = wizard_(this, defaultDestDir_, defaultSrcDir_, channels);
  if (!requests || requests->empty())
    return;
  control::TChannelIndexList expected;
  for (const control::TAddChannelRequest &request : *requests) {
    client_->AddChannel(request);
    // New channels are expected to be appended after the existing ones. With 3 channels and two
    // requests, the indices are 3 and 4.
    expected.push_back(countBefore + static_cast<int>(expected.size()));
    // Lets pending events run between requests, so replies and repaints are handled while several
    // channels are being added.
    QApplication::processEvents();
  }
  // The settings are saved before activation, so the added channels are stored even if activating
  // them does not succeed.
  client_->SaveSettings();
  client_->ActivateChannels(expected);
}

void TMainForm::AddChannel() {
  if (!CurrentEnabling().Add)
    return;
  // QPointer becomes null if the dialog is destroyed while exec() runs. That is why the result is
  // only used while the pointer is still valid. Deleting the raw pointer afterwards does nothing
  // when it is already null.
  QPointer<TPropertiesForm> dialog =
      new TPropertiesForm(this, NextDefaultNumber(), TPropertiesMode::Add);
  if (dialog->exec() == QDialog::Accepted && dialog)
    client_->AddChannel(dialog->BuildAddRequest());
  delete dialog.data();
}

void TMainForm::RemoveChannel() {
  const int line = CurrentLine();
  if (!CurrentEnabling().Remove || line < 0)
    return;
  // No is the default button, so pressing Enter does not remove the channel.
  if (QMessageBox::question(
          this, QStringLiteral("Confirm"), QStringLiteral("Are you sure to remove this channel?"),
          QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes)
    client_->RemoveChannel(line);
}

// Sends the selected row indices through the given TOrlixClient member. An empty selection sends
// nothing, and the returned int is dropped.
void TMainForm::SendIndexList(
    int (control::TOrlixClient::*request)(const control::TChannelIndexList &)) {
  const control::TChannelIndexList lines = SelectedLines();
  if (!lines.empty())
    (client_.get()->*request)(lines);
}

void TMainForm::ActivateChannels() {
  if (CurrentEnabling().Activate)
    SendIndexList(&control::TOrlixClient::ActivateChannels);
}

void TMainForm::DeactivateChannels() {
  if (CurrentEnabling().Deactivate)
    SendIndexList(&control::TOrlixClient::DeactivateChannels);
}

void TMainForm::DownloadNow() {
  if (CurrentEnabling().DownloadNow)
    SendIndexList(&control::TOrlixClient::DownloadNow);
}

void TMainForm::DisconnectChannels() {
  if (CurrentEnabling().Disconnect)
    SendIndexList(&control::TOrlixClient::DisconnectChannels);
}

void TMainForm::SelectAll() {
  if (CurrentEnabling().SelectAll)
    ui_->ChannelListBox->selectAll();
}

void TMainForm::ShowDataFile() {
  const int line = CurrentLine();
  if (line >= 0 && CurrentEnabling().ShowDataFile)
    client_->GetDataFilePath(line);
}

// The file is opened only to check that it can be read and to get its size. A path that cannot be
// opened is ignored without any message.
void TMainForm::HandleDataFilePath(int, const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return;
  const qint64 size = file.size();
  file.close();
  if (size > kMaxDataFileToShow) {
    // The message box is queued so that it appears after this reply handler has returned, not
    // inside it.
    QMetaObject::invokeMethod(
        this,
        [this] {
          QMessageBox::information(
              this, QStringLiteral("Information"),
              QStringLiteral("Data file is too long to be opened by the text viewer!"));
        },
        Qt::QueuedConnection);
    return;
  }
  FileOpener()(path);
}

void TMainForm::Properties() {
  if (!CurrentEnabling().Properties)
    return;
  // With two or more rows selected, the shared-properties dialog is queued. A single line instead
  // asks the client for its channel, and the reply arrives in HandleChannelReply.
  if (SelectedLines().size() >= 2) {
    QMetaObject::invokeMethod(this, &TMainForm::ShowSeveralProperties, Qt::QueuedConnection);
    return;
  }
  const int line = CurrentLine();
  if (line >= 0)
    client_->GetChannel(line);
}

void TMainForm::HandleChannelReply(int index, const TChannelRecord &record) {
  // The dialog opens after this event has returned.
  QMetaObject::invokeMethod(
      this, [this, index, record] { ShowPropertiesDialog(index, record); }, Qt::QueuedConnection);
}

void TMainForm::ShowPropertiesDialog(int index, const TChannelRecord &record) {
  const uint8_t access = client_->AccessState();
  // Only access state 4 may edit. Any other state opens the dialog read-only, and its Accept sends
  // nothing.
  const TPropertiesMode mode = access != 4     ? TPropertiesMode::View
                               : record.Active ? TPropertiesMode::EditActive
                                               : TPropertiesMode::EditInactive;
  QPointer<TPropertiesForm> dialog = new TPropertiesForm(this, channels_.Count() + 1, mode);
  dialog->Fill(record);
  if (dialog->exec() == QDialog::Accepted && dialog && mode != TPropertiesMode::View)
    client_->SetChannel(index, dialog->BuildRecord());
  delete dialog.data();
}

// The selection is read when this queued call runs, not when Properties queued it.
void TMainForm::ShowSeveralProperties() {
  const control::TChannelIndexList lines = SelectedLines();
  QPointer<TPropertiesForm> dialog =
      new TPropertiesForm(this, channels_.Count() + 1, TPropertiesMode::Several);
  if (dialog->exec() == QDialog::Accepted && dialog)
    client_->SetChannels(lines, dialog->BuildPartialRecord());
  delete dialog.data();
}

void TMainForm::SaveSettings() {
  // Saving is only asked for at access state 4. In other states this does nothing.
  if (client_->AccessState() == 4)
    client_->SaveSettings();
}

void TMainForm::Login() {
  QPointer<TPasswdForm> dialog = new TPasswdForm(this);
  if (dialog->exec() == QDialog::Accepted && dialog)
    client_->Authorize(dialog->Password());
  delete dialog.data();
}

void TMainForm::About() {
  (new TAboutForm(this))->open();
}

void TMainForm::Settings() {
  // Programs other than the operator client have no connection settings, so this command only
  // reconnects them.
  if (config_.Kind != TProgramKind::Client) {
    client_->Reconnect();
    return;
  }
  if (settingsForm_->exec() != QDialog::Accepted)
    return;
  ApplyConnectionSettings();
}

void TMainForm::ApplyConnectionSettings() {
  client_->Disconnect();
  TClientEndpoint endpoint;
  const QString portText = settingsForm_->IsRemote() ? settingsForm_->RemotePortEdit()->text()
                                                     : settingsForm_->LocalPortEdit()->text();
  bool ok = false;
  // The text is trimmed first, so " 2001 " gives 2001, while "20x1" fails toInt and is rejected.
  endpoint.Port = portText.trimmed().toInt(&ok);
  if (!ok || endpoint.Port < 1 || endpoint.Port > 65535) {
    // The client stays disconnected; nothing is stored.
    QMessageBox::critical(this, QStringLiteral("Error"),
                          QStringLiteral("'%1' is not a valid port number.").arg(portText));
    return;
  }
  endpoint.Address = settingsForm_->IsRemote()
                         ? settingsForm_->RemoteAddressEdit()->text().trimmed()
                         : QStringLiteral("127.0.0.1");
  // The new endpoint is used for this session whatever the answer below. Yes only adds writing it
  // to the INI file.
  client_->SetPort(endpoint.Port);
  client_->SetAddress(endpoint.Address);
  const auto answer = QMessageBox::question(
      this, QApplication::applicationDisplayName(),
      QStringLiteral("Do you want to use this after restart application?\nThe new settings will "
                     "store to the INI file."),
      QMessageBox::Yes | QMessageBox::No);
  if (answer == QMessageBox::Yes) {
    MakeConfigDir(config_.ConfigDir);
    WriteClientIni(clientIni_, endpoint);
    AppendLog(QStringLiteral("INI file was created... ") + clientIni_);
  }
  // The client reconnects with the new endpoint whether or not the INI file was written.
  client_->Connect();
}

} // namespace gui
