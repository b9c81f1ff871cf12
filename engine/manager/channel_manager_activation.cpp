// The engine side of the activation thread: each of its steps runs here, on
// the engine thread.
#include "engine/manager/channel_manager.h"

#include "engine/base/engine_codes.h"
#include "engine/base/engine_messages.h"

#include <QTimer>

using TOutcome = TActivateChannels::TOutcome;

void TChannelManager::StartActivator(std::unique_ptr<TActivateChannels> activator) {
  activator->SetRetryPause(retryPause_);
  activator_ = std::move(activator);
  activator_->Start();
}

bool TChannelManager::SubmitActivationList(const std::vector<int> &indices, bool deactivate) {
  if (activator_)
    return false;
  auto activator = std::make_unique<TActivateChannels>(static_cast<THost &>(*this), window_.get(),
                                                       deactivate, false);
  for (int index : indices)
    activator->AddIndex(index);
  StartActivator(std::move(activator));
  return true;
}

void TChannelManager::StopActivator() {
  if (!activator_)
    return;
  activator_->Terminate();
  activator_->Wait();
  activator_.reset();
  pendingListen_.reset();
  listenTimer_->stop();
}

void TChannelManager::ConfirmActivation(TChannel &channel, bool retryPass) {
  // Posted rather than logged at once, so that it lands right before the
  // channel's own "Channel is activated" line.
  if (retryPass)
    PostChannelLog(window_.get(), QStringLiteral("*** Reactivate channels ***"));
  channel.Activated();
}

void TChannelManager::ActivationStep(TChannelKey key, bool retryPass,
                                     TActivateChannels::TReply reply) {
  TChannel *channel = ChannelOfKey(key);
  if (channel == nullptr) {
    reply(TOutcome::Gone);
    return;
  }
  if (!channel->Activate()) {
    reply(channel->GetActive() ? TOutcome::Active : TOutcome::Inactive);
    return;
  }
  if (channel->GetServer()) {
    // Listening is opened by the link's worker thread: the outcome arrives
    // as a change notification of the channel (CheckPendingListen).
    pendingListen_ = TPendingListen{key, retryPass, std::move(reply)};
    listenTimer_->start();
    return;
  }
  ConfirmActivation(*channel, retryPass);
  reply(TOutcome::Active);
}

void TChannelManager::CheckPendingListen(bool timedOut) {
  if (!pendingListen_)
    return;
  TChannel *channel = ChannelOfKey(pendingListen_->Key);
  const uint8_t state = channel != nullptr ? channel->GetState() : uint8_t(csIdle);
  if (channel != nullptr && channel->GetActive() && state == csServerOpened && !timedOut)
    return; // not decided yet

  TPendingListen pending = std::move(*pendingListen_);
  pendingListen_.reset();
  listenTimer_->stop();
  if (channel == nullptr) {
    pending.Reply(TOutcome::Gone);
    return;
  }
  if (!channel->GetActive()) {
    pending.Reply(TOutcome::Inactive);
    return;
  }
  if (state == csIdle) {
    // Listening failed (the connection has logged why). The channel must
    // not stay active without a socket, or no retry would ever reach it.
    channel->Deactivate();
    pending.Reply(channel->GetActive() ? TOutcome::Active : TOutcome::Inactive);
    return;
  }
  ConfirmActivation(*channel, pending.RetryPass);
  pending.Reply(TOutcome::Active);
}

void TChannelManager::DropPendingListen(TChannelKey key) {
  if (!pendingListen_ || pendingListen_->Key != key)
    return;
  TPendingListen pending = std::move(*pendingListen_);
  pendingListen_.reset();
  listenTimer_->stop();
  pending.Reply(TOutcome::Gone);
}

void TChannelManager::DeactivationStep(TChannelKey key) {
  if (TChannel *channel = ChannelOfKey(key))
    channel->Deactivate();
}

std::vector<TChannelKey> TChannelManager::InactiveChannels() const {
  std::vector<TChannelKey> keys;
  for (const TEntry &entry : channels_)
    if (!entry.Channel().GetActive())
      keys.push_back(entry.Key);
  return keys;
}
