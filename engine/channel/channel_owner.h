#pragma once
// What a channel needs from the object that owns it (the channel manager):
// a message window on the engine thread and the engine-wide default folders.
//
// The channel reports to its owner only by posting engine messages (see
// engine/base/engine_messages.h) to MessageWindow(): WM_CHANNEL_LOG with a
// finished log line, WM_CHANNEL_CHANGED and WM_CHANNEL_FAILED with the
// channel's address. The KB4 collector of the channel's connection posts its
// WM_COLLECTOR_* messages to the same window, and the owner hands them back
// (TChannel::AppendData, TChannel::CollectorDone) and destroys the ended
// collector carried by WM_COLLECTOR_ENDED.
//
// The owner and its window outlive every channel it owns, and the window
// outlives every collector thread still running (a collector ends some time
// after its channel is destroyed and then posts WM_COLLECTOR_ENDED).
#include <QString>

class QObject;

class TChannelOwner {
public:
  // Never null; lives on the engine thread and receives the channel's and
  // its collector's engine messages.
  virtual QObject *MessageWindow() const = 0;

  // "[GENERAL]" DestDir and SrcDir, substituted for "$(DEST_DIR)" and
  // "$(SRC_DIR)"; when empty the running program's folder is used instead.
  virtual QString DefaultDestDir() const = 0;
  virtual QString DefaultSrcDir() const = 0;
  // The folder relative folder patterns are taken from (the INI file's
  // folder); empty: the working directory.
  virtual QString BaseFolder() const { return QString(); }

protected:
  ~TChannelOwner() = default;
};
