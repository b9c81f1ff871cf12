#pragma once
// Host kinds of an engine: which program runs it. The facade hands the kind
// to its control server, which reports it to clients in the greeting.
#include "control/protocol/control_codes.h"

#include <cstdint>

inline constexpr uint8_t kHostStandalone = control::kServerKindStandalone; // Orlix
inline constexpr uint8_t kHostService = control::kServerKindService;       // Orlix_srv

// A kind no program of this version runs (2 and above); a window connected
// to such an engine treats it as a stranger.
constexpr bool IsUnknownHostKind(uint8_t kind) {
  return kind >= 2;
}
