// TChannelRecord in and out of a channel.
#include "engine/manager/channel_manager.h"

void TChannelManager::GetChannelRecord(TChannelRecord &record, int index) const {
  record = EmptyChannelRecord();
  record.Complete = 1;
  record.Active = GetActive(index) ? 1 : 0;
  record.State = GetState(index);
  record.NextDue = GetNextDue(index);
  record.LastDownload = GetLastDownload(index);
  record.Status = GetStatus(index);
  record.DataFileName.Set(GetDataFileName(index));
  record.Name.Set(GetName(index));
  record.IP.Set(GetIP(index));
  record.Port = GetPort(index);
  record.Server = GetServer(index) ? 1 : 0;
  record.LogEnable = GetLogEnable(index) ? 1 : 0;
  record.Nvt = GetNvt(index) ? 1 : 0;
  record.AutoActive = GetAutoActive(index) ? 1 : 0;
  record.Mode = GetMode(index);
  record.DownloadFreq = GetDownloadFreq(index);
  record.FileDestDir.Set(GetFileDestDir(index));
  record.FileSrcDir.Set(GetFileSrcDir(index));
  record.FilePrefix.Set(GetFilePrefix(index));
  record.FileExt.Set(GetFileExt(index));
  record.FileDateFormat.Set(GetFileDateFormat(index));
  record.FileDateEnable = GetFileDateEnable(index) ? 1 : 0;
  record.Pswd.Set(GetPswd(index));
  record.Auth = GetAuth(index) ? 1 : 0;
  record.User.Set(GetUser(index));
  record.Pasive = GetPasive(index) ? 1 : 0;
  record.FtpPort = GetFtpPort(index);
  record.FtpFile.Set(GetFtpFile(index));
  record.ShareReadOnly = GetShareReadOnly(index) ? 1 : 0;
  record.MAC.Set(GetMAC(index));
}

void TChannelManager::SetChannelRecord(int index, const TChannelRecord &r) {
  TChannel *channel = GetChannel(index);
  if (channel == nullptr)
    return;
  SetName(index, r.Name.GetQString());
  SetIP(index, r.IP.GetQString());
  SetPort(index, r.Port);
  SetServer(index, r.Server != 0);
  SetLogEnable(index, r.LogEnable != 0);
  SetNvt(index, r.Nvt != 0);
  SetAutoActive(index, r.AutoActive != 0);
  SetMode(index, r.Mode);
  SetDownloadFreq(index, r.DownloadFreq);
  SetFileDestDir(index, r.FileDestDir.GetQString());
  SetFileSrcDir(index, r.FileSrcDir.GetQString());
  SetFilePrefix(index, r.FilePrefix.GetQString());
  SetFileExt(index, r.FileExt.GetQString());
  SetFileDateFormat(index, r.FileDateFormat.GetQString());
  SetFileDateEnable(index, r.FileDateEnable != 0);
  SetPswd(index, r.Pswd.GetQString());
  SetAuth(index, r.Auth != 0);
  SetUser(index, r.User.GetQString());
  SetPasive(index, r.Pasive != 0);
  SetFtpPort(index, r.FtpPort);
  SetFtpFile(index, r.FtpFile.GetQString());
  SetShareReadOnly(index, r.ShareReadOnly != 0);
  SetMAC(index, r.MAC.GetQString());
  channel->RecomputePaths();
}

void TChannelManager::ApplyChannelRecord(int index, const TChannelRecord &r) {
  TChannel *channel = GetChannel(index);
  if (channel == nullptr)
    return;
  const auto applies = [&r](uint8_t mark) { return FieldApplies(r, mark); };
  if (!channel->GetActive()) {
    if (applies(r.NameMark))
      SetName(index, r.Name.GetQString());
    if (applies(r.IPMark))
      SetIP(index, r.IP.GetQString());
    if (applies(r.PortMark))
      SetPort(index, r.Port);
    if (applies(r.NvtMark))
      SetNvt(index, r.Nvt != 0);
    if (applies(r.ServerMark))
      SetServer(index, r.Server != 0);
    if (applies(r.ModeMark))
      SetMode(index, r.Mode);
    if (applies(r.DownloadFreqMark))
      SetDownloadFreq(index, r.DownloadFreq);
    if (applies(r.FileDestDirMark))
      SetFileDestDir(index, r.FileDestDir.GetQString());
    if (applies(r.FileSrcDirMark))
      SetFileSrcDir(index, r.FileSrcDir.GetQString());
    if (applies(r.FilePrefixMark))
      SetFilePrefix(index, r.FilePrefix.GetQString());
    if (applies(r.FileExtMark))
      SetFileExt(index, r.FileExt.GetQString());
    if (applies(r.FileDateFormatMark))
      SetFileDateFormat(index, r.FileDateFormat.GetQString());
    if (applies(r.FileDateEnableMark))
      SetFileDateEnable(index, r.FileDateEnable != 0);
    if (applies(r.PswdMark))
      SetPswd(index, r.Pswd.GetQString());
    if (applies(r.AuthMark))
      SetAuth(index, r.Auth != 0);
    if (applies(r.UserMark))
      SetUser(index, r.User.GetQString());
    if (applies(r.PasiveMark))
      SetPasive(index, r.Pasive != 0);
    if (applies(r.FtpPortMark))
      SetFtpPort(index, r.FtpPort);
    if (applies(r.FtpFileMark))
      SetFtpFile(index, r.FtpFile.GetQString());
    if (applies(r.ShareReadOnlyMark))
      SetShareReadOnly(index, r.ShareReadOnly != 0);
    if (applies(r.MACMark))
      SetMAC(index, r.MAC.GetQString());
    channel->RecomputePaths();
  }
  // An active channel keeps everything else: its link and files are in use.
  if (applies(r.LogEnableMark))
    SetLogEnable(index, r.LogEnable != 0);
  if (applies(r.AutoActiveMark))
    SetAutoActive(index, r.AutoActive != 0);
}
