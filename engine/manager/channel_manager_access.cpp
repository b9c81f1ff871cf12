// Per-channel settings and read-outs by index, each with its fallback for
// an index without a channel.
#include "engine/manager/channel_manager.h"

namespace {

// fn(channel) for an existing channel, else the fallback.
template <class R, class Fn> R With(TChannel *channel, R fallback, Fn fn) {
  // Calls fn only when the channel exists and converts its result to R, the type of the fallback,
  // so each getter's return type is fixed by its fallback argument; for example GetMode passes
  // uint8_t(1), so the lambda's value comes back as uint8_t.
  return channel != nullptr ? R(fn(*channel)) : fallback;
}

} // namespace

// Every setter here looks the channel up by its current list index and does nothing at all for an
// index without a channel; the caller gets no sign that the value was dropped.
void TChannelManager::SetName(int index, const QString &value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetName(value);
}

QString TChannelManager::GetName(int index) const {
  // Getters of text settings fall back to an empty QString, so an empty name cannot tell a missing
  // channel from a channel whose value is empty.
  return With(GetChannel(index), QString(), [](TChannel &c) { return c.GetName(); });
}

void TChannelManager::SetIP(int index, const QString &value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetIP(value);
}

QString TChannelManager::GetIP(int index) const {
  return With(GetChannel(index), QString(), [](TChannel &c) { return c.GetIP(); });
}

void TChannelManager::SetPort(int index, int value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetPort(value);
}

int TChannelManager::GetPort(int index) const {
  // The fallback is -1, not 0, and GetChannelRecord fills Port with the same -1 for an index
  // without a channel, so record and getter agree.
  return With(GetChannel(index), -1, [](TChannel &c) { return c.GetPort(); });
}

void TChannelManager::SetNvt(int index, bool value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetNvt(value);
}

bool TChannelManager::GetNvt(int index) const {
  // Boolean read-outs fall back to false, so a missing channel reads as switched off in every
  // flag.
  return With(GetChannel(index), false, [](TChannel &c) { return c.GetNvt(); });
}

void TChannelManager::SetAutoActive(int index, bool value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetAutoActive(value);
}

bool TChannelManager::GetAutoActive(int index) const {
  return With(GetChannel(index), false, [](TChannel &c) { return c.GetAutoActive(); });
}

void TChannelManager::SetServer(int index, bool value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetServer(value);
}

bool TChannelManager::GetServer(int index) const {
  return With(GetChannel(index), false, [](TChannel &c) { return c.GetServer(); });
}

void TChannelManager::SetLogEnable(int index, bool value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetLogEnable(value);
}

bool TChannelManager::GetLogEnable(int index) const {
  return With(GetChannel(index), false, [](TChannel &c) { return c.GetLogEnable(); });
}

void TChannelManager::SetFileDateFormat(int index, const QString &value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetFileDateFormat(value);
}

QString TChannelManager::GetFileDateFormat(int index) const {
  return With(GetChannel(index), QString(), [](TChannel &c) { return c.GetFileDateFormat(); });
}

// Mode and download frequency are passed through as given; nothing here checks their range.
void TChannelManager::SetMode(int index, uint8_t value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetMode(value);
}

uint8_t TChannelManager::GetMode(int index) const {
  // The fallback 1 is paired with the record side: GetChannelRecord sets Mode to dmKb2Repbuf for a
  // missing index as the fallback of this getter.
  return With(GetChannel(index), uint8_t(1), [](TChannel &c) { return c.GetMode(); });
}

void TChannelManager::SetDownloadFreq(int index, uint8_t value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetDownloadFreq(value);
}

uint8_t TChannelManager::GetDownloadFreq(int index) const {
  // Download frequency falls back to 1, the same value GetChannelRecord writes into DownloadFreq
  // for a missing index.
  return With(GetChannel(index), uint8_t(1), [](TChannel &c) { return c.GetDownloadFreq(); });
}

void TChannelManager::SetPswd(int index, const QString &value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetPswd(value);
}

QString TChannelManager::GetPswd(int index) const {
  return With(GetChannel(index), QString(), [](TChannel &c) { return c.GetPswd(); });
}

void TChannelManager::SetAuth(int index, bool value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetAuth(value);
}

bool TChannelManager::GetAuth(int index) const {
  return With(GetChannel(index), false, [](TChannel &c) { return c.GetAuth(); });
}

void TChannelManager::SetFileDestDir(int index, const QString &value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetFileDestDir(value);
}

