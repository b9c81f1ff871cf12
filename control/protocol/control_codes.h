// Message codes, session states and server kinds of the control protocol
// between an engine (control server) and operator windows (control clients).
#pragma once

#include "engine/base/engine_codes.h"

#include <cstdint>

namespace control {

// A code has one meaning per direction; both ends ignore codes they do not
// handle. Requests marked "login" are carried out only for the administrator.
enum TControlCode : int32_t {
  ccLog = 0,            // server: log line (text)
  ccActivate = 1,       // client, login: TChannelIndexList
  ccDeactivate = 2,     // client, login: TChannelIndexList
  ccChannelChanged = 4, // server: Param index, TChannelRecord
  ccChannelStatus = 7,  // server: Param index, TChannelStatus
  ccGetChannel = 8,     // client: Param index; server reply: TChannelRecord
  ccSetChannel = 9,     // client, login: Param index, record; server: Param index, record
  ccAddChannel = 14,    // client, login: TAddChannelRequest; server: Param index, record
  ccRemoveChannel = 15, // client, login: Param index; server: former index, new count
  ccHello = 16,         // server, once after accept: TServerHello
  ccChannelList = 17,   // client: start transfer; server: Param index or -1, TChannelListEntry
  ccRequestStatus = 18, // client: Param index (answered by ccChannelStatus to all)
  ccSaveSettings = 20,  // client, login: no data
  ccAuthorize = 21,     // client: 12-byte response token; server: TAuthorizeReply
  ccSetChannels = 22,   // client, login: TChannelRecord followed by TChannelIndexList
  ccCountActive = 23,   // client: no data; server: 4-byte count
  ccDownloadNow = 26,   // client, login: TChannelIndexList
  ccDisconnect = 27,    // client, login: TChannelIndexList
  ccDataFilePath = 28,  // client: Param index; server: path text
};

// The server's state of one connection, reported in ccChannelList entries and
// ccAuthorize replies.
enum TSessionState : uint8_t {
  ssNew = 0,      // connected, list not sent
  ssListing = 1,  // list being sent
  ssReadOnly = 2, // list sent, not logged in
  ssLoggedIn = 4, // logged in as administrator
};

// Result byte of a ccAuthorize reply.
enum TAuthorizeResult : uint8_t {
  arLoggedIn = 0,
  arRefused = 1,       // wrong password or none stored
  arOtherLoggedIn = 2, // another client (or this one already) holds the login
};

// Byte 2 of the challenge token is the server's THostKind (engine_codes.h).

// Bytes 0 and 1 of the challenge token; clients show them as version 2.<a>.<b>.
inline constexpr uint8_t kVersionMajor = 1;
inline constexpr uint8_t kVersionMinor = 3;

// "Standalone Orlix", "Service Orlix" or "Unknown".
const char *ServerKindName(uint8_t kind);

// True for codes that only the logged-in session may have carried out.
bool NeedsLogin(int32_t code);

} // namespace control
