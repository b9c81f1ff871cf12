/*
 * Checks the Base64 functions against the RFC 4648 vectors in both directions. It also checks that
 * neither function writes past the given room, and runs a nine-byte round trip that includes a
 * byte above 127.
 */
#include "devlib/core/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
// Pairs a plain text with its expected encoding.
struct Vector {
  const char *plain;
  const char *encoded;
};
// RFC 4648, section 10.
const Vector kRfc[] = {{"", ""},
                       {"f", "Zg=="},
                       {"fo", "Zm8="},
                       {"foo", "Zm9v"},
                       {"foob", "Zm9vYg=="},
                       {"fooba", "Zm9vYmE="},
                       {"foobar", "Zm9vYmFy"}};
} // namespace

TEST(Base64, EncodesTheRfcVectors) {
  for (const auto &v : kRfc) {
    // 16 characters hold the longest vector's 8 plus the terminator.
    char out[16];
    const int n = qv_base64_encode(reinterpret_cast<const unsigned char *>(v.plain),
                                   std::strlen(v.plain), out, sizeof out);
    EXPECT_EQ(n, int(std::strlen(v.encoded)));
    EXPECT_STREQ(out, v.encoded);
  }
}

TEST(Base64, DecodesTheRfcVectors) {
  for (const auto &v : kRfc) {
    unsigned char out[16] = {};
    const int n = qv_base64_decode(v.encoded, std::strlen(v.encoded), out, sizeof out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), size_t(n)), v.plain);
  }
}

TEST(Base64, NeverWritesPastTheRoom) {
  // Seven is one short of the eight characters that "foobar" needs, so encode refuses and returns
  // -1.
  char small[7];
  EXPECT_EQ(qv_base64_encode(reinterpret_cast<const unsigned char *>("foobar"), 6, small, 7), -1);
  char exact[8];
  EXPECT_EQ(qv_base64_encode(reinterpret_cast<const unsigned char *>("foobar"), 6, exact, 8), 8);

  // The 0xAA guard byte shows that decode stops at room 3 and never writes the fourth byte.
  unsigned char out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(qv_base64_decode("Zm9vYmFy", 8, out, 3), 3);
  EXPECT_EQ(out[3], 0xAA);
}

TEST(Base64, NineBytesAreTwelveCharacters) {
  const unsigned char nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 220};
  // 13 leaves room for the terminator after the 12 characters.
  char text[13];
  ASSERT_EQ(qv_base64_encode(nine, 9, text, sizeof text), 12);
  unsigned char back[9];
  ASSERT_EQ(qv_base64_decode(text, 12, back, 9), 9);
  EXPECT_EQ(std::memcmp(back, nine, 9), 0);
}