QString TChannelManager::GetFileDestDir(int index) const {
  return With(GetChannel(index), QString(), [](TChannel &c) { return c.GetFileDestDir(); });
}

void TChannelManager::SetFileSrcDir(int index, const QString &value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetFileSrcDir(value);
}

QString TChannelManager::GetFileSrcDir(int index) const {
  return With(GetChannel(index), QString(), [](TChannel &c) { return c.GetFileSrcDir(); });
}

void TChannelManager::SetFilePrefix(int index, const QString &value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetFilePrefix(value);
}

QString TChannelManager::GetFilePrefix(int index) const {
  return With(GetChannel(index), QString(), [](TChannel &c) { return c.GetFilePrefix(); });
}

void TChannelManager::SetFileExt(int index, const QString &value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetFileExt(value);
}

QString TChannelManager::GetFileExt(int index) const {
  return With(GetChannel(index), QString(), [](TChannel &c) { return c.GetFileExt(); });
}

void TChannelManager::SetFileDateEnable(int index, bool value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetFileDateEnable(value);
}

bool TChannelManager::GetFileDateEnable(int index) const {
  return With(GetChannel(index), false, [](TChannel &c) { return c.GetFileDateEnable(); });
}

void TChannelManager::SetUser(int index, const QString &value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetUser(value);
}

QString TChannelManager::GetUser(int index) const {
  return With(GetChannel(index), QString(), [](TChannel &c) { return c.GetUser(); });
}

void TChannelManager::SetFtpFile(int index, const QString &value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetFtpFile(value);
}

QString TChannelManager::GetFtpFile(int index) const {
  return With(GetChannel(index), QString(), [](TChannel &c) { return c.GetFtpFile(); });
}

void TChannelManager::SetFtpPort(int index, int value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetFtpPort(value);
}

int TChannelManager::GetFtpPort(int index) const {
  // Unlike GetPort, the FTP port falls back to 0, not -1, so the two port read-outs differ for the
  // same missing index.
  return With(GetChannel(index), 0, [](TChannel &c) { return c.GetFtpPort(); });
}

void TChannelManager::SetPasive(int index, bool value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetPasive(value);
}

bool TChannelManager::GetPasive(int index) const {
  return With(GetChannel(index), false, [](TChannel &c) { return c.GetPasive(); });
}

void TChannelManager::SetShareReadOnly(int index, bool value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetShareReadOnly(value);
}

bool TChannelManager::GetShareReadOnly(int index) const {
  return With(GetChannel(index), false, [](TChannel &c) { return c.GetShareReadOnly(); });
}

void TChannelManager::SetMAC(int index, const QString &value) {
  if (TChannel *channel = GetChannel(index))
    channel->SetMAC(value);
}

QString TChannelManager::GetMAC(int index) const {
  // The MAC falls back to the text "0" rather than an empty string, matching the record's MAC
  // fallback in GetChannelRecord.
  return With(GetChannel(index), QStringLiteral("0"), [](TChannel &c) { return c.GetMAC(); });
}

// Active and the read-outs after it have no setter in this set; activation and deactivation change
// them through the channel itself.
bool TChannelManager::GetActive(int index) const {
  return With(GetChannel(index), false, [](TChannel &c) { return c.GetActive(); });
}

// A missing channel reads state 0; callers get no separate sign that the index was outside the
// list.
uint8_t TChannelManager::GetState(int index) const {
  return With(GetChannel(index), uint8_t(0), [](TChannel &c) { return c.GetState(); });
}

double TChannelManager::GetNextDue(int index) const {
  // Times fall back to 0.0 for a missing channel.
  return With(GetChannel(index), 0.0, [](TChannel &c) { return c.GetNextDue(); });
}

double TChannelManager::GetLastDownload(int index) const {
  return With(GetChannel(index), 0.0, [](TChannel &c) { return c.GetLastDownload(); });
}

QString TChannelManager::GetDataFileName(int index) const {
  // The data file's name and full path both fall back to an empty QString.
  return With(GetChannel(index), QString(), [](TChannel &c) { return c.GetDataFileName(); });
}

QString TChannelManager::GetDataFilePath(int index) const {
  return With(GetChannel(index), QString(), [](TChannel &c) { return c.GetDataFilePath(); });
}

TChannelStatus TChannelManager::GetStatus(int index) const {
  // A missing channel yields a value-initialised TChannelStatus, built with {} rather than taken
  // from any channel.
  return With(GetChannel(index), TChannelStatus{}, [](TChannel &c) { return c.GetStatus(); });
}
