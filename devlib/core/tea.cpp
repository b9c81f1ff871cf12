/*
 * Implements TEA and the tokens built on it. A key text is split into four 8-character groups, and
 * each group is folded as hex into one key word. qv_tea_chain_block XORs an 8-byte big-endian
 * block into a running pair and enciphers it; the MAC and the answer both use it. A token is nine
 * bytes carried as base64, whose check byte makes all nine sum to 0 modulo 256.
 * qv_tea_make_challenge creates a token; qv_tea_answer either enciphers a received challenge into
 * a new token or deciphers a received answer and compares it with the kept bytes.
 */
#include "devlib/core/tea.h"

#include "devlib/core/base64.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

namespace {

uint32_t loadBe(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Returns the byte that makes the eight bytes plus itself sum to 0 modulo 256. Bytes summing to
// 300 give 300 % 256 = 44 and 256 - 44 = 212, and 300 + 212 = 512. The outer % 256 turns a sum
// already divisible by 256 into 0 rather than 256.
uint8_t checkByte(const uint8_t *bytes) {
  unsigned sum = 0;
  for (int i = 0; i < 8; ++i)
    sum += bytes[i];
  return uint8_t((256 - (sum % 256)) % 256);
}

// Decodes the 12 characters of a token into nine bytes; true when they sum to 0.
bool decodeToken(const char *token, uint8_t out[9]) {
  std::memset(out, 0, 9);
  // Only QV_TEA_TOKEN_LEN characters are passed to the decoder, and any result other than exactly
  // nine bytes is rejected.
  if (token == nullptr || qv_base64_decode(token, QV_TEA_TOKEN_LEN, out, 9) != 9)
    return false;
  unsigned sum = 0;
  for (int i = 0; i < 9; ++i)
    sum += out[i];
  return sum % 256 == 0;
}

} // namespace

uint32_t qv_hex_word(const char *text) {
  uint32_t r = 0;
  for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9')
      r = r * 16 + uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f')
      r = r * 16 + uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      r = r * 16 + uint32_t(c - 'A' + 10);
  }
  return r;
}

bool qv_tea_key_text_valid(const char *text) {
  if (text == nullptr || text[0] == '\0')
    return true;
  return std::strlen(text) == QV_TEA_KEY_TEXT_LEN && text[8] == ':' && text[17] == ':' &&
         text[26] == ':';
}

void qv_tea_key_text_to_groups(const char *text, char groups[4][9]) {
  const size_t len = text != nullptr ? std::strlen(text) : 0;
  for (int g = 0; g < 4; ++g) {
    size_t n = 0;
    // Group g takes characters 9g to 9g+7 and skips the colon at 9g+8. A short text leaves the
    // later groups shorter or empty.
    for (size_t i = size_t(g) * 9; i < len && i < size_t(g) * 9 + 8; ++i)
      groups[g][n++] = text[i];
    groups[g][n] = '\0';
  }
}

qv_tea_key qv_tea_key_from_groups(const char groups[4][9]) {
  char g[4][9];
  for (int i = 0; i < 4; ++i) { // tolerate a group without terminator
    std::memcpy(g[i], groups[i], 8);
    g[i][8] = '\0';
  }
  return {qv_hex_word(g[0]), qv_hex_word(g[1]), qv_hex_word(g[2]), qv_hex_word(g[3]), QV_TEA_DELTA};
}

qv_tea_key qv_tea_key_from_text(const char *text) {
  char groups[4][9];
  qv_tea_key_text_to_groups(text, groups);
  return qv_tea_key_from_groups(groups);
}

void qv_tea_encipher(uint32_t *y, uint32_t *z, const qv_tea_key *k) {
  uint32_t a = *y, b = *z, sum = 0;
  for (int i = 0; i < 32; ++i) {
    sum += k->delta;
    a += ((b << 4) + k->k0) ^ (b + sum) ^ ((b >> 5) + k->k1);
    b += ((a << 4) + k->k2) ^ (a + sum) ^ ((a >> 5) + k->k3);
  }
  *y = a;
  *z = b;
}

