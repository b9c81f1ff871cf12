/*
 * Keeps passwords and other secrets in an IniFile as enciphered blocks written in hex, and makes
 * and answers challenge tokens. Texts are zero-padded into fixed arrays; Encode cuts them into
 * 4-byte pieces and fills each one to an 8-byte block with random bytes before enciphering it with
 * the store key. Reads first check StoredSecretState, which needs exactly two hex digits per
 * stored byte. Decode then deciphers the blocks and keeps the first 4 bytes of each. Tokens are 9
 * bytes in base64: 8 data bytes plus a check byte.
 */
#include "engine/base/password_store.h"

#include "devlib/core/base64.h"
#include "engine/base/ini_file.h"
#include "engine/base/store_settings.h"

#include <QRandomGenerator>
#include <algorithm>
#include <vector>

namespace {

const QString GeneralSection = QStringLiteral("GENERAL");
const QString PasswordIniKey = QStringLiteral("Password");

uint32_t LoadBe(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t LoadLe(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The negated sum makes all nine bytes add up to 0 mod 256: bytes that sum to 300 give 212, and
// 300 + 212 = 512.
uint8_t CheckByte(const uint8_t *bytes) {
  unsigned sum = 0;
  for (int i = 0; i < 8; ++i)
    sum += bytes[i];
  return uint8_t(-sum);
}

// Copies at most min(text size, maxChars, N) bytes and leaves the rest zero. Secrets take 47 of 48
// bytes, so at least one zero always ends them. A 16-character password fills its key with no zero
// left.
template <size_t N> std::array<uint8_t, N> Padded(const QByteArray &text, size_t maxChars) {
  std::array<uint8_t, N> out{};
  const size_t n = std::min({size_t(text.size()), maxChars, N});
  std::copy_n(reinterpret_cast<const uint8_t *>(text.constData()), n, out.begin());
  return out;
}

// The bytes before the first zero, or all N when there is none.
template <size_t N> QByteArray UpToZero(const std::array<uint8_t, N> &bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
  return QByteArray(reinterpret_cast<const char *>(bytes.data()), end - bytes.begin());
}

// blocks * 4 text bytes -> blocks * 8 stored bytes.
QByteArray Encode(const uint8_t *text, int blocks, const qv_tea_key &key) {
  // The filler only has to make encodings differ; a fresh value per block
  // from the process generator does that even within one second.
  QRandomGenerator *random = QRandomGenerator::global();
  QByteArray stored(blocks * 8, '\0');
  for (int i = 0; i < blocks; ++i) {
    uint8_t block[8];
    std::copy_n(text + 4 * i, 4, block);
    // A fresh filler per block makes the same text encode differently each time it is written.
    const uint32_t filler = random->generate();
    for (int b = 0; b < 4; ++b)
      block[4 + b] = uint8_t(filler >> (8 * b));
    uint32_t y = LoadBe(block);
    uint32_t z = LoadBe(block + 4);
    qv_tea_encipher(&y, &z, &key);
    qv_tea_store_block(y, z, reinterpret_cast<uint8_t *>(stored.data()) + 8 * i);
  }
  return stored;
}

// Up to blocks * 8 stored bytes (zero-filled when fewer) -> blocks * 4 text bytes.
void Decode(const QByteArray &stored, int blocks, const qv_tea_key &key, uint8_t *text) {
  // Zero-filled, so a shorter stored value still gives blocks * 8 bytes to decipher. This happens
  // when ReadBinary stops at a bad hex pair.
  std::vector<uint8_t> bytes(size_t(blocks) * 8, 0);
  std::copy_n(reinterpret_cast<const uint8_t *>(stored.constData()),
              std::min(size_t(stored.size()), bytes.size()), bytes.begin());
  for (int i = 0; i < blocks; ++i) {
    qv_tea_decrypt_block(bytes.data() + 8 * i, &key);
    // Only the first half of each deciphered block is text; the filler half is dropped.
    std::copy_n(bytes.data() + 8 * i, 4, text + 4 * i);
  }
}

std::string EncodeToken(const uint8_t bytes[9]) {
  // One spare character, zero-initialised; exactly QV_TEA_TOKEN_LEN characters are returned.
  char text[QV_TEA_TOKEN_LEN + 1] = {};
  qv_base64_encode(bytes, 9, text, sizeof text);
  return std::string(text, QV_TEA_TOKEN_LEN);
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

} // namespace

TPasswordKey PasswordKeyFromText(const QByteArray &password) {
  return Padded<16>(password, 16);
}

QByteArray PasswordKeyText(const TPasswordKey &key) {
  return UpToZero(key);
}

TSecretText SecretFromText(const QByteArray &text) {
  return Padded<48>(text, 47);
}

QByteArray SecretText(const TSecretText &secret) {
  return UpToZero(secret);
}

TStoredSecret StoredSecretState(const IniFile &ini, const QString &section, const QString &key,
                                int blocks) {
  const QString value = ini.ReadString(section, key, QString());
  if (value.isEmpty())
    return TStoredSecret::Absent;
  // Each block is 8 bytes and each byte two hex digits, so 3 blocks need exactly 48 characters.
  // Any other length is Invalid, even if it is hex.
  if (value.size() != blocks * 16)
    return TStoredSecret::Invalid;
  const bool hex = std::all_of(value.begin(), value.end(), [](QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
  });
  return hex ? TStoredSecret::Valid : TStoredSecret::Invalid;
}

TStoredSecret StoredPasswordState(const IniFile &ini) {
  return StoredSecretState(ini, GeneralSection, PasswordIniKey, PasswordBlocks);
}

TPasswordKey ReadPassword(const IniFile &ini) {
  return ReadPassword(ini, StoreKey());
}

TPasswordKey ReadPassword(const IniFile &ini, const qv_tea_key &storeKey) {
  switch (StoredPasswordState(ini)) {
  case TStoredSecret::Absent:
    // An absent password means the default one. A malformed value gives an all-zero key instead,
    // so it matches neither the default nor a real password.
    return PasswordKeyFromText(DefaultAdminPassword());
  case TStoredSecret::Invalid:
    return TPasswordKey{};
  case TStoredSecret::Valid:
    break;
  }
  TPasswordKey out{};
  Decode(ini.ReadBinary(GeneralSection, PasswordIniKey), PasswordBlocks, storeKey, out.data());
  return out;
}

bool IsDefaultPassword(const TPasswordKey &key) {
  // key[0] != 0 keeps a key whose first byte is zero from counting as the default, such as the one
  // ReadPassword returns for an invalid value.
  return key[0] != 0 && key == PasswordKeyFromText(DefaultAdminPassword());
}

void WritePassword(IniFile &ini, const QByteArray &password) {
  WritePassword(ini, password, StoreKey());
}

void WritePassword(IniFile &ini, const QByteArray &password, const qv_tea_key &storeKey) {
  const TPasswordKey text = PasswordKeyFromText(password);
  // Encode uses fresh filler, so writing the same password again would change the line each time.
  // Skipping it keeps Text() equal to the file, and Save then leaves the file alone.
  if (StoredPasswordState(ini) == TStoredSecret::Valid && ReadPassword(ini, storeKey) == text)
    return;
  ini.WriteBinary(GeneralSection, PasswordIniKey, Encode(text.data(), PasswordBlocks, storeKey));
}

TSecretText ReadSecret(const IniFile &ini, const QString &section, const QString &key,
                       const QByteArray &defaultText) {
  return ReadSecret(ini, section, key, defaultText, StoreKey());
}

TSecretText ReadSecret(const IniFile &ini, const QString &section, const QString &key,
                       const QByteArray &defaultText, const qv_tea_key &storeKey) {
  // Absent and malformed values alike fall back to defaultText.
  if (StoredSecretState(ini, section, key, SecretBlocks) != TStoredSecret::Valid)
    return SecretFromText(defaultText);
  TSecretText out{};
  Decode(ini.ReadBinary(section, key), SecretBlocks, storeKey, out.data());
  return out;
}

void WriteSecret(IniFile &ini, const QString &section, const QString &key,
                 const TSecretText &text) {
  WriteSecret(ini, section, key, text, StoreKey());
}

void WriteSecret(IniFile &ini, const QString &section, const QString &key, const TSecretText &text,
                 const qv_tea_key &storeKey) {
  // Same reasoning as for passwords: the check runs only on a Valid value, so the empty default is
  // never what gets compared.
  if (StoredSecretState(ini, section, key, SecretBlocks) == TStoredSecret::Valid &&
      ReadSecret(ini, section, key, {}, storeKey) == text)
    return;
  ini.WriteBinary(section, key, Encode(text.data(), SecretBlocks, storeKey));
}

std::optional<TTokenBytes> CheckToken(std::string_view token) {
  char chars[QV_TEA_TOKEN_LEN];
  int n = 0;
  // Characters outside the base64 alphabet ('=', blanks, line breaks) are skipped. Anything after
  // the first QV_TEA_TOKEN_LEN kept characters is ignored.
  for (char c : token) {
    if (n == QV_TEA_TOKEN_LEN)
      break;
    if (IsBase64Char(c))
      chars[n++] = c;
  }
  if (n < QV_TEA_TOKEN_LEN)
    return std::nullopt;
  TTokenBytes bytes{};
  // The kept characters must decode to exactly nine bytes.
  if (qv_base64_decode(chars, QV_TEA_TOKEN_LEN, bytes.data(), bytes.size()) != 9)
    return std::nullopt;
  unsigned sum = 0;
  for (uint8_t b : bytes)
    sum += b;
  // The check byte rule of CheckByte: all nine bytes must add up to a multiple of 256.
  if (sum % 256 != 0)
    return std::nullopt;
  return bytes;
}

std::optional<std::string> AnswerToken(std::string_view token, const TPasswordKey &passwordKey) {
  const std::optional<TTokenBytes> challenge = CheckToken(token);
  if (!challenge)
    return std::nullopt;
  // The cipher key is the 16 password-key bytes read as four little-endian words, plus
  // QV_TEA_DELTA.
  const qv_tea_key key{LoadLe(passwordKey.data()), LoadLe(passwordKey.data() + 4),
                       LoadLe(passwordKey.data() + 8), LoadLe(passwordKey.data() + 12),
                       QV_TEA_DELTA};
  uint32_t y = 0;
  uint32_t z = 0;
  qv_tea_chain_block(&y, &z, challenge->data(), &key);
  uint8_t answer[9];
  qv_tea_store_block(y, z, answer);
  // The answer gets its own check byte, so it passes CheckToken on the other side.
  answer[8] = CheckByte(answer);
  return EncodeToken(answer);
}

std::string MakeToken(uint8_t a, uint8_t b, uint8_t c) {
  // The caller's three bytes come first and bytes 3 to 7 are random. Byte 8 is the check byte, so
  // CheckToken accepts the result.
  uint8_t bytes[9] = {a, b, c};
  QRandomGenerator *random = QRandomGenerator::global();
  for (int i = 3; i < 8; ++i)
    bytes[i] = uint8_t(random->bounded(256));
  bytes[8] = CheckByte(bytes);
  return EncodeToken(bytes);
}
