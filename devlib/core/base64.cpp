/*
 * Encodes bytes as Base64 text and decodes it back, with kAlphabet for output and value() as its
 * inverse for input. Encoding turns each 3-byte group into 4 characters and pads a short tail with
 * '='. Decoding feeds 6-bit values into an accumulator, emits a byte whenever 8 bits are ready,
 * and stops at the first '='.
 */
#include "devlib/core/base64.h"

#include <cstdint>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns a character's 6-bit index in kAlphabet; any other character, '=' included, yields 0.
uint32_t value(char c) {
  if (c >= 'A' && c <= 'Z')
    return uint32_t(c - 'A');
  if (c >= 'a' && c <= 'z')
    return uint32_t(c - 'a' + 26);
  if (c >= '0' && c <= '9')
    return uint32_t(c - '0' + 52);
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return 0;
}

} // namespace

int qv_base64_encode(const unsigned char *data, size_t len, char *out, size_t room) {
  // The size check comes before any write, so a buffer that is too small stays untouched; for
  // example, 6 bytes need 8 characters, so room 7 fails.
  const size_t n = qv_base64_encoded_len(len);
  if (out == nullptr || n > room)
    return -1;
  size_t o = 0;
  for (size_t i = 0; i < len; i += 3) {
    const size_t rest = len - i;
    uint32_t v = uint32_t(data[i]) << 16;
    if (rest > 1)
      v |= uint32_t(data[i + 1]) << 8;
    if (rest > 2)
      v |= data[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    // One byte left (rest 1) ends the group with "==", and two bytes left end it with "="; for
    // example, "f" gives "Zg==".
    out[o++] = rest > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = rest > 2 ? kAlphabet[v & 63] : '=';
  }
  // The terminator is written only when room exceeds n, so room equal to n leaves the text
  // unterminated.
  if (o < room)
    out[o] = '\0';
  return int(o);
}

int qv_base64_decode(const char *text, size_t len, unsigned char *out, size_t room) {
  if (text == nullptr || out == nullptr)
    return 0;
  size_t o = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < len && text[i] != '='; ++i) {
    // Older bits shift out of the top of acc; the mask on output keeps only the 8 bits that are
    // due.
    acc = (acc << 6) | value(text[i]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Output stops at room even if input remains, and the function returns the bytes written so
      // far.
      if (o >= room)
        return int(o);
      out[o++] = static_cast<unsigned char>((acc >> bits) & 0xFF);
    }
  }
  return int(o);
}
