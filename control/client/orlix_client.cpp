/*
 * Implements each facade operation as a forward to the owned TControlClient. Settings and
 * connection calls pass through unchanged. Each request picks its control code, puts a channel
 * index (or 0) in the frame's param field, encodes any record or index list as the payload and
 * hands all three to Request. Every return value is a constant chosen here and never read from the
 * client or the engine. Only the log event is wrapped: the constructor installs a forwarder on the
 * client, while the other event setters write straight into it.
 */
#include "control/client/orlix_client.h"

#include "control/protocol/control_codes.h"

namespace control {

TOrlixClient::TOrlixClient() : client_(std::make_unique<TControlClient>()) {
  // The forwarder reads onLog_ at each call, so SetOnLog works after construction and an empty
  // handler is skipped. Capturing this is bounded by ownership, since client_ is destroyed with
  // the facade.
  client_->OnLog = [this](const QString &text) {
    if (onLog_)
      onLog_(text);
  };
}

TOrlixClient::~TOrlixClient() = default;

int TOrlixClient::GetPort() const {
  return client_->Port();
}

void TOrlixClient::SetPort(int port) {
  client_->SetPort(port);
}

QString TOrlixClient::GetAddress() const {
  return client_->Address();
}

void TOrlixClient::SetAddress(const QString &address) {
  client_->SetAddress(address);
}

void TOrlixClient::Connect() {
  client_->Connect();
}

bool TOrlixClient::Disconnect() {
  return client_->Disconnect();
}

bool TOrlixClient::Reconnect() {
  client_->Reconnect();
  return true;
}

int TOrlixClient::AddChannel(const TAddChannelRequest &request) {
  // The param stays 0; the whole new-channel request travels in the encoded image.
  client_->Request(ccAddChannel, 0, EncodeImage(request));
  return 0;
}

int TOrlixClient::RemoveChannel(int index) {
  // The index goes in param with no payload; GetChannel, RequestStatus and GetDataFilePath send
  // theirs the same way.
  client_->Request(ccRemoveChannel, index);
  return 0;
}

// Shared by the four list operations, which differ only in the control code.
int TOrlixClient::SendList(int32_t code, const TChannelIndexList &list) {
  client_->Request(code, 0, EncodeIndexList(list));
  return 0;
}

int TOrlixClient::ActivateChannels(const TChannelIndexList &list) {
  return SendList(ccActivate, list);
}

int TOrlixClient::DeactivateChannels(const TChannelIndexList &list) {
  return SendList(ccDeactivate, list);
}

int TOrlixClient::DownloadNow(const TChannelIndexList &list) {
  return SendList(ccDownloadNow, list);
}

int TOrlixClient::DisconnectChannels(const TChannelIndexList &list) {
  return SendList(ccDisconnect, list);
}

bool TOrlixClient::RequestChannelList() {
  client_->Request(ccChannelList, 0);
  return true;
}

int TOrlixClient::GetChannel(int index) {
  client_->Request(ccGetChannel, index);
  return 0;
}

bool TOrlixClient::RequestStatus(int index) {
  client_->Request(ccRequestStatus, index);
  return true;
}

int TOrlixClient::SetChannel(int index, const TChannelRecord &record) {
  client_->Request(ccSetChannel, index, EncodeImage(record));
  return 0;
}

int TOrlixClient::SetChannels(const TChannelIndexList &list, const TChannelRecord &record) {
  client_->Request(ccSetChannels, 0, EncodeSetChannels(record, list));
  return 0;
}

bool TOrlixClient::SaveSettings() {
  client_->Request(ccSaveSettings, 0);
  return true;
}

int TOrlixClient::Authorize(const QString &password) {
  client_->Authorize(password);
  return 1;
}

int TOrlixClient::CountActive() {
  client_->Request(ccCountActive, 0);
  return 0;
}

int TOrlixClient::GetDataFilePath(int index) {
  client_->Request(ccDataFilePath, index);
  return 0;
}

} // namespace control
