#pragma once
// TKb4Dowl: the KB4 file collector of one channel, a worker thread.
//
// In FTP-SERVER mode (Mode 0) a cycle fetches the data file FileName from the
// device's FTP server, deletes it there and delivers its content; a file of
// 1 MiB or more is followed by the next cycle at once. In EMAIL mode (Mode 1)
// a cycle takes this device's data files from MailFolder in file-ID order,
// warns about missing file numbers, decrypts and checks each file, delivers
// its data and deletes it; a file that fails decryption or its digest check
// is moved into MailFolder's subfolder "rejected" instead of being lost.
//
// Everything the collector has to say reaches the engine only as engine
// messages posted to the channel manager's window, with the channel as the
// first parameter: WM_COLLECTOR_LOG (text), WM_COLLECTOR_STATE (read State),
// WM_COLLECTOR_PROGRESS (bytes received so far), WM_COLLECTOR_DATA (data
// block), WM_COLLECTOR_DONE (the cycle ended, State is 0) and, once,
// WM_COLLECTOR_ENDED carrying the collector itself.
//
// Threads: the owner (the engine thread) constructs the object, sets its
// properties and calls Start, Stop and Terminate; the collector thread runs
// the cycles on a copy of the properties taken when a cycle begins. libcurl's
// global initialisation is the process's business, done before the first FTP
// cycle. The window must outlive the collector thread.
//
// Lifetime: the thread starts with the first Start and then waits for the
// next one between cycles, so a collector that is never started costs no
// thread. The owner ends it with Terminate, which hands the object over: the
// thread finishes a running cycle, posts WM_COLLECTOR_ENDED with the object
// and ends, and the receiver of that message destroys it (a collector that
// never started is posted at once). Destroying the object directly is
// allowed too: it aborts a running transfer, stops at the next file, waits
// for the thread, and posts no WM_COLLECTOR_ENDED.
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class TKb4Dowl {
public:
  enum : std::uint8_t { ModeFtpServer = 0, ModeEmail = 1 };
  enum : std::uint8_t { StateIdle = 0, StateRunning = 1, StateConnected = 2 };

  // channel: passed back as the first parameter of every message, never
  // dereferenced. window: receives the messages.
  TKb4Dowl(const void *channel, QObject *window);
  ~TKb4Dowl();
  TKb4Dowl(const TKb4Dowl &) = delete;
  TKb4Dowl &operator=(const TKb4Dowl &) = delete;

  // Starts a cycle: -2 when State is not 0, else 0.
  int Start();
  // Asks the running cycle to stop: -2 when State is 0, else 0. A running
  // FTP transfer goes on; the e-mail cycle stops before its next file.
  int Stop();
  // Ends the thread and hands the collector to the receiver of
  // WM_COLLECTOR_ENDED (see the lifetime note above).
  static void Terminate(std::unique_ptr<TKb4Dowl> collector);

  std::uint8_t State() const { return state_; }

  std::uint8_t Mode() const;
  void SetMode(std::uint8_t mode);
  QString User() const;
  void SetUser(const QString &user);
  QString Password() const;
  void SetPassword(const QString &password);
  QString Host() const;
  void SetHost(const QString &host);
  QString FileName() const;
  void SetFileName(const QString &fileName);
  int Port() const;
  void SetPort(int port);
  // Active FTP only: the local data port asked for; values outside 1..65535
  // let the system choose.
  int ActivePort() const;
  void SetActivePort(int port);
  bool Passive() const;
  void SetPassive(bool passive);
  QString MailFolder() const;
  void SetMailFolder(const QString &folder);
  QString DeviceId() const;
  void SetDeviceId(const QString &deviceId);
  QString DecryptPassword() const;
  // Keeps at most the first 32 characters.
  void SetDecryptPassword(const QString &password);
  // Folder of the temporary files; the system's temporary folder by default.
  QString TempFolder() const;
  void SetTempFolder(const QString &folder);
  // The largest FTP data file taken (bytes); a larger one fails its transfer
  // and stays on the device. Received files go to a temporary file, not to
  // memory, and are delivered in blocks of at most FtpBlockSize bytes.
  static constexpr std::int64_t DefaultFtpSizeLimit = std::int64_t(1) << 30;
  static constexpr std::int64_t FtpBlockSize = 1048576;
  std::int64_t FtpSizeLimit() const;
  void SetFtpSizeLimit(std::int64_t bytes);

private:
  struct Settings {
    std::uint8_t mode = ModeFtpServer;
    QString user, password, host, fileName, mailFolder, deviceId, decryptPassword, tempFolder;
    int port = 21;
    int activePort = 0;
    bool passive = true;
    std::int64_t ftpSizeLimit = DefaultFtpSizeLimit;
  };

  void Run();
  bool WaitForWork(); // false when asked to terminate
  Settings Snapshot() const;

  // FTP cycle; true when more data is waiting on the device.
  bool FtpCycle(const Settings &s);
  void MailCycle(const Settings &s);
  void ProcessFile(const Settings &s, const std::string &fileId, const std::string &path);

  void SetState(std::uint8_t state);
  void Log(const std::string &text);
  void Log(const QString &text);

  const void *const channel_;
  QObject *const window_;

  mutable std::mutex mutex_; // guards settings_ and the flags below
  Settings settings_;
  std::condition_variable wake_;
  bool resume_ = false;
  bool terminate_ = false;
  bool handedOver_ = false; // Terminate gave the object to the thread

  std::atomic<std::uint8_t> state_{StateIdle};
  std::atomic<bool> stop_{false};
  std::atomic<bool> abort_{false}; // destructor: give up a running transfer now
  // Collector thread only: mail files that could not be removed, so were not
  // delivered (their failure is logged once).
  std::set<std::string> undeletable_;

  std::thread thread_; // started by the first Start, under mutex_
};
