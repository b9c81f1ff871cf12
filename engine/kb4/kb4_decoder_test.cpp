/*
 * Tests the streaming decoder on files built by the simulated device writer, and the CFB decipher
 * against libmcrypt's own cfb mode. The decode helper feeds a file in pieces of a chosen size. It
 * records whether every feed succeeded, whether finish accepted the digest, and all bytes passed
 * to the output. Random data comes from a seeded Mersenne Twister, so each test sees the same
 * bytes on every run.
 */
#include "engine/kb4/kb4_decoder.h"
#include "sim/kb4/kb4_file_writer.h"

#include <gtest/gtest.h>

#include <mcrypt.h>

#include <random>
#include <string>

namespace {

using kb4sim::kb4FileBytes;
using kb4sim::Kb4FileParams;

const Kb4FileParams kOfficeFile{"KB4-OFFICE", "240131_235959_0042", "s3cret"};

std::string randomBytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char &c : s)
    c = static_cast<char>(gen());
  return s;
}

struct Decoded {
  bool fed = false;
  bool ok = false;
  std::string data;
};

// Feeds the file in pieces of the given size (0: all at once).
Decoded decode(const std::string &file, std::string_view password, std::size_t piece = 0) {
  Decoded d;
  Kb4Decoder decoder(password, [&](const char *p, std::size_t n) {
    d.data.append(p, n);
    return true;
  });
  d.fed = true;
  std::string_view rest(file);
  std::size_t step = piece ? piece : rest.size();
  // Feeding stops at the first refusal, and finish runs only when all feeds succeeded.
  while (!rest.empty() && d.fed) {
    std::size_t n = std::min(step, rest.size());
    d.fed = decoder.feed(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  d.ok = d.fed && decoder.finish();
  return d;
}

TEST(Kb4Decoder, DecodesWhatTheDeviceWrote) {
  std::string data = randomBytes(100000);
  Decoded d = decode(kb4FileBytes(kOfficeFile, data), kOfficeFile.password);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.data, data);
}

TEST(Kb4Decoder, EverySplitOfTheInputGivesTheSameResult) {
  std::string data = randomBytes(300, 3);
  std::string file = kb4FileBytes(kOfficeFile, data);
  // Piece sizes from one byte up to the whole file put a boundary at every offset: inside the
  // header, the preamble, a slice and the trailing digest.
  for (std::size_t piece = 1; piece <= file.size(); ++piece) {
    Decoded d = decode(file, kOfficeFile.password, piece);
    ASSERT_TRUE(d.ok) << "piece " << piece;
    ASSERT_EQ(d.data, data) << "piece " << piece;
  }
}

TEST(Kb4Decoder, SmallestFileDecodesToNoData) {
  std::string file = kb4FileBytes(kOfficeFile, "");
  // 46 header bytes, 8 preamble bytes and 32 digest characters: the shortest well-formed file
  // carries no data.
  ASSERT_EQ(file.size(), 46u + 8 + 32);
  Decoded d = decode(file, kOfficeFile.password);
  EXPECT_TRUE(d.ok);
  EXPECT_TRUE(d.data.empty());
}

TEST(Kb4Decoder, HeaderIsAvailable) {
  std::string file = kb4FileBytes(kOfficeFile, "x");
  Kb4Decoder decoder(kOfficeFile.password, [](const char *, std::size_t) { return true; });
  // Forty-five bytes stop one short of the header, so no header is available yet.
  decoder.feed(std::string_view(file).substr(0, 45));
  EXPECT_FALSE(decoder.header());
  decoder.feed(std::string_view(file).substr(45));
  ASSERT_TRUE(decoder.header());
  EXPECT_EQ(decoder.header()->deviceId, kOfficeFile.deviceId);
  EXPECT_EQ(decoder.header()->fileId, kOfficeFile.fileId);
}

TEST(Kb4Decoder, AnyCorruptedByteAfterTheHeaderFailsTheDigest) {
  std::string data = randomBytes(64, 5);
  std::string file = kb4FileBytes(kOfficeFile, data);
  // The preamble's plain text is discarded, but its cipher bytes feed the
  // register of the first data bytes, so a change there fails too.
  for (std::size_t i = 46; i < file.size(); ++i) {
    std::string bad = file;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(decode(bad, kOfficeFile.password).ok) << "offset " << i;
  }
}

TEST(Kb4Decoder, WrongPasswordFails) {
  std::string file = kb4FileBytes(kOfficeFile, "call records");
  EXPECT_FALSE(decode(file, "wrong").ok);
}

TEST(Kb4Decoder, KeyIsThePasswordCutTo32Bytes) {
  Kb4FileParams params = kOfficeFile;
  // The writer gets a 39-byte password; decoding must work with any password whose first 32 bytes
  // agree with it.
  params.password = std::string(32, 'k') + "ignored";
  std::string file = kb4FileBytes(params, "data");
  EXPECT_TRUE(decode(file, std::string(32, 'k')).ok);
  EXPECT_TRUE(decode(file, std::string(32, 'k') + "other").ok);
}

TEST(Kb4Decoder, TruncatedFilesFail) {
  std::string file = kb4FileBytes(kOfficeFile, "0123456789");
  // Cuts inside the header (0, 10), at its end (46), inside and at the end of the preamble (53,
  // 54), inside the data (60), inside the digest (85), and one short of the full 96-byte file
  // (95).
  for (std::size_t size : {0, 10, 46, 53, 54, 60, 85, 95})
    EXPECT_FALSE(decode(file.substr(0, size), kOfficeFile.password).ok) << size;
}

TEST(Kb4Decoder, OtherMagicStopsAtOnce) {
  std::string file = kb4FileBytes(kOfficeFile, "data");
  // Changing the second magic byte must fail on the header, before any output.
  file[1] = 'X';
  int outputs = 0;
  Kb4Decoder decoder(kOfficeFile.password,
                     [&](const char *, std::size_t) { return ++outputs, true; });
  EXPECT_FALSE(decoder.feed(file));
  EXPECT_FALSE(decoder.finish());
  EXPECT_EQ(outputs, 0);
}

TEST(Kb4Decoder, RefusedOutputStopsDecoding) {
  std::string file = kb4FileBytes(kOfficeFile, randomBytes(1000));
  // The output refuses the first batch, so feed fails as soon as body reaches it.
  Kb4Decoder decoder(kOfficeFile.password, [](const char *, std::size_t) { return false; });
  EXPECT_FALSE(decoder.feed(file));
  EXPECT_TRUE(decoder.outputFailed());
  EXPECT_FALSE(decoder.finish());
}

// The decipher must agree with the library's own 8-bit CFB mode, whatever
// the register and however the stream is cut.
TEST(Kb4CfbDecipher, MatchesTheLibraryCfbMode) {
  std::string key = "the key";
  std::string iv = randomBytes(8, 11);
  std::string clear = randomBytes(20000, 12);
  std::string cipher = clear;
  // The reference cipher text comes from libmcrypt's cfb mode with the same zero-padded 32-byte
  // key and a random eight-byte initial vector.
  MCRYPT td = mcrypt_module_open(const_cast<char *>("blowfish"), nullptr, const_cast<char *>("cfb"),
                                 nullptr);
  ASSERT_TRUE(td != MCRYPT_FAILED);
  std::string padded = key + std::string(32 - key.size(), '\0');
  ASSERT_GE(mcrypt_generic_init(td, padded.data(), 32, iv.data()), 0);
  mcrypt_generic(td, cipher.data(), static_cast<int>(cipher.size()));
  mcrypt_generic_deinit(td);
  mcrypt_module_close(td);

  // Pieces shorter than eight bytes, equal to the 4096-byte internal slice, just above it, and the
  // whole 20000 bytes check that the register carries across decrypt calls and slices.
  for (std::size_t piece : {1, 7, 4096, 5000, 20000}) {
    Kb4CfbDecipher decipher(key);
    ASSERT_TRUE(decipher.ok());
    decipher.setRegister(reinterpret_cast<const std::uint8_t *>(iv.data()));
    std::string out = cipher;
    for (std::size_t at = 0; at < out.size(); at += piece)
      decipher.decrypt(reinterpret_cast<std::uint8_t *>(out.data() + at),
                       std::min(piece, out.size() - at));
    EXPECT_EQ(out, clear) << "piece " << piece;
  }
}

} // namespace
