#pragma once
// Tests only: a complete channel record with the settings a new channel gets
// by default, for tests to adjust.
#include "engine/base/channel_record.h"

#include <QString>

inline TChannelRecord CompleteTestRecord(const QString &name) {
  TChannelRecord r = EmptyChannelRecord();
  r.Complete = 1;
  r.Name.Set(name);
  r.IP.Set("127.0.0.1");
  r.Port = 23;
  r.LogEnable = 1;
  r.Nvt = 1;
  r.AutoActive = 1;
  r.Mode = 0;
  r.DownloadFreq = 1;
  r.FileDestDir.Set("$(DEST_DIR)");
  r.FileSrcDir.Set("$(SRC_DIR)/$(CHANNEL_NAME)");
  r.FilePrefix.Set("$(CHANNEL_NAME)");
  r.FileExt.Set("txt");
  r.FileDateFormat.Set("YYYYMMDD");
  r.FileDateEnable = 0;
  r.Pswd.Set("9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6");
  r.Pasive = 1;
  r.FtpPort = 22;
  r.FtpFile.Set("default.dat");
  r.ShareReadOnly = 1;
  r.MAC.Set("00:00:00:00:00:00");
  return r;
}
