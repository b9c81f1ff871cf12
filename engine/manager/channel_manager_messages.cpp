// The message window's handlers: every engine message that reaches the
// manager, on the engine thread, in posting order.
#include "engine/manager/channel_manager.h"

#include "engine/base/engine_messages.h"

// Maps the message's channel to its current index through IndexOf, so a channel that moved after
// the message was posted is still found; index, when given, receives that index even when no
// channel is there.
TChannel *TChannelManager::ChannelOfMessage(const TEngineEvent &message, int *index) const {
  const int i = IndexOf(message.Channel());
  if (index != nullptr)
    *index = i;
  return GetChannel(i);
}

void TChannelManager::FireChanged(int index) {
  // Without a listener no record is built, sparing the copy of every setting.
  if (!OnChannelChanged)
    return;
  TChannelRecord record = EmptyChannelRecord();
  GetChannelRecord(record, index);
  OnChannelChanged(index, record);
}

void TChannelManager::HandleEngineMessage(TEngineEvent &message) {
  int index = -1;
  switch (message.Message()) {
  case WM_CHANNEL_LOG:
    if (const auto text = message.TakeText())
      Log(*text, false);
    break;

  case WM_CHANNEL_CHANGED:
  case WM_COLLECTOR_STATE:
    if (TChannel *channel = ChannelOfMessage(message, &index)) {
      FireChanged(index);
      // A change of the channel that a server-role activation waits on may settle it, so
      // CheckPendingListen runs after the listeners were told.
      if (pendingListen_ && channel == ChannelOfKey(pendingListen_->Key))
        CheckPendingListen(false);
    }
    break;

  case WM_CHANNEL_STATUS:
    if (TChannel *channel = ChannelOfMessage(message, &index); channel && OnChannelStatus)
      OnChannelStatus(index, channel->GetStatus());
    break;

  case WM_ACTIVATOR_DONE:
    // A done message from an activator already stopped or replaced carries another Id and is
    // ignored.
    if (activator_ && activator_->Id() == quint64(message.Value())) {
      activator_->Wait();
      activator_.reset();
    }
    break;

  case WM_CHANNEL_FAILED:
    if (TChannel *channel = ChannelOfMessage(message, &index))
      channel->Deactivate();
    break;

  case WM_COLLECTOR_LOG: {
    // The text is taken before the channel lookup, so it is consumed even when the channel is gone
    // or its log is off.
    const auto text = message.TakeText();
    TChannel *channel = ChannelOfMessage(message, &index);
    if (text && channel && channel->GetLogEnable())
      Log(channel->GetName() + QStringLiteral(": ") + *text, false);
    break;
  }

  case WM_COLLECTOR_DATA: {
    const auto data = message.TakeData();
    if (TChannel *channel = ChannelOfMessage(message, &index); channel && data)
      channel->AppendData(*data);
    break;
  }

  case WM_COLLECTOR_DONE:
    if (TChannel *channel = ChannelOfMessage(message, &index))
      channel->CollectorDone();
    break;

  case WM_COLLECTOR_PROGRESS:
  case WM_COLLECTOR_ENDED:   // settled by the window
  case WM_CHANNEL_ACTIVATED: // nothing posts it; dropped
    break;
  }
}
