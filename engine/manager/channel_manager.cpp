/*
 * Implements the channel manager's list, timers and per-channel operations. Channels live in
 * TChannelCell objects held in a vector of entries, each paired with a key from a counter that
 * only grows. Indices are positions in the vector while keys stay fixed, so a lookup by key
 * survives removals. Every removal goes through DestroyAt, which erases the entry, drops the
 * pending listen for its key and hands the cell to the window to retire instead of freeing it.
 * Three Qt timers, connected with the window as context, drive the tick, the list feed and the
 * listen-outcome timeout.
 */
#include "engine/manager/channel_manager.h"

#include "engine/base/engine_messages.h"

#include <QTimer>
#include <exception>

namespace {

constexpr int TickPeriodMs = 1000;
constexpr int FeedPeriodMs = 100;
// Bound on the wait for a server-role channel's listening outcome; the
// library reports it within milliseconds, this only guards against silence.
constexpr int ListenOutcomeTimeoutMs = 10000;

} // namespace

// window_ is declared first and so built first; the timer lambdas use it as their context object.
TChannelManager::TChannelManager()
    : window_(std::make_unique<TManagerWindow>(static_cast<TManagerWindow::THandler &>(*this))),
      iniFileName_(GetDefaultIniFileName()), tickTimer_(std::make_unique<QTimer>()),
      feedTimer_(std::make_unique<QTimer>()), listenTimer_(std::make_unique<QTimer>()) {
  tickTimer_->setInterval(TickPeriodMs);
  QObject::connect(tickTimer_.get(), &QTimer::timeout, window_.get(), [this] { Tick(); });
  feedTimer_->setInterval(FeedPeriodMs);
  QObject::connect(feedTimer_.get(), &QTimer::timeout, window_.get(), [this] { FeedTick(); });
  // Fires CheckPendingListen(true) once, 10 seconds after each start.
  listenTimer_->setSingleShot(true);
  listenTimer_->setInterval(ListenOutcomeTimeoutMs);
  QObject::connect(listenTimer_.get(), &QTimer::timeout, window_.get(),
                   [this] { CheckPendingListen(true); });
  tickTimer_->start();
  logger_.SetLogFileEnable(true);
}

// The activator stops before any channel is destroyed, so no queued step reaches a destroyed
// channel.
TChannelManager::~TChannelManager() {
  StopActivator();
  tickTimer_->stop();
  feedTimer_->stop();
  listenTimer_->stop();
  // Removing from the back means DestroyAt never shifts the entries still to be removed.
  for (int i = GetCount() - 1; i >= 0; --i) {
    channels_[size_t(i)].Channel().Deactivate();
    DestroyAt(i);
  }
  // The window is released rather than deleted, since retired cells' collectors may still post to
  // it.
  TManagerWindow::Release(std::move(window_));
}

QObject *TChannelManager::MessageWindow() const {
  return window_.get();
}

void TChannelManager::Log(const QString &text, bool fileOnly) {
  logger_.Log(text, fileOnly);
}

// --- the list ------------------------------------------------------------------

TChannel *TChannelManager::GetChannel(int index) const {
  if (index < 0 || index >= GetCount())
    return nullptr;
  return &channels_[size_t(index)].Channel();
}

// Compares cell addresses, the same address messages carry; a retired cell is out of the list, so
// its address gives -1.
int TChannelManager::IndexOf(const void *channel) const {
  if (channel == nullptr)
    return -1;
  for (size_t i = 0; i < channels_.size(); ++i)
    if (channels_[i].Cell->Address() == channel)
      return int(i);
  return -1;
}

int TChannelManager::IndexOfKey(TChannelKey key) const {
  for (size_t i = 0; i < channels_.size(); ++i)
    if (channels_[i].Key == key)
      return int(i);
  return -1;
}

TChannel *TChannelManager::ChannelOfKey(TChannelKey key) const {
  return GetChannel(IndexOfKey(key));
}

TChannelKey TChannelManager::KeyOf(int index) const {
  if (index < 0 || index >= GetCount())
    return 0;
  return channels_[size_t(index)].Key;
}