void qv_tea_decipher(uint32_t *y, uint32_t *z, const qv_tea_key *k) {
  uint32_t a = *y, b = *z, sum = 0xC6EF3720u;
  for (int i = 0; i < 32; ++i) {
    b -= ((a << 4) + k->k2) ^ (a + sum) ^ ((a >> 5) + k->k3);
    a -= ((b << 4) + k->k0) ^ (b + sum) ^ ((b >> 5) + k->k1);
    sum -= k->delta;
  }
  *y = a;
  *z = b;
}

void qv_tea_chain_block(uint32_t *y, uint32_t *z, const uint8_t block[8], const qv_tea_key *key) {
  *y ^= loadBe(block);
  *z ^= loadBe(block + 4);
  qv_tea_encipher(y, z, key);
}

void qv_tea_store_block(uint32_t y, uint32_t z, uint8_t out[8]) {
  for (int i = 0; i < 4; ++i) {
    out[i] = uint8_t(y >> (24 - 8 * i));
    out[4 + i] = uint8_t(z >> (24 - 8 * i));
  }
}

void qv_tea_decrypt_block(uint8_t block[8], const qv_tea_key *key) {
  uint32_t y = loadBe(block), z = loadBe(block + 4);
  qv_tea_decipher(&y, &z, key);
  qv_tea_store_block(y, z, block);
}

void qv_tea_mac(const uint8_t *data, int len, const qv_tea_key *key, uint8_t out[8]) {
  uint32_t y = 0, z = 0;
  for (int i = 0; i + 8 <= len; i += 8)
    qv_tea_chain_block(&y, &z, data + i, key);
  qv_tea_store_block(y, z, out);
}

bool qv_tea_check_mac(const uint8_t msg[48], const qv_tea_key *key) {
  uint32_t y = 0, z = 0;
  // Chains the first five blocks, then XORs in the stored MAC. The pair is zero only when the last
  // block equals the chained result.
  for (int i = 0; i < 40; i += 8)
    qv_tea_chain_block(&y, &z, msg + i, key);
  y ^= loadBe(msg + 40);
  z ^= loadBe(msg + 44);
  return y == 0 && z == 0;
}

void qv_tea_make_challenge(uint8_t buf[9], char text[13]) {
  // A process-wide generator seeded once from the clock and the system's
  // entropy source; it only has to give bytes 0..254.
  static std::mutex lock;
  static std::mt19937 gen([] {
    std::random_device rd;
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    std::seed_seq seq{uint32_t(rd()), uint32_t(rd()), uint32_t(now), uint32_t(now >> 32)};
    return std::mt19937(seq);
  }());
  {
    std::lock_guard l(lock);
    for (int i = 0; i < 8; ++i)
      buf[i] = uint8_t(gen() % 255);
  }
  buf[8] = checkByte(buf);
  qv_base64_encode(buf, 9, text, 13);
  buf[8] = 0;
}

bool qv_tea_token_check(const char *token) {
  uint8_t bytes[9];
  return decodeToken(token, bytes);
}

int qv_tea_answer(const char *token, char *text, const qv_tea_key *key, int verify) {
  uint8_t b[9];
  if (!decodeToken(token, b))
    return -1;
  if (verify) {
    // The check byte is cleared and the first eight bytes are deciphered in place. A correct
    // answer then equals the challenge the caller kept.
    b[8] = 0;
    qv_tea_decrypt_block(b, key);
    return std::memcmp(b, text, 8) == 0 ? 0 : -2;
  }
  // Starting from a zero chain, this is one plain TEA encipherment of the challenge's first eight
  // bytes. A fresh check byte is then added so that the peer's decodeToken accepts the result.
  uint32_t y = 0, z = 0;
  qv_tea_chain_block(&y, &z, b, key);
  qv_tea_store_block(y, z, b);
  b[8] = checkByte(b);
  qv_base64_encode(b, 9, text, 13);
  return 0;
}
