#pragma once
// Secrets in INI files and the login tokens of the control protocol.
//
// Storage: a secret of N*4 text bytes (zero-padded) is kept as N blocks of 8
// bytes, block i = text bytes 4i..4i+3 followed by 4 random filler bytes,
// each block enciphered on its own with TEA under the store key (words read
// big-endian), written as an INI binary value (upper-case hex). The filler
// makes two encodings of the same text differ; it is ignored on read. The
// administrator password uses 4 blocks (16 text bytes, [GENERAL] Password),
// channel secrets 12 blocks (48 bytes, a text of at most 47 characters and a
// zero). A value under the wrong store key reads back as garbage that is used
// as it is (the login then fails); a value that is not a valid encoding at
// all is told apart (StoredSecretState). Reading never fails.
//
// Tokens: 9 bytes that sum to 0 modulo 256 as 12 base64 characters. The
// server sends MakeToken(1, 3, host kind); both sides compute
// AnswerToken(token, password key) and the server compares the answers.
//
// The store key and the default administrator password come from
// store_settings.h. All functions are plain functions of their arguments (and
// of those settings), callable from any thread.
#include "devlib/core/tea.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class IniFile;

using TPasswordKey = std::array<uint8_t, 16>; // a password zero-padded to 16 bytes
using TSecretText = std::array<uint8_t, 48>;  // a secret text zero-padded to 48 bytes
using TTokenBytes = std::array<uint8_t, 9>;

inline constexpr int PasswordBlocks = 4;
inline constexpr int SecretBlocks = 12;

// A password as its 16-byte key: zero-padded, cut at 16 characters.
TPasswordKey PasswordKeyFromText(const QByteArray &password);
// The bytes of a password key up to the first zero.
QByteArray PasswordKeyText(const TPasswordKey &key);
// A secret as its 48-byte field: zero-padded, cut at 47 characters so the
// field always ends in a zero.
TSecretText SecretFromText(const QByteArray &text);
// The bytes of a secret up to the first zero.
QByteArray SecretText(const TSecretText &secret);

// What an INI key holding a secret holds: nothing (absent or empty value),
// a valid encoding (exactly blocks * 16 hexadecimal digits), or something
// else (a value edited by hand, cut, or not hexadecimal).
enum class TStoredSecret { Absent, Valid, Invalid };
TStoredSecret StoredSecretState(const IniFile &ini, const QString &section, const QString &key,
                                int blocks);
TStoredSecret StoredPasswordState(const IniFile &ini);

// [GENERAL] Password: DefaultAdminPassword() when it is absent or empty; all
// zeros (no password, every login refused) when it is not a valid encoding,
// so a damaged value never makes the default password valid again.
TPasswordKey ReadPassword(const IniFile &ini);
TPasswordKey ReadPassword(const IniFile &ini, const qv_tea_key &storeKey);
// The default administrator password is in effect: the key equals it.
bool IsDefaultPassword(const TPasswordKey &key);
// The warning the engine logs and Orlix_ctl prints while the default
// administrator password is in effect.
inline constexpr char DefaultPasswordWarning[] =
    "Warning: the default administrator password is in effect; anyone who knows it can change "
    "the configuration. Set another one with Orlix_passwd";
// Stores an administrator password. The engine never does this; Orlix_passwd,
// installers and tests prepare INI files with it. A stored value that
// already holds this password is kept as it is.
void WritePassword(IniFile &ini, const QByteArray &password);
void WritePassword(IniFile &ini, const QByteArray &password, const qv_tea_key &storeKey);

// A channel secret, or defaultText (zero-padded, cut at 47) when the key is
// absent, empty or not a valid encoding (StoredSecretState tells which).
TSecretText ReadSecret(const IniFile &ini, const QString &section, const QString &key,
                       const QByteArray &defaultText);
TSecretText ReadSecret(const IniFile &ini, const QString &section, const QString &key,
                       const QByteArray &defaultText, const qv_tea_key &storeKey);
// A stored value that already holds this text is kept as it is, so saving
// an unchanged configuration leaves the file unchanged.
void WriteSecret(IniFile &ini, const QString &section, const QString &key, const TSecretText &text);
void WriteSecret(IniFile &ini, const QString &section, const QString &key, const TSecretText &text,
                 const qv_tea_key &storeKey);

// The 9 bytes of a token when they sum to 0 modulo 256. Characters outside
// the base64 alphabet are skipped; the first 12 alphabet characters are the
// token, and fewer than 12 is a failure.
std::optional<TTokenBytes> CheckToken(std::string_view token);

// The 12-character answer to a valid token under a password key; nothing for
// an invalid token.
std::optional<std::string> AnswerToken(std::string_view token, const TPasswordKey &passwordKey);

// A fresh token: bytes a, b, c, five random bytes, the check byte.
std::string MakeToken(uint8_t a, uint8_t b, uint8_t c);
