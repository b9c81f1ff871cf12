#pragma once
// TChannelObject: the window's copy of one channel, one per line of the
// channel list, filled from the records the engine sends.
#include "engine/base/channel_record.h"

#include <QString>
#include <cstdint>

namespace gui {

struct TChannelObject {
  uint8_t Active = 0;
  uint8_t State = 0; // connection state 0..6
  double NextDue = 0;
  double LastDownload = 0;
  QString Name;
  QString Address;
  QString MAC;
  int Port = 0;
  uint8_t Server = 0;
  TChannelStatus Status{};
  QString DataFile;
  uint8_t Mode = 0;

  static TChannelObject FromRecord(const TChannelRecord &record);
  void Refresh(const TChannelRecord &record);
};

} // namespace gui
