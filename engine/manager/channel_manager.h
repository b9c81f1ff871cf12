#pragma once
// TChannelManager: the engine's spine. It owns the ordered channel list, the
// engine logger, the name of the configuration file and the message window
// on which all engine work is serialised, and it runs the activation thread.
//
// Channels: a channel's index is its position in the list, from 0; removing
// a channel shifts the later ones down. Every per-channel operation on an
// index without a channel does nothing and returns the fallback named at
// the operation; only RemoveChannel logs such a call.
//
// Message window (MessageWindow()): channels, their connections and KB4
// collectors and the activation thread post engine messages to it
// (engine/base/engine_messages.h); they are handled here, in posting order,
// on the engine thread. Messages name their channel by the channel object;
// a message for a channel no longer in the list is dropped, and payloads are
// always freed. A destroyed channel's memory stays reserved until its
// collector has ended, so an address is never mistaken for a newer channel
// (channel_cell.h).
//
// Timers on the engine thread:
//   - every second (Tick): per channel in list order, a status notification
//     (WM_CHANNEL_STATUS, then OnChannelStatus), the schedule check (a due
//     client-role download starts) and the data file name refresh;
//   - every 100 ms while the channel list feed runs: OnChannelListFeed (the
//     control server's hook, below);
//   - each channel's own queue retry timer (the channel runs it).
//
// Activation thread (activate_channels.h): at most one at a time. Loading
// queues every AutoActive channel with one retry pass allowed;
// SubmitActivationList queues a client's list without retry. Every step runs
// on the engine thread; the thread only paces. A server-role channel counts
// as activated once its listening socket is open; when listening fails the
// manager deactivates it again, so it is inactive and the retry pass (about
// 5 seconds after the list ran empty) tries it once more.
//
// Events (engine thread; an unset one is skipped):
//   OnChannelAdded   (index, record)  AddChannel; LoadFromIni per channel
//   OnChannelRemoved (index, count)   RemoveChannel: former index, new count
//   OnChannelChanged (index, record)  WM_CHANNEL_CHANGED, WM_COLLECTOR_STATE
//   OnChannelStatus  (index, status)  WM_CHANNEL_STATUS (every second)
//   OnLog lives in the logger (SetOnLog).
//
// Host order: construct; SetIniFileName and SetLogFileName; LoadFromIni
// once; any operation; at shut-down StopActivator, StoreToIni when
// GetLoaded(), RemoveAllChannels, destroy. The message window outlives the
// manager until the last KB4 collector has ended (Lingering()).
//
// libcurl's process-wide state is initialised with the first manager of the
// process and released after the last one (curl_global.h).
//
// Threads: everything here runs on the thread that created the manager (the
// engine thread), which must run a Qt event loop.
#include "engine/base/channel_record.h"
#include "engine/base/logger.h"
#include "engine/channel/channel.h"
#include "engine/channel/channel_owner.h"
#include "engine/manager/activate_channels.h"
#include "engine/manager/manager_window.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

class QTimer;
class IniFile;

