#pragma once
// TConnection: the transport half of a channel. It keeps the channel's
// device settings in the two device objects it owns, stores them in the
// channel's INI section, drives the object the download mode selects, and
// turns the KB2 object's events into channel log lines and six
// notifications to its channel.
//
// Download modes (GetMode/SetMode; TDownloadMode in engine_codes.h):
//   0 KB2 raw stream            TKbDowl, Mode 0
//   1 KB2 flash buffer replay   TKbDowl, Mode 1
//   2 KB2 automatic detection   TKbDowl, Mode 2
//   3 KB4 files over FTP        TKb4Dowl, Mode 0
//   4 KB4 files from e-mail     TKb4Dowl, Mode 1
// Both objects exist for every channel; switching modes keeps the settings
// of the other object for a later switch back.
//
// Connection state codes (GetState; TConnectionState): KB2 modes give the KB2 object's State
// (0 idle, 1 connecting, 2 connected/plain download, 3 whole-buffer
// download, 4 buffer delete, 5 server link opened, 6 listening, between
// devices or a client link ended); KB4 modes give 1
// (cycle running) or 2 (connected / mail cycle), else 0.
//
// Results of the link operations: 0 done, -2 busy, -3 invalid TEA key text,
// -4 wrong mode, -5 nothing to do in this role or mode, -1 refused by the
// device library.
//
// Threads: constructed, used and destroyed on the engine thread; the KB2
// object delivers its events there. The KB4 collector reports through engine
// messages to the manager's window, never through this object. Destruction
// hands the collector to its thread, which ends and posts
// WM_COLLECTOR_ENDED with it; the receiver of that message destroys it.
#include "engine/base/engine_codes.h"
#include "engine/channel/connection_settings.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class IniFile;
class QObject;
class TKb4Dowl;
namespace qvxapi {
class TKbDowl;
struct TKbDowlDeviceEventArgs;
struct TKbDowlDisconnectEventArgs;
struct TKbDowlReceiveEventArgs;
struct TKbDowlAutoDetectEventArgs;
struct TSdkSimpleEventArgs;
struct TSdkErrorEventArgs;
} // namespace qvxapi

// How a device link ended (OnDisconnected).
struct TLinkEnd {
  uint8_t State = csIdle; // the link state before it ended (TConnectionState)
  bool Connected = false; // a connection had been established
};

// A failure of the device link (OnError).
struct TLinkError {
  uint8_t Kind = ekOpenRefused; // TLinkErrorKind
  int32_t Code = 0;             // library error code
  QString Text;                 // its text
};

class TConnection {
public:
  // channel: handed to both device objects as their owner (the collector
  // posts it as the first parameter of its messages); never dereferenced
  // here. window: the manager's message window for the collector. Defaults:
  // mode 2, address "127.0.0.1", port 23, telnet framing on, the rest as the
  // device objects have them. With a file name and an index other than -1
  // the settings are then read from that section (LoadFromIni).
  TConnection(const void *channel, QObject *window, int index = -1,
              const QString &iniFileName = QString());
  // The same with a given KB2 object (its owner must be `channel`); tests
  // use a subclass to place a link's end exactly.
  TConnection(const void *channel, QObject *window, std::unique_ptr<qvxapi::TKbDowl> kb2,
              int index = -1, const QString &iniFileName = QString());
  ~TConnection();
  TConnection(const TConnection &) = delete;
  TConnection &operator=(const TConnection &) = delete;

  // The six notifications to the channel; unset ones are skipped.
  std::function<void()> OnChange;
  std::function<void(uint32_t length)> OnReceive;
  std::function<void(const QString &text)> OnLog;
  std::function<void()> OnDeviceConnected;
  std::function<void(const TLinkEnd &end)> OnDisconnected;
  std::function<void(const TLinkError &error)> OnError;

  QString GetIP() const;
  void SetIP(const QString &address); // also the collector's Host
  int GetPort() const;
  void SetPort(int port); // also the collector's FTP port
  bool GetNvt() const;
  void SetNvt(bool nvt);
  bool GetServer() const;
  void SetServer(bool server);
  uint8_t GetMode() const;
  void SetMode(uint8_t mode); // values above 4 are ignored
  QString GetPswd() const;
  void SetPswd(const QString &pswd); // also the collector's FTP and decryption passwords
  bool GetAuth() const;
  void SetAuth(bool auth);
  uint8_t GetState() const;
  QString GetMailFolder() const;
  void SetMailFolder(const QString &folder);
  int GetFtpPort() const;
  void SetFtpPort(int port);
  bool GetPasive() const;
  void SetPasive(bool passive);
  QString GetUser() const;
  void SetUser(const QString &user); // also the collector's DeviceId
  QString GetFtpFile() const;
  void SetFtpFile(const QString &file);

  bool IsKb4Mode() const { return kb4SubMode_ != Kb4None; }

  // Starts the server role: the KB2 object's Listen result. -3 logs
  // "Error: Invalid TEA key format".
  int Listen();
  // Starts one download: KB2 Download (client role only, else -5) or KB4
  // Start. -2 logs "Last due hasn't been finished yet".
  int DownloadNow();
  // Ends everything for deactivation: 0 once the link is closed, also when
  // it had ended on its own just before.
  int Close();
  // Ends the current device connection; a server keeps listening.
  int Disconnect();
  // Takes up to size received bytes from the KB2 object; the number copied.
  int Read(char *buffer, int size);

  // Reads the keys of "[CHANNEL<index>]"; a missing section keeps the
  // current settings. The file-name form opens the file for this call.
  void LoadFromIni(const IniFile &ini, int index);
  void LoadFromIni(const QString &iniFileName, int index);
  // Writes the keys into the section (the caller saves the document).
  void StoreToIni(IniFile &ini, int index) const;

  // Settings as stored, and applied through the setters.
  TConnectionSettings Settings() const;
  void ApplySettings(const TConnectionSettings &settings);

  // Passes a line to the channel (OnLog).
  void Log(const QString &text);

  // The device objects, for tests and diagnostics.
  qvxapi::TKbDowl &Kb2() { return *kb2_; }
  TKb4Dowl &Kb4() { return *kb4_; }

private:
  enum TKb4SubMode { Kb4None, Kb4Ftp, Kb4Mail };

  void KbConnecting(const qvxapi::TSdkSimpleEventArgs &e);
  void KbDevice(const qvxapi::TKbDowlDeviceEventArgs &e);
  void KbDisconnect(const qvxapi::TKbDowlDisconnectEventArgs &e);
  void KbServerClose(const qvxapi::TSdkSimpleEventArgs &e);
  void KbListen(const qvxapi::TSdkSimpleEventArgs &e);
  void KbAutoDetect(const qvxapi::TKbDowlAutoDetectEventArgs &e);
  void KbError(const qvxapi::TSdkErrorEventArgs &e);
  void KbReceive(const qvxapi::TKbDowlReceiveEventArgs &e);

  int LogPort() const;

  std::unique_ptr<qvxapi::TKbDowl> kb2_;
  std::unique_ptr<TKb4Dowl> kb4_;
  TKb4SubMode kb4SubMode_ = Kb4None;
  int listenPort_ = 0; // the port the last listening socket got
};
