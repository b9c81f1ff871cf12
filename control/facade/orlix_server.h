#pragma once
// TOrlixServer: the engine as a host program sees it. It owns the channel
// manager and the control server, hands the manager's events to the
// connected control clients, and offers the few operations a host needs to
// start and stop the engine. Everything done to channels reaches the manager
// through the control server; the facade has no per-channel operation.
//
// Host sequences:
//   standalone (kind 0): SetIniFileName, SetLogFileName, OnLog, ListenRandom;
//     the window connects its own client to GetControlPort(), later Start
//     and a login with GetPasswordText().
//   service (kind 1): UseDefaultIniFile (or SetIniFileName), SetLogFileName
//     when chosen, ListenFromIni, Start.
// A failed listen is logged by the control server; the engine runs anyway.
//
// Notifications: channel added, removed, changed (ccAddChannel,
// ccRemoveChannel, ccChannelChanged) and every second's counters
// (ccChannelStatus) go to every connected client; with none connected
// nothing is sent. Log lines for the windows go out as ccLog; OnLog sees a
// line only while no client is connected, so a host window that is itself a
// client gets each line once.
//
// Shut-down (the destructor): a running activation thread is stopped and the
// engine messages already posted are handled; when the engine was loaded
// (Start, or a channel added) the configuration is written to the INI file
// and every channel is deactivated and removed, and the messages that posted
// are handled; then the manager and the control server go, so no listening
// socket is left. A facade that was never started writes nothing. Client
// requests are not taken during these steps.
//
// Threads: created, used and destroyed on the engine thread, which runs the
// host's Qt event loop; every handler runs there.
#include "engine/base/channel_record.h"
#include "engine/base/engine_codes.h"

#include <QHostAddress>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class TChannelManager;
namespace control {
class TControlServer;
}

class TOrlixServer {
public:
  // kind: hkStandalone or hkService.
  explicit TOrlixServer(uint8_t kind);
  ~TOrlixServer();
  TOrlixServer(const TOrlixServer &) = delete;
  TOrlixServer &operator=(const TOrlixServer &) = delete;

  // Local log handler of a host that shows the log itself; may be unset.
  std::function<void(const QString &text)> OnLog;

  uint8_t Kind() const { return kind_; }

  // The configuration file; set it before Start.
  QString GetIniFileName() const;
  void SetIniFileName(const QString &fileName);
  // "Orlix.ini" in the running program's folder.
  void UseDefaultIniFile();
  // The log file; an empty name is ignored.
  QString GetLogFileName() const;
  void SetLogFileName(const QString &fileName);

  // The address the control server listens on (every address by default);
  // set it before listening.
  void SetListenAddress(const QHostAddress &address);
  // The control server listens on a random port from 1024 to 9999, or on
  // [GENERAL] ControlPort of the INI file (default 1234). false when no port
  // could be opened.
  bool ListenRandom();
  bool ListenFromIni();
  // The control server's listening port.
  int GetControlPort() const;

  // Loads the channels from the INI file (AutoActive ones are activated),
  // unless the engine is already loaded; then logs a warning when the
  // default administrator password is in effect, or that the stored one is
  // not valid.
  void Start();
  // Writes the whole configuration to the INI file. Always true.
  bool StoreConfiguration();
  // The stored administrator password (the default one when none is stored).
  QString GetPasswordText() const;

  // Targets of the manager's events.
  void HandleLog(const QString &text);
  void HandleChannelAdded(int index, const TChannelRecord &record);
  void HandleChannelRemoved(int index, int count);
  void HandleChannelChanged(int index, const TChannelRecord &record);
  void HandleChannelStatus(int index, const TChannelStatus &status);

  // KB4 collectors of removed channels still ending on their own threads
  // (any facade of the process); a host that shuts down waits for them.
  static int LingeringCollectors();

  // The parts themselves, for tests and benchmarks that drive the engine
  // directly; hosts use the operations above.
  TChannelManager &Manager() const { return *manager_; }
  control::TControlServer &ControlServer() const { return *server_; }

private:
  const uint8_t kind_;
  std::unique_ptr<TChannelManager> manager_;
  std::unique_ptr<control::TControlServer> server_;
};
