#pragma once
// The numbered codes the engine shares with everything that talks to it:
// download modes, connection states, link error kinds and host kinds. They
// travel as these numbers in TChannelRecord, the INI file and the control
// protocol, so the values are fixed.
//
// Plain constants, any thread.
#include <cstdint>

// A channel's download mode (TChannelRecord::Mode, INI key "Mode").
enum TDownloadMode : uint8_t {
  dmKb2Raw = 0,    // KB2 raw stream
  dmKb2Repbuf = 1, // KB2 flash buffer replay
  dmKb2Auto = 2,   // KB2, the device's form detected
  dmKb4Ftp = 3,    // KB4 data files from the device's FTP server
  dmKb4Email = 4,  // KB4 data files from a folder of e-mail attachments
};
inline constexpr int DownloadModeCount = 5;

constexpr bool IsDownloadMode(int mode) {
  return mode >= 0 && mode < DownloadModeCount;
}
constexpr bool IsKb2Mode(int mode) {
  return mode >= dmKb2Raw && mode <= dmKb2Auto;
}
constexpr bool IsKb4Mode(int mode) {
  return mode == dmKb4Ftp || mode == dmKb4Email;
}

// A channel's connection state (TChannelRecord::State). The KB2 modes use
// all of them; the KB4 modes only csIdle, csConnecting (a cycle runs) and
// csConnected (connected to the FTP server, or a mail cycle).
enum TConnectionState : uint8_t {
  csIdle = 0,
  csConnecting = 1,
  csConnected = 2,    // plain download, or a device connected in the server role
  csDownloadAll = 3,  // downloading the whole flash buffer
  csDeleteBuffer = 4, // deleting the flash buffer
  csServerOpened = 5, // server role: the link is open, not yet listening
  csWaiting = 6,      // listening, between devices, or a client link that ended
};

// What failed on a KB2 device link (the download object's error event).
enum TLinkErrorKind : uint8_t {
  ekOpenRefused = 0,
  ekCloseFailed = 1,
  ekConnectFailed = 2,
  ekListenFailed = 3,
  ekAuthFailed = 4,
  ekWorkerEnded = 5, // the link's worker ended for another reason
  ekOutOfMemory = 6, // no memory for a page; the channel is deactivated
};

// Which program hosts an engine; reported to control clients in the
// greeting (byte 2 of the challenge token).
enum THostKind : uint8_t {
  hkStandalone = 0, // Orlix
  hkService = 1,    // Orlix_srv
};

// A kind no program of this version runs (2 and above); a window connected
// to such an engine treats it as a stranger.
constexpr bool IsUnknownHostKind(uint8_t kind) {
  return kind > hkService;
}