class TChannelManager : public TChannelOwner,
                        private TManagerWindow::THandler,
                        private TActivateChannels::THost {
public:
  // Starts the one-second tick; the INI file name is GetDefaultIniFileName().
  TChannelManager();
  // Stops the activation thread and the timers, deactivates and destroys
  // every channel (last first) without events, then releases the window.
  ~TChannelManager();
  TChannelManager(const TChannelManager &) = delete;
  TChannelManager &operator=(const TChannelManager &) = delete;

  std::function<void(int index, const TChannelRecord &record)> OnChannelAdded;
  std::function<void(int index, int count)> OnChannelRemoved;
  std::function<void(int index, const TChannelRecord &record)> OnChannelChanged;
  std::function<void(int index, const TChannelStatus &status)> OnChannelStatus;

  // The channel list feed for newly connected control clients: called every
  // 100 ms from StartChannelListFeed on; it sends what is due and returns
  // whether it still has work. false (or an unset hook) stops the timer.
  std::function<bool()> OnChannelListFeed;

  // --- TChannelOwner ---------------------------------------------------------
  QObject *MessageWindow() const override;
  // "[GENERAL]" DestDir and SrcDir as LoadGeneral read them; empty before.
  QString DefaultDestDir() const override { return defaultDestDir_; }
  QString DefaultSrcDir() const override { return defaultSrcDir_; }
  // The INI file's folder: relative folders are taken from there.
  QString BaseFolder() const override;

  // --- configuration file ----------------------------------------------------
  QString GetIniFileName() const { return iniFileName_; }
  void SetIniFileName(const QString &fileName) { iniFileName_ = fileName; }
  // The running program's folder followed by "/Orlix.ini".
  static QString GetDefaultIniFileName();
  // The INI file has a section "CHANNEL<index>" (reads the file each call).
  bool ChannelSectionExists(int index) const;
  // Reads "[GENERAL]": the log file switch and the default folders (a
  // relative one is taken from the INI file's folder); false when the
  // section is missing (the folders then keep their values).
  bool LoadGeneral();
  bool LoadGeneral(const IniFile &ini);
  // Writes "[GENERAL]" LogFileEnable. Always true; a failed write is logged.
  bool StoreGeneral();
  // Builds the channel list from "[CHANNEL0]", "[CHANNEL1]", ... up to the
  // first missing section and starts activating the AutoActive channels.
  // The file is read once. Sections that cannot be loaded (past the limit
  // of channel objects) are logged and kept. false, doing nothing, when the
  // list already holds a channel.
  bool LoadFromIni();
  // Writes "[GENERAL]" and every channel as "[CHANNEL<index>]" in place (its
  // other lines stay), erases the sections of channels that are gone and
  // moves the sections that were never loaded behind the stored ones,
  // unchanged. Without a change since the load the file stays byte for
  // byte. Always true.
  bool StoreToIni();
  // Set by LoadFromIni and AddChannel: the host stores at shut-down.
  bool GetLoaded() const { return loaded_; }

  // --- logger ----------------------------------------------------------------
  void Log(const QString &text, bool fileOnly = false);
  void SetLogFileEnable(bool enable) { logger_.SetLogFileEnable(enable); }
  bool GetLogFileEnable() const { return logger_.GetLogFileEnable(); }
  void SetOnLog(TLogger::TOnLog onLog) { logger_.SetOnLog(std::move(onLog)); }
  const TLogger::TOnLog &GetOnLog() const { return logger_.GetOnLog(); }
  // An empty name is ignored.
  void SetLogFileName(const QString &fileName) { logger_.SetFileName(fileName); }
  QString GetLogFileName() const { return logger_.GetFileName(); }
  TLogger &Logger() { return logger_; }

  // --- the list --------------------------------------------------------------
  int GetCount() const { return int(channels_.size()); }
  // Null for an index outside the list.
  TChannel *GetChannel(int index) const;
  // Index of the channel object, -1 when it is not in the list.
  int IndexOf(const void *channel) const;
  // Creates a channel from a complete record; its index. -1 (logged) when no
  // channel can be created (the device objects' instance limit).
  int AddChannel(TChannelRecord record);
  // Deactivates and destroys one channel; false (logged) without one.
  bool RemoveChannel(int index);
  // Deactivates and destroys every channel, without events. Always true.
  bool RemoveAllChannels();

  // --- per-channel operations -------------------------------------------------
  // Deactivate / DownloadNow / Disconnect of the channel; false for a
  // missing index. DeactivateChannel is true for every existing channel.
  // Channels are activated only through the activation thread
  // (SubmitActivationList, LoadFromIni), which confirms each one on the
  // engine thread once it is really active.
  bool DeactivateChannel(int index);
  bool DownloadNow(int index);
  bool DisconnectChannel(int index);
  // Posts a status request for the channel (answered with OnChannelStatus).
  void RequestStatus(int index);

  // --- records ---------------------------------------------------------------
  // Fills a complete record (Complete = 1) from the channel; a missing index
  // gives the getters' fallbacks. Change marks are written as 0.
  void GetChannelRecord(TChannelRecord &record, int index) const;
  // Applies every settable field, ignoring the marks, then recomputes paths.
  void SetChannelRecord(int index, const TChannelRecord &record);
  // Applies the fields that carry a value (Complete or marked). An active
  // channel accepts only LogEnable and AutoActive.
  void ApplyChannelRecord(int index, const TChannelRecord &record);

  // --- per-channel settings (fallback after the arrow) -------------------------
  // The channel's own accessor for the channel at index; an index without a
  // channel sets nothing and gets the fallback.
  void SetName(int index, const QString &name) { Set(index, &TChannel::SetName, name); }
  QString GetName(int index) const { return Get(index, &TChannel::GetName, {}); }
  void SetIP(int index, const QString &address) { Set(index, &TChannel::SetIP, address); }
  QString GetIP(int index) const { return Get(index, &TChannel::GetIP, {}); }
  void SetPort(int index, int port) { Set(index, &TChannel::SetPort, port); }
  int GetPort(int index) const { return Get(index, &TChannel::GetPort, -1); }
  bool GetActive(int index) const { return Get(index, &TChannel::GetActive, false); }
  void SetNvt(int index, bool nvt) { Set(index, &TChannel::SetNvt, nvt); }
  bool GetNvt(int index) const { return Get(index, &TChannel::GetNvt, false); }
  void SetAutoActive(int index, bool on) { Set(index, &TChannel::SetAutoActive, on); }
  bool GetAutoActive(int index) const { return Get(index, &TChannel::GetAutoActive, false); }
  void SetServer(int index, bool server) { Set(index, &TChannel::SetServer, server); }
  bool GetServer(int index) const { return Get(index, &TChannel::GetServer, false); }
  void SetLogEnable(int index, bool enable) { Set(index, &TChannel::SetLogEnable, enable); }
  bool GetLogEnable(int index) const { return Get(index, &TChannel::GetLogEnable, false); }
  void SetFileDateFormat(int index, const QString &format) {
    Set(index, &TChannel::SetFileDateFormat, format);
  }
  QString GetFileDateFormat(int index) const {
    return Get(index, &TChannel::GetFileDateFormat, {});
  }
  void SetMode(int index, uint8_t mode) { Set(index, &TChannel::SetMode, mode); }
  uint8_t GetMode(int index) const { return Get(index, &TChannel::GetMode, 1); }
  void SetDownloadFreq(int index, uint8_t code) { Set(index, &TChannel::SetDownloadFreq, code); }
  uint8_t GetDownloadFreq(int index) const { return Get(index, &TChannel::GetDownloadFreq, 1); }
  void SetPswd(int index, const QString &pswd) { Set(index, &TChannel::SetPswd, pswd); }
  QString GetPswd(int index) const { return Get(index, &TChannel::GetPswd, {}); }
  void SetAuth(int index, bool auth) { Set(index, &TChannel::SetAuth, auth); }
  bool GetAuth(int index) const { return Get(index, &TChannel::GetAuth, false); }
  void SetFileDestDir(int index, const QString &pattern) {
    Set(index, &TChannel::SetFileDestDir, pattern);
  }
  QString GetFileDestDir(int index) const { return Get(index, &TChannel::GetFileDestDir, {}); }
  void SetFileSrcDir(int index, const QString &pattern) {
    Set(index, &TChannel::SetFileSrcDir, pattern);
  }
  QString GetFileSrcDir(int index) const { return Get(index, &TChannel::GetFileSrcDir, {}); }
  // Leading blanks are dropped.
  void SetFilePrefix(int index, const QString &pattern) {
    Set(index, &TChannel::SetFilePrefix, pattern);
  }
  QString GetFilePrefix(int index) const { return Get(index, &TChannel::GetFilePrefix, {}); }
  void SetFileExt(int index, const QString &ext) { Set(index, &TChannel::SetFileExt, ext); }
  QString GetFileExt(int index) const { return Get(index, &TChannel::GetFileExt, {}); }
  void SetFileDateEnable(int index, bool enable) {
    Set(index, &TChannel::SetFileDateEnable, enable);
  }
  bool GetFileDateEnable(int index) const {
    return Get(index, &TChannel::GetFileDateEnable, false);
  }
  uint8_t GetState(int index) const { return Get(index, &TChannel::GetState, 0); }
  double GetNextDue(int index) const { return Get(index, &TChannel::GetNextDue, 0.0); }
  double GetLastDownload(int index) const { return Get(index, &TChannel::GetLastDownload, 0.0); }
  TChannelStatus GetStatus(int index) const { return Get(index, &TChannel::GetStatus, {}); }
  QString GetDataFileName(int index) const { return Get(index, &TChannel::GetDataFileName, {}); }
  QString GetDataFilePath(int index) const { return Get(index, &TChannel::GetDataFilePath, {}); }
  void SetUser(int index, const QString &user) { Set(index, &TChannel::SetUser, user); }
  QString GetUser(int index) const { return Get(index, &TChannel::GetUser, {}); }
  void SetFtpFile(int index, const QString &file) { Set(index, &TChannel::SetFtpFile, file); }
  QString GetFtpFile(int index) const { return Get(index, &TChannel::GetFtpFile, {}); }
  void SetFtpPort(int index, int port) { Set(index, &TChannel::SetFtpPort, port); }
  int GetFtpPort(int index) const { return Get(index, &TChannel::GetFtpPort, 0); }
  void SetPasive(int index, bool passive) { Set(index, &TChannel::SetPasive, passive); }
  bool GetPasive(int index) const { return Get(index, &TChannel::GetPasive, false); }
  void SetShareReadOnly(int index, bool share) { Set(index, &TChannel::SetShareReadOnly, share); }
  bool GetShareReadOnly(int index) const { return Get(index, &TChannel::GetShareReadOnly, false); }
  void SetMAC(int index, const QString &mac) { Set(index, &TChannel::SetMAC, mac); }
  QString GetMAC(int index) const { return Get(index, &TChannel::GetMAC, QStringLiteral("0")); }

  // --- activation thread -------------------------------------------------------
  // Starts an activator for the listed indices (deactivate: deactivation
  // mode), without a retry pass. false, and the list is dropped, while
  // another activator runs.
  bool SubmitActivationList(const std::vector<int> &indices, bool deactivate);
  bool ActivatorRunning() const { return activator_ != nullptr; }
  // Ends a running activator and waits for it (shut-down).
  void StopActivator();
  // Pause before the retry pass of activators started from now on.
  void SetRetryPause(std::chrono::milliseconds pause) { retryPause_ = pause; }

  // --- channel list feed ---------------------------------------------------------
  void StartChannelListFeed();
  void StopChannelListFeed();
  bool ChannelListFeedRunning() const;

  // --- time ----------------------------------------------------------------------
  // One second's work (the tick timer calls it).
  void Tick();
  // The source of "now" for every channel (schedule, file names, download
  // times) and the log; the local clock when unset. Applies to the existing
  // channels and those created later.
  void SetClock(std::function<QDateTime()> clock);

  // Message windows of destroyed managers still waiting for KB4 collectors
  // to end, in the whole process (see manager_window.h).
  static int Lingering() { return TManagerWindow::Lingering(); }

private:
  // The one accessor behind the per-channel operations.
  template <class T, class V> void Set(int index, void (TChannel::*setter)(T), const V &value) {
    if (TChannel *channel = GetChannel(index))
      (channel->*setter)(value);
  }
  template <class R>
  R Get(int index, R (TChannel::*getter)() const, std::type_identity_t<R> fallback) const {
    const TChannel *channel = GetChannel(index);
    return channel != nullptr ? (channel->*getter)() : fallback;
  }

  struct TEntry {
    std::unique_ptr<TChannelCell> Cell;
    TChannelKey Key = 0;
    TChannel &Channel() const { return *Cell->Channel(); }
  };
  // A server-role activation waiting for its listening socket.
  struct TPendingListen {
    TChannelKey Key = 0;
    bool RetryPass = false;
    TActivateChannels::TReply Reply;
  };

  // TManagerWindow::THandler
  void HandleEngineMessage(TEngineEvent &message) override;
  // TActivateChannels::THost
  TChannelKey KeyOf(int index) const override;
  void ActivationStep(TChannelKey key, bool retryPass, TActivateChannels::TReply reply) override;
  void DeactivationStep(TChannelKey key) override;
  std::vector<TChannelKey> InactiveChannels() const override;

  // Creates a channel at the end of the list (from section index of the INI
  // file, or with defaults for -1); null when it cannot be created.
  TChannel *AppendChannel(int index, const QString &iniFileName);
  // Takes the channel out of the list and destroys it (memory retired).
  void DestroyAt(int index);
  int IndexOfKey(TChannelKey key) const;
  TChannel *ChannelOfKey(TChannelKey key) const;
  TChannel *ChannelOfMessage(const TEngineEvent &message, int *index) const;
  void FireChanged(int index);

  void ConfirmActivation(TChannel &channel, bool retryPass);
  void CheckPendingListen(bool timedOut);
  void DropPendingListen(TChannelKey key);
  void StartActivator(std::unique_ptr<TActivateChannels> activator);
  void FeedTick();
  void WriteGeneral(IniFile &ini) const;
  void PlaceChannelSections(IniFile &ini);
  QString ResolveFolder(const QString &folder) const;

  std::unique_ptr<TManagerWindow> window_;
  TLogger logger_;
  QString iniFileName_;
  QString defaultDestDir_;
  QString defaultSrcDir_;
  std::vector<TEntry> channels_;
  TChannelKey lastKey_ = 0;
  bool loaded_ = false;
  bool loading_ = false;
  // Channel sections of the INI file that belong to the channel list (from
  // 0), and the sections right after them that were never loaded; set by
  // the load and by every store.
  bool iniLoaded_ = false;
  int ownedSections_ = 0;
  int unloadedSections_ = 0;
  std::function<QDateTime()> clock_;

  std::unique_ptr<TActivateChannels> activator_;
  std::chrono::milliseconds retryPause_ = TActivateChannels::DefaultRetryPause;
  std::optional<TPendingListen> pendingListen_;

  std::unique_ptr<QTimer> tickTimer_;
  std::unique_ptr<QTimer> feedTimer_;
  std::unique_ptr<QTimer> listenTimer_;
};