TChannel *TChannelManager::AppendChannel(int index, const QString &iniFileName) {
  auto cell = std::make_unique<TChannelCell>();
  // On a throw Emplace leaves the cell empty, so the unique_ptr frees only the storage.
  try {
    cell->Emplace(*this, index, iniFileName);
  } catch (const std::exception &e) {
    // The device objects allow a limited number of instances.
    Log(QStringLiteral("Error: Channel creation failed: ") + QString::fromLocal8Bit(e.what()));
    return nullptr;
  }
  TChannel &channel = *cell->Channel();
  // The clock is set before the file name refresh, so the first name already uses it.
  if (clock_) {
    channel.SetClock(clock_);
    channel.UpdateDataFileName();
  }
  // The first channel gets key 1 and keys never repeat, so 0 stays free to mean no channel.
  channels_.push_back(TEntry{std::move(cell), ++lastKey_});
  return &channel;
}

void TChannelManager::DestroyAt(int index) {
  if (index < 0 || index >= GetCount())
    return;
  // Moved out before erase, which would otherwise destroy the entry and its cell.
  TEntry entry = std::move(channels_[size_t(index)]);
  channels_.erase(channels_.begin() + index);
  // The channel's key leaves the list here, before its cell is retired.
  DropPendingListen(entry.Key);
  window_->Retire(std::move(entry.Cell));
}

int TChannelManager::AddChannel(TChannelRecord record) {
  // Index -1 gives defaults; SetChannelRecord then overwrites every settable field.
  TChannel *channel = AppendChannel(-1, QString());
  if (channel == nullptr)
    return -1;
  loaded_ = true;
  const int index = GetCount() - 1;
  SetChannelRecord(index, record);
  channel->Log(QStringLiteral("New channel was created"));
  // Reads the record back, so OnChannelAdded sees the channel's own values rather than the
  // caller's.
  GetChannelRecord(record, index);
  if (OnChannelAdded)
    OnChannelAdded(index, record);
  return index;
}

bool TChannelManager::RemoveChannel(int index) {
  TChannel *channel = GetChannel(index);
  if (channel == nullptr) {
    Log(QStringLiteral("Remove channel error. Channel number ") + QString::number(index) +
        QStringLiteral(" doesn't exist, "));
    return false;
  }
  channel->Deactivate();
  channel->Log(QStringLiteral("Channel is removed"));
  DestroyAt(index);
  // Former index and new count: removing index 2 of 5 reports (2, 4).
  if (OnChannelRemoved)
    OnChannelRemoved(index, GetCount());
  return true;
}

bool TChannelManager::RemoveAllChannels() {
  // Always index 0, since each DestroyAt shifts the rest down; no events fire.
  while (!channels_.empty()) {
    TChannel &channel = channels_.front().Channel();
    channel.Deactivate();
    channel.Log(QStringLiteral("Channel is removed"));
    DestroyAt(0);
  }
  return true;
}

// --- per-channel operations ------------------------------------------------------

bool TChannelManager::DeactivateChannel(int index) {
  TChannel *channel = GetChannel(index);
  // Short-circuits, so a missing index gives false without a call.
  return channel != nullptr && channel->Deactivate();
}

bool TChannelManager::DownloadNow(int index) {
  TChannel *channel = GetChannel(index);
  return channel != nullptr && channel->DownloadNow();
}

bool TChannelManager::DisconnectChannel(int index) {
  TChannel *channel = GetChannel(index);
  return channel != nullptr && channel->Disconnect();
}

void TChannelManager::RequestStatus(int index) {
  if (TChannel *channel = GetChannel(index))
    PostChannelStatus(window_.get(), channel);
}

// --- timers ------------------------------------------------------------------------

void TChannelManager::Tick() {
  // Index by index: nothing below changes the list, but the size is read
  // afresh all the same.
  for (int i = 0; i < GetCount(); ++i) {
    // Channel() dereferences the cell; every listed entry holds a living channel.
    TChannel &channel = channels_[size_t(i)].Channel();
    PostChannelStatus(window_.get(), &channel);
    channel.ScheduleTick();
    channel.UpdateDataFileName();
  }
}

void TChannelManager::StartChannelListFeed() {
  if (!feedTimer_->isActive())
    feedTimer_->start();
}

void TChannelManager::StopChannelListFeed() {
  feedTimer_->stop();
}

bool TChannelManager::ChannelListFeedRunning() const {
  return feedTimer_->isActive();
}

void TChannelManager::FeedTick() {
  // An unset hook stops the timer on its first tick.
  if (!OnChannelListFeed || !OnChannelListFeed())
    feedTimer_->stop();
}

void TChannelManager::SetClock(std::function<QDateTime()> clock) {
  clock_ = std::move(clock);
  logger_.SetClock(clock_);
  // Only existing channels are updated here; AppendChannel applies clock_ to later ones.
  for (const TEntry &entry : channels_)
    entry.Channel().SetClock(clock_);
}
