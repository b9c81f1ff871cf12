#pragma once
// TEA primitives, the key text, the 8-byte CBC-MAC and the 12-character
// challenge/answer tokens (9 bytes: 8 payload bytes and a check byte that
// makes the nine sum to 0 modulo 256, carried as base64).
//
// How a family uses it: the side that challenges calls qv_tea_make_challenge,
// sends the 12-character text and keeps the 8 bytes; it checks the peer's
// answer with qv_tea_answer(answer, kept, key, 1). The side that is
// challenged calls qv_tea_answer(token, out, key, 0) and sends `out`. -1 maps
// to code 76, -2 to code 79. Keys come from qv_tea_key_from_text or
// qv_tea_key_from_groups (a settings record's four 9-char groups).
#include <cstdint>

constexpr uint32_t QV_TEA_DELTA = 0x9E3779B9u;
constexpr int QV_TEA_TOKEN_LEN = 12; // characters of a token (no terminator)
constexpr int QV_TEA_KEY_TEXT_LEN = 35;
constexpr const char *QV_TEA_DEFAULT_KEY = "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6";

struct qv_tea_key {
  uint32_t k0, k1, k2, k3;
  uint32_t delta; // QV_TEA_DELTA in every key the system builds
};

// Folds a group left to right: result * 16 + digit for 0-9, a-f, A-F; other
// characters are skipped; stops at the terminator. Empty: 0.
uint32_t qv_hex_word(const char *text);

// The form the object layer accepts: empty, or 35 characters with ':' at
// positions 8, 17 and 26 (0-based).
bool qv_tea_key_text_valid(const char *text);
// Key from a key text (empty text: 0,0,0,0). The form is not checked here.
qv_tea_key qv_tea_key_from_text(const char *text);
// Key from four zero-terminated groups of up to 8 digits (9 chars each).
qv_tea_key qv_tea_key_from_groups(const char groups[4][9]);
// Splits a key text into four zero-terminated groups (empty text: four empty).
void qv_tea_key_text_to_groups(const char *text, char groups[4][9]);

void qv_tea_encipher(uint32_t *y, uint32_t *z, const qv_tea_key *key);
void qv_tea_decipher(uint32_t *y, uint32_t *z, const qv_tea_key *key);
// y ^= block word 0, z ^= block word 1 (big-endian), then encipher.
void qv_tea_chain_block(uint32_t *y, uint32_t *z, const uint8_t block[8], const qv_tea_key *key);
void qv_tea_store_block(uint32_t y, uint32_t z, uint8_t out[8]);
void qv_tea_decrypt_block(uint8_t block[8], const qv_tea_key *key);
// MAC of `len` bytes (a multiple of 8) into out[8].
void qv_tea_mac(const uint8_t *data, int len, const qv_tea_key *key, uint8_t out[8]);
// true when the last 8 of the 48 bytes are the MAC of the first 40.
bool qv_tea_check_mac(const uint8_t msg[48], const qv_tea_key *key);

// Fills buf[0..8] with a challenge (bytes 0..254, byte 8 the check byte),
// writes its 12 characters to text (plus a terminator: 13 chars of room),
// then sets buf[8] = 0 so that bytes 0..7 are the kept challenge.
void qv_tea_make_challenge(uint8_t buf[9], char text[13]);

// Answer mode (verify 0): `token` is the peer's challenge; the 12-character
// answer goes to `text` (13 chars of room). Verify mode (verify 1): `token` is
// the peer's answer and `text` holds the 8 kept challenge bytes. 0 success;
// -1 the token's bytes do not sum to 0; -2 (verify) the answer does not match.
int qv_tea_answer(const char *token, char *text, const qv_tea_key *key, int verify);

// True when the first 12 characters decode to nine bytes summing to 0.
bool qv_tea_token_check(const char *token);
