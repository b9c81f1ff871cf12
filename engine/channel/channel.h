#pragma once
// TChannel: one configured device. It holds the storage rule (folder, file
// name pattern, date part, sharing), the download schedule and the transfer
// counters, owns the TConnection that does the transport, and appends what
// arrives to the data file - or, while another program holds that file, to
// its queue file, which goes in front of the next data written (see
// channel_storage.h). Not a byte is dropped for a held data file.
//
// Reporting: log lines, change notifications and failures leave the channel
// only as engine messages posted to the owner's window (channel_owner.h):
// WM_CHANNEL_LOG ("<Name>: <text>", only while LogEnable is set),
// WM_CHANNEL_CHANGED and WM_CHANNEL_FAILED (a link error of kind 6; the owner
// deactivates the channel). The channel is identified by its address.
//
// Lifecycle: inactive -> Activate (paths expanded, folders created, a
// server-role channel starts listening, schedule armed, queue retry timer
// started) -> Activated (counters reset, confirmation logged) -> Deactivate
// (connection closed) -> inactive. The owner calls ScheduleTick and
// UpdateDataFileName every second. Destroying a channel stops its timer and
// destroys its connection; data file and queue file stay on disk.
//
// Threads: everything runs on the engine thread (the thread that created the
// channel). StartQueueTimer and StopQueueTimer may be called from any thread.
// The owner is expected to run Activate and Deactivate on the engine thread
// too (an activation thread should only pace them).
#include "engine/base/channel_record.h"
#include "engine/channel/channel_setting_table.h"
#include "engine/channel/connection.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class IniFile;
class QTimer;
class TChannelOwner;

class TChannel {
public:
  // With a file name and an index other than -1 the channel and its
  // connection are read from section "CHANNEL<index>" (LoadFromIni);
  // otherwise every setting keeps its default.
  explicit TChannel(TChannelOwner &owner, int index = -1, const QString &iniFileName = QString());
  ~TChannel();
  TChannel(const TChannel &) = delete;
  TChannel &operator=(const TChannel &) = delete;

  // Notifications of the connection.
  void ConnectionChanged();
  void DataReceived(uint32_t length);
  void ConnectionLog(const QString &text);
  void DeviceConnected();
  void DeviceDisconnected(const TLinkEnd &end);
  void ConnectionError(const TLinkError &error);

  // Forwarded to the connection.
  void SetIP(const QString &address);
  QString GetIP() const;
  void SetNvt(bool nvt);
  bool GetNvt() const;
  void SetPort(int port);
  int GetPort() const;
  bool GetServer() const;
  void SetServer(bool server);
  uint8_t GetMode() const;
  void SetMode(uint8_t mode);
  QString GetPswd() const;
  void SetPswd(const QString &pswd);
  bool GetAuth() const;
  void SetAuth(bool auth);
  void SetFtpPort(int port);
  int GetFtpPort() const;
  void SetPasive(bool passive);
  bool GetPasive() const;
  void SetUser(const QString &user);
  QString GetUser() const;
  void SetFtpFile(const QString &file);
  QString GetFtpFile() const;
  uint8_t GetState() const;

  TChannelStatus GetStatus() const { return status_; }
  QString GetQueueFilePath() const;
  QString GetDataFilePath() const;
  QString GetDataFileName() const;
  QString GetDestPath() const { return destPath_; }
  QString GetSrcPath() const { return srcPath_; }

  // Plain setters take effect on the next RecomputePaths.
  void SetName(const QString &name) { settings_.Name = name; }
  QString GetName() const { return settings_.Name; }
  void SetLogEnable(bool enable) { settings_.LogEnable = enable; }
  bool GetLogEnable() const { return settings_.LogEnable; }
  void SetAutoActive(bool autoActive) { settings_.AutoActive = autoActive; }
  bool GetAutoActive() const { return settings_.AutoActive; }
  void SetFileDestDir(const QString &pattern) { settings_.FileDestDir = pattern; }
  QString GetFileDestDir() const { return settings_.FileDestDir; }
  void SetFileSrcDir(const QString &pattern) { settings_.FileSrcDir = pattern; }
  QString GetFileSrcDir() const { return settings_.FileSrcDir; }
  // Leading blanks are dropped, trailing ones kept.
  void SetFilePrefix(const QString &pattern);
  QString GetFilePrefix() const { return settings_.FilePrefix; }
  void SetFileExt(const QString &ext) { settings_.FileExt = ext; }
  QString GetFileExt() const { return settings_.FileExt; }
  void SetFileDateFormat(const QString &format) { settings_.FileDateFormat = format; }
  QString GetFileDateFormat() const { return settings_.FileDateFormat; }
  void SetFileDateEnable(bool enable) { settings_.FileDateEnable = enable; }
  bool GetFileDateEnable() const { return settings_.FileDateEnable; }
  void SetDownloadFreq(uint8_t code) { settings_.DownloadFreq = code; }
  uint8_t GetDownloadFreq() const { return settings_.DownloadFreq; }
  void SetShareReadOnly(bool share) { settings_.ShareReadOnly = share; }
  bool GetShareReadOnly() const { return settings_.ShareReadOnly; }
  void SetMAC(const QString &mac) { settings_.MAC = mac; }
  QString GetMAC() const { return settings_.MAC; }
  QString GetTmpFileName() const { return settings_.TmpFileName; }

