// Little-endian field access for control-protocol payloads. Callers check the
// buffer size before reading or writing; these helpers never check.
#pragma once

#include <cstdint>

namespace control::wire {

inline void PutU32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline void PutI32(uint8_t *p, int32_t v) {
  PutU32(p, uint32_t(v));
}

inline uint32_t GetU32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline int32_t GetI32(const uint8_t *p) {
  return int32_t(GetU32(p));
}

} // namespace control::wire
