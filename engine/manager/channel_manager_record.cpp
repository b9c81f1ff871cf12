// TChannelRecord in and out of a channel, driven by the setting table
// (engine/channel/channel_setting_table.h).
#include "engine/manager/channel_manager.h"

#include "engine/base/engine_codes.h"

void TChannelManager::GetChannelRecord(TChannelRecord &record, int index) const {
  record = EmptyChannelRecord();
  record.Complete = 1;
  const TChannel *channel = GetChannel(index);
  if (channel == nullptr) {
    // The fallbacks of the by-index getters.
    record.Port = -1;
    record.Mode = dmKb2Repbuf;
    record.DownloadFreq = 1;
    record.MAC.Set("0");
    return;
  }
  record.Active = channel->GetActive() ? 1 : 0;
  record.State = channel->GetState();
  record.NextDue = channel->GetNextDue();
  record.LastDownload = channel->GetLastDownload();
  record.Status = channel->GetStatus();
  record.DataFileName.Set(channel->GetDataFileName());
  ConfigToRecord(channel->Config(), record);
}

void TChannelManager::SetChannelRecord(int index, const TChannelRecord &record) {
  TChannel *channel = GetChannel(index);
  if (channel == nullptr)
    return;
  TChannelConfig config = channel->Config();
  WholeRecordToConfig(record, config);
  channel->ApplyConfig(config);
  channel->RecomputePaths();
}

void TChannelManager::ApplyChannelRecord(int index, const TChannelRecord &record) {
  TChannel *channel = GetChannel(index);
  if (channel == nullptr)
    return;
  TChannelConfig config = channel->Config();
  // An active channel keeps everything else: its link and files are in use.
  const bool all = !channel->GetActive();
  if (all)
    RecordToConfig(record, false, config);
  RecordToConfig(record, true, config);
  channel->ApplyConfig(config);
  if (all)
    channel->RecomputePaths();
}
