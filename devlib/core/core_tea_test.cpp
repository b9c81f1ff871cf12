/*
 * Tests the TEA routines: the block cipher against a published vector and random round trips,
 * big-endian packing of blocks, and parsing and validation of the colon-separated hex key text. It
 * also tests nine-byte Base64 challenge tokens with their answers, and a MAC that any single
 * flipped bit breaks. Challenges are decoded with the base64 functions to confirm their byte
 * rules. qv_tea_answer runs in mode 0 to answer a token and in mode 1 to check an answer against
 * the challenge bytes.
 */
#include "devlib/core/base64.h"
#include "devlib/core/tea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Every test key uses QV_TEA_DELTA as its round constant.
qv_tea_key key(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return {a, b, c, d, QV_TEA_DELTA};
}

// A 12-character token of nine bytes whose sum is `sum` modulo 256.
std::string tokenWithSum(unsigned sum) {
  uint8_t b[9] = {10, 20, 30, 40, 50, 60, 70, 80, 0};
  unsigned s = 0;
  for (int i = 0; i < 8; ++i)
    s += b[i];
  // The first eight bytes add to 360, and 360 % 256 = 104, so for sum 0 the last byte is (256 + 0
  // - 104) % 256 = 152.
  b[8] = uint8_t((256 + sum - s % 256) % 256);
  char text[13];
  qv_base64_encode(b, 9, text, sizeof text);
  return text;
}

} // namespace

TEST(Tea, PublishedVectorForTheZeroKey) {
  const qv_tea_key k = key(0, 0, 0, 0);
  uint32_t y = 0, z = 0;
  qv_tea_encipher(&y, &z, &k);
  EXPECT_EQ(y, 0x41EA3A0Au);
  EXPECT_EQ(z, 0x94BAA940u);
  qv_tea_decipher(&y, &z, &k);
  EXPECT_EQ(y, 0u);
  EXPECT_EQ(z, 0u);
}

TEST(Tea, DecipherUndoesEncipherForAnyBlockAndKey) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    const qv_tea_key k = key(rng(), rng(), rng(), rng());
    const uint32_t y0 = rng(), z0 = rng();
    uint32_t y = y0, z = z0;
    qv_tea_encipher(&y, &z, &k);
    // Encipher must change the block before decipher restores it.
    EXPECT_FALSE(y == y0 && z == z0);
    qv_tea_decipher(&y, &z, &k);
    EXPECT_EQ(y, y0);
    EXPECT_EQ(z, z0);
  }
}

