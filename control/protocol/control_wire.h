// Little-endian field access for control-protocol payloads. Callers check the
// buffer size before reading or writing; these helpers never check.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// Writes at most `width` characters and a zero; the field spans width + 1 bytes.
inline void PutText(uint8_t *p, size_t width, std::string_view text) {
  const size_t n = text.size() < width ? text.size() : width;
  if (n != 0)
    std::memcpy(p, text.data(), n);
  std::memset(p + n, 0, width + 1 - n);
}

// Reads up to the first zero, at most `width` characters; the terminator byte
// itself is not trusted.
inline std::string GetText(const uint8_t *p, size_t width) {
  const void *zero = std::memchr(p, 0, width);
  const size_t n = zero ? size_t(static_cast<const uint8_t *>(zero) - p) : width;
  return std::string(reinterpret_cast<const char *>(p), n);
}

} // namespace control::wire
