/*
 * Maps a host kind byte to its display name, and says which control codes require the
 * administrator login; every other code, unknown ones included, needs none.
 */
#include "control/protocol/control_codes.h"

namespace control {

const char *ServerKindName(uint8_t kind) {
  switch (kind) {
  case hkStandalone:
    return "Standalone Orlix";
  case hkService:
    return "Service Orlix";
  default:
    return "Unknown";
  }
}

bool NeedsLogin(int32_t code) {
  switch (code) {
  case ccActivate:
  case ccDeactivate:
  case ccSetChannel:
  case ccAddChannel:
  case ccRemoveChannel:
  case ccSaveSettings:
  case ccSetChannels:
  case ccDownloadNow:
  case ccDisconnect:
    return true;
  default:
    return false;
  }
}

} // namespace control