  // Every stored setting (channel_setting_table.h), and all of them set at
  // once: the channel's own as the setters above take them, the
  // connection's only when one of them differs. Paths follow on the next
  // RecomputePaths.
  TChannelConfig Config() const;
  void ApplyConfig(const TChannelConfig &config);
  // Date-times in the engine encoding (engine/base/date_time.h); none =
  // DateTimeNone.
  void SetNextDue(double due) { nextDue_ = due; }
  double GetNextDue() const { return nextDue_; }
  void SetLastDownload(double time) { lastDownload_ = time; }
  double GetLastDownload() const { return lastDownload_; }
  // Run one download as soon as the activation is confirmed (set by the
  // control server for a channel it has just added).
  void SetDownloadOnActivation(bool download) { downloadOnActivation_ = download; }
  bool GetDownloadOnActivation() const { return downloadOnActivation_; }
  bool GetActive() const { return active_; }

  // Reads the channel's own keys (the connection's are read by the
  // constructor), then RecomputePaths. Always true.
  bool LoadFromIni(const QString &iniFileName, int index);
  bool LoadFromIni(const IniFile &ini, int index);
  // Writes the channel's keys, then the connection's, and saves the file;
  // a failed save logs "Store <TChannel> to INI file <file> failed".
  void StoreToIni(const QString &iniFileName, int index);
  // The same into an open document, which the caller saves.
  void StoreToIni(IniFile &ini, int index);

  // Starts one download now: false when inactive or the connection refuses.
  bool DownloadNow();
  // Ends the device connection now: true when active and it ended.
  bool Disconnect();
  // False when already active, or when a server-role channel cannot listen.
  bool Activate();
  // The activation's confirmation on the engine thread.
  void Activated();
  // Always true; the channel stays active (and logs "Channel deactivate
  // failed") when the connection refuses to close.
  bool Deactivate();

  // Emits "<Name>: <text>" when LogEnable is set.
  void Log(const QString &text);

  // Queue retry: moves the queue file into the data file when it can be
  // taken; the timer then stops. Runs every second while the timer runs.
  void FlushQueue();
  void StartQueueTimer();
  void StopQueueTimer();
  bool QueueTimerActive() const;

  // Expands the folder and prefix patterns, creates both folders, refreshes
  // the data file name and hands the source folder to the connection.
  void RecomputePaths();
  // Every second from the owner: starts the due download of an active
  // client-role channel and moves the due time on.
  void ScheduleTick();
  // Every second from the owner: the date part of the data file name.
  void UpdateDataFileName();
  // Next due from now and the schedule code; none in the server role.
  void ComputeNextDue();

  // A block delivered by the KB4 collector (WM_COLLECTOR_DATA).
  void AppendData(const char *data, qint64 length);
  void AppendData(const QByteArray &data) { AppendData(data.constData(), data.size()); }
  // A KB4 collector cycle ended (WM_COLLECTOR_DONE): last download = now.
  void CollectorDone();

  TConnection &Connection() { return *connection_; }
  const TConnection &Connection() const { return *connection_; }

  // The source of "now" for the schedule, the date part of file names and
  // the download times; the local clock unless replaced (tests).
  void SetClock(std::function<QDateTime()> clock);

private:
  void StoreReceived(const char *data, qint64 length);
  void NewQueueFileName();
  void LeaveStuckQueue();
  void NoteDataError(int error, bool written);
  void ListenAgainLater();
  void ListenAgain();
  void PostChanged();
  QDateTime Now() const { return clock_(); }

  TChannelOwner &owner_;
  const int id_;      // unique among the channels of the process
  int dataError_ = 0; // the data file's last write failure that was logged (errno)
  std::function<QDateTime()> clock_;
  TChannelSettings settings_;
  std::atomic<bool> active_{false};
  TChannelStatus status_{};
  QString expandedPrefix_;
  QString baseName_;
  QString destPath_;
  QString srcPath_;
  double nextDue_;
  double lastDownload_;
  bool downloadOnActivation_ = false;
  std::unique_ptr<QTimer> queueTimer_;
  // Server role: a listening link that ended while the channel is active is
  // opened again after a pause that doubles up to a minute.
  std::unique_ptr<QTimer> relistenTimer_;
  int relistenPauseMs_ = 1000;
  bool relistening_ = false; // the channel itself reopened the listening link
  std::unique_ptr<TConnection> connection_;
};
