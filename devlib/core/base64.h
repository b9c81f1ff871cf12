#pragma once
// Base64 with the RFC 4648 alphabet and "=" padding, no line breaks.
#include <cstddef>

// Encodes `len` bytes into `out`; writes a terminator too when there is room
// for it. Returns the number of characters written, or -1 (nothing written)
// when `room` cannot hold them.
int qv_base64_encode(const unsigned char *data, size_t len, char *out, size_t room);

// Decodes `len` characters (padding optional; a character outside the
// alphabet counts as 0 bits, so its bytes are meaningless). Never writes more
// than `room` bytes; returns the number of bytes decoded (at most `room`).
int qv_base64_decode(const char *text, size_t len, unsigned char *out, size_t room);

constexpr size_t qv_base64_encoded_len(size_t n) {
  return (n + 2) / 3 * 4;
}
