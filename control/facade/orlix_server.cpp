/*
 * Ties a TChannelManager to a control server. The constructor routes the manager's log lines and
 * channel events to the server's broadcasts and notifications, and most other methods pass through
 * to one of the two. Start loads the ini file once and checks the password. The destructor stops
 * the activator and, when loaded, stores and removes the channels, then drops the manager before
 * the server.
 */
#include "control/facade/orlix_server.h"

#include "engine/base/password_store.h"

#include "control/server/control_server.h"
#include "engine/manager/channel_manager.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace {

// One pass over the engine messages already posted (activator confirmations,
// channel log lines). Client sockets are left alone: no request may start
// new work while the engine shuts down.
void HandlePendingMessages() {
  QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
}

} // namespace

TOrlixServer::TOrlixServer(uint8_t kind)
    : kind_(kind), manager_(std::make_unique<TChannelManager>()) {
  manager_->SetOnLog([this](const QString &text) { HandleLog(text); });
  manager_->OnChannelAdded = [this](int index, const TChannelRecord &record) {
    HandleChannelAdded(index, record);
  };
  manager_->OnChannelRemoved = [this](int index, int count) { HandleChannelRemoved(index, count); };
  manager_->OnChannelChanged = [this](int index, const TChannelRecord &record) {
    HandleChannelChanged(index, record);
  };
  manager_->OnChannelStatus = [this](int index, const TChannelStatus &status) {
    HandleChannelStatus(index, status);
  };
  // The server installs the manager's channel list feed itself.
  server_ = std::make_unique<control::TControlServer>(kind, *manager_);
}

// Each shut-down step is followed by one event pass, so the messages it posted are handled while
// the manager still exists.
TOrlixServer::~TOrlixServer() {
  if (manager_->ActivatorRunning()) {
    manager_->StopActivator();
    HandlePendingMessages();
  }
  // Only a loaded engine stores, so a facade destroyed without Start leaves the ini file as it
  // was.
  if (manager_->GetLoaded()) {
    StoreConfiguration();
    manager_->RemoveAllChannels();
    HandlePendingMessages();
  }
  // The manager goes while the server still exists, so anything the manager reports on its way out
  // can still reach the server.
  manager_.reset();
  server_.reset();
}

QString TOrlixServer::GetIniFileName() const {
  return manager_->GetIniFileName();
}

void TOrlixServer::SetIniFileName(const QString &fileName) {
  manager_->SetIniFileName(fileName);
}

void TOrlixServer::UseDefaultIniFile() {
  manager_->SetIniFileName(TChannelManager::GetDefaultIniFileName());
}

QString TOrlixServer::GetLogFileName() const {
  return manager_->GetLogFileName();
}

void TOrlixServer::SetLogFileName(const QString &fileName) {
  manager_->SetLogFileName(fileName);
}

void TOrlixServer::SetListenAddress(const QHostAddress &address) {
  server_->SetListenAddress(address);
}

int TOrlixServer::LingeringCollectors() {
  return TChannelManager::Lingering();
}

bool TOrlixServer::ListenRandom() {
  return server_->ListenRandom();
}

bool TOrlixServer::ListenFromIni() {
  return server_->ListenFromIni();
}

int TOrlixServer::GetControlPort() const {
  return server_->GetPort();
}

// Returns at once when loaded, so repeated calls neither reload the file nor repeat the warning.
void TOrlixServer::Start() {
  if (manager_->GetLoaded())
    return;
  manager_->LoadFromIni();
  // Says at once when the password is the default one or cannot be used.
  TPasswordKey key{};
  server_->ReadPasswordKey(key);
  // The warning goes through the manager's log, so it reaches the log file and any connected
  // client.
  if (IsDefaultPassword(key))
    manager_->Log(DefaultPasswordWarning);
}

bool TOrlixServer::StoreConfiguration() {
  return manager_->StoreToIni();
}

QString TOrlixServer::GetPasswordText() const {
  return server_->GetPasswordText();
}

void TOrlixServer::HandleLog(const QString &text) {
  // The manager's constructor may log before the server exists.
  if (server_)
    server_->BroadcastLog(text);
  // OnLog gets a line before the server exists or while no client is connected; otherwise only the
  // clients get it.
  if (OnLog && (!server_ || !server_->HasClients()))
    OnLog(text);
}

void TOrlixServer::HandleChannelAdded(int index, const TChannelRecord &record) {
  server_->NotifyChannelAdded(index, record);
}

void TOrlixServer::HandleChannelRemoved(int index, int count) {
  server_->NotifyChannelRemoved(index, count);
}

void TOrlixServer::HandleChannelChanged(int index, const TChannelRecord &record) {
  server_->NotifyChannelChanged(index, record);
}

void TOrlixServer::HandleChannelStatus(int index, const TChannelStatus &status) {
  server_->NotifyChannelStatus(index, status);
}