TEST(Tea, BlockBytesAreBigEndian) {
  const qv_tea_key k = key(1, 2, 3, 4);
  uint8_t block[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  uint32_t y = 0, z = 0;
  // The two words are read from the block's bytes with the most significant byte first.
  qv_tea_chain_block(&y, &z, block, &k);
  uint32_t ey = 0x01234567u, ez = 0x89ABCDEFu;
  qv_tea_encipher(&ey, &ez, &k);
  EXPECT_EQ(y, ey);
  EXPECT_EQ(z, ez);
  uint8_t out[8];
  qv_tea_store_block(y, z, out);
  qv_tea_decrypt_block(out, &k);
  EXPECT_EQ(std::memcmp(out, block, 8), 0);
}

TEST(TeaKeyText, FormIsChecked) {
  EXPECT_TRUE(qv_tea_key_text_valid(""));
  EXPECT_TRUE(qv_tea_key_text_valid(QV_TEA_DEFAULT_KEY));
  // Only four 8-digit groups joined by colons, 35 characters in all, pass; 34 and 36 characters
  // fail, as does a dash in any separator position.
  EXPECT_FALSE(qv_tea_key_text_valid("9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C"));   // 34
  EXPECT_FALSE(qv_tea_key_text_valid("9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C60")); // 36
  EXPECT_FALSE(qv_tea_key_text_valid("9A3C5E71-2B4D6F80:C1E3A5B7:D9F2B4C6"));
  EXPECT_FALSE(qv_tea_key_text_valid("9A3C5E71:2B4D6F80-C1E3A5B7:D9F2B4C6"));
  EXPECT_FALSE(qv_tea_key_text_valid("9A3C5E71:2B4D6F80:C1E3A5B7-D9F2B4C6"));
}

TEST(TeaKeyText, WordsAndCase) {
  const qv_tea_key up = qv_tea_key_from_text("9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6");
  const qv_tea_key low = qv_tea_key_from_text("9a3c5e71:2b4d6f80:c1e3a5b7:d9f2b4c6");
  EXPECT_EQ(up.k0, 0x9A3C5E71u);
  EXPECT_EQ(up.k1, 0x2B4D6F80u);
  EXPECT_EQ(up.k2, 0xC1E3A5B7u);
  EXPECT_EQ(up.k3, 0xD9F2B4C6u);
  EXPECT_EQ(up.delta, QV_TEA_DELTA);
  // Upper- and lower-case digits give identical keys.
  EXPECT_EQ(std::memcmp(&up, &low, sizeof up), 0);

  const qv_tea_key empty = qv_tea_key_from_text("");
  EXPECT_EQ(empty.k0 | empty.k1 | empty.k2 | empty.k3, 0u);
  // Non-hex characters are skipped, so "12x4" reads as 0x124.
  EXPECT_EQ(qv_hex_word("12x4"), 0x124u); // other characters are skipped
  EXPECT_EQ(qv_hex_word(""), 0u);

  // Four groups of 8 hex digits, each with a terminator.
  char groups[4][9];
  qv_tea_key_text_to_groups(QV_TEA_DEFAULT_KEY, groups);
  EXPECT_STREQ(groups[3], "D9F2B4C6");
  const qv_tea_key g = qv_tea_key_from_groups(groups);
  EXPECT_EQ(std::memcmp(&g, &up, sizeof g), 0);
}

TEST(TeaToken, ChallengeFollowsTheByteRules) {
  for (int i = 0; i < 300; ++i) {
    uint8_t buf[9];
    char text[13];
    // buf[8] stays 0 while the encoded ninth byte makes all nine decoded bytes sum to 0 modulo
    // 256, and none of the first eight bytes is 255.
    qv_tea_make_challenge(buf, text);
    ASSERT_EQ(std::strlen(text), 12u);
    EXPECT_EQ(buf[8], 0);
    uint8_t decoded[9];
    ASSERT_EQ(qv_base64_decode(text, 12, decoded, 9), 9);
    unsigned sum = 0;
    for (int b = 0; b < 9; ++b)
      sum += decoded[b];
    EXPECT_EQ(sum % 256, 0u);
    for (int b = 0; b < 8; ++b) {
      EXPECT_NE(decoded[b], 255);
      EXPECT_EQ(decoded[b], buf[b]);
    }
  }
}

TEST(TeaToken, AnswerVerifiesWithTheSameKeyOnly) {
  const qv_tea_key k = qv_tea_key_from_text(QV_TEA_DEFAULT_KEY);
  const qv_tea_key other = qv_tea_key_from_text("00000001:00000000:00000000:00000000");
  for (int i = 0; i < 50; ++i) {
    uint8_t challenge[9];
    char token[13];
    qv_tea_make_challenge(challenge, token);
    char answer[13];
    // Mode 1 returns 0 when the answer matches the challenge bytes and -2 when it was made with
    // another key.
    ASSERT_EQ(qv_tea_answer(token, answer, &k, 0), 0);
    EXPECT_TRUE(qv_tea_token_check(answer));
    EXPECT_EQ(qv_tea_answer(answer, reinterpret_cast<char *>(challenge), &k, 1), 0);

    char wrong[13];
    ASSERT_EQ(qv_tea_answer(token, wrong, &other, 0), 0);
    EXPECT_EQ(qv_tea_answer(wrong, reinterpret_cast<char *>(challenge), &k, 1), -2);
  }
}

TEST(TeaToken, EmptyKeyStillRoundTrips) {
  const qv_tea_key k = qv_tea_key_from_text("");
  uint8_t challenge[9];
  char token[13], answer[13];
  qv_tea_make_challenge(challenge, token);
  ASSERT_EQ(qv_tea_answer(token, answer, &k, 0), 0);
  EXPECT_EQ(qv_tea_answer(answer, reinterpret_cast<char *>(challenge), &k, 1), 0);
}

TEST(TeaToken, WrongCheckByteIsRejectedInBothModes) {
  const qv_tea_key k = key(1, 2, 3, 4);
  const std::string bad = tokenWithSum(1);
  const std::string good = tokenWithSum(0);
  char out[13] = {};
  // A token whose bytes do not sum to 0 modulo 256 gets -1 in either mode.
  EXPECT_EQ(qv_tea_answer(bad.c_str(), out, &k, 0), -1);
  EXPECT_EQ(qv_tea_answer(bad.c_str(), out, &k, 1), -1);
  EXPECT_EQ(qv_tea_answer(good.c_str(), out, &k, 0), 0);
  EXPECT_FALSE(qv_tea_token_check(bad.c_str()));
  EXPECT_FALSE(qv_tea_token_check("!!!!!!!!!!!B")); // outside the alphabet: meaningless bytes
}

TEST(TeaMac, CheckAcceptsTheMacAndRejectsAnyFlippedBit) {
  const qv_tea_key k = qv_tea_key_from_text(QV_TEA_DEFAULT_KEY);
  uint8_t msg[48];
  for (int i = 0; i < 40; ++i)
    msg[i] = uint8_t(i * 7 + 3);
  // The MAC of the 40 message bytes is written to the 8 bytes after them, and check_mac reads all
  // 48.
  qv_tea_mac(msg, 40, &k, msg + 40);
  EXPECT_TRUE(qv_tea_check_mac(msg, &k));
  // Each of the 384 bits, in the message and the MAC alike, is flipped in turn and must fail the
  // check, then is restored.
  for (int bit = 0; bit < 48 * 8; ++bit) {
    msg[bit / 8] ^= uint8_t(1u << (bit % 8));
    EXPECT_FALSE(qv_tea_check_mac(msg, &k)) << bit;
    msg[bit / 8] ^= uint8_t(1u << (bit % 8));
  }
}
