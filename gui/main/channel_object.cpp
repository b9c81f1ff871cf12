/*
 * Builds and updates the window's copy of a channel from an engine record. FromRecord starts from
 * a default object and reuses Refresh, so both copy the same fields, turning the record's text
 * fields into QString with GetQString.
 */
#include "gui/main/channel_object.h"

namespace gui {

TChannelObject TChannelObject::FromRecord(const TChannelRecord &record) {
  TChannelObject object;
  object.Refresh(record);
  return object;
}

void TChannelObject::Refresh(const TChannelRecord &record) {
  Active = record.Active;
  State = record.State;
  NextDue = record.NextDue;
  LastDownload = record.LastDownload;
  Name = record.Name.GetQString();
  Address = record.IP.GetQString();
  MAC = record.MAC.GetQString();
  Port = record.Port;
  Server = record.Server;
  DataFile = record.DataFileName.GetQString();
  Mode = record.Mode;
  Status = record.Status;
}

} // namespace gui
