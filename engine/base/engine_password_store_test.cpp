/*
 * Tests how secrets and the admin password are kept in an ini file and how challenge tokens are
 * made, checked and answered. Values are encrypted with a TEA key (StoreKey unless one is passed)
 * and stored as hex. Each write encodes afresh, so equal secrets differ on disk, yet rewriting an
 * unchanged value keeps its stored text. Reading tells absent, invalid and valid values apart:
 * absent values give the default, a malformed channel secret gives the caller's default, and a
 * malformed admin password gives the empty key instead. The store key and default password can be
 * set from the environment. Tokens are 12 base64 characters holding 9 bytes.
 */
#include "engine/base/password_store.h"

#include "devlib/core/base64.h"
#include "engine/base/ini_file.h"
#include "engine/base/store_settings.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cstdlib>
#include <set>

namespace {

// Text stored as a secret; the file must hold it neither in clear nor as hex.
const char kTeaKeyText[] = "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6";

QByteArray ReadAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
  // The previous value is saved so the destructor can put it back.
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name))
      old_ = old;
    setenv(name, value, 1);
  }
  // Restores or removes the variable, so later tests see the environment unchanged.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

private:
  const char *name_;
  std::optional<std::string> old_;
};

class PasswordStore : public ::testing::Test {
protected:
  testsupport::TempDir dir;
  QString path = QString::fromStdString(dir.file("Orlix.ini"));
};

TEST_F(PasswordStore, SameSecretTwiceGivesTwoEncodingsThatBothReadBack) {
  IniFile ini(path);
  WriteSecret(ini, "CHANNEL0", "Pswd", SecretFromText(kTeaKeyText));
  WriteSecret(ini, "CHANNEL1", "Pswd", SecretFromText(kTeaKeyText));
  ASSERT_TRUE(ini.Save());

  IniFile back(path);
  const QString first = back.ReadString("CHANNEL0", "Pswd", "");
  const QString second = back.ReadString("CHANNEL1", "Pswd", "");
  // 192 hex digits, that is 96 stored bytes, in upper case.
  EXPECT_EQ(first.size(), 192);
  EXPECT_EQ(first, first.toUpper());
  // Each write gives a new encoding of the same secret.
  EXPECT_NE(first, second);
  EXPECT_EQ(SecretText(ReadSecret(back, "CHANNEL0", "Pswd", "")), kTeaKeyText);
  // Section and key names match regardless of case.
  EXPECT_EQ(SecretText(ReadSecret(back, "channel1", "PSWD", "")), kTeaKeyText);

  const QByteArray file = ReadAll(path);
  EXPECT_FALSE(file.contains(kTeaKeyText));
  // Neither the plain text nor its hex spelling appears anywhere in the file.
  EXPECT_FALSE(file.toUpper().contains(QByteArray(kTeaKeyText).toHex().toUpper()));
}

TEST_F(PasswordStore, WrongStoreKeyReadsGarbage) {
  const qv_tea_key writer = qv_tea_key_from_text("01234567:89ABCDEF:01234567:89ABCDEF");
  const qv_tea_key reader = qv_tea_key_from_text("76543210:FEDCBA98:76543210:FEDCBA98");
  IniFile ini(path);
  WriteSecret(ini, "CHANNEL0", "Pswd", SecretFromText("ftp-secret"), writer);
  WritePassword(ini, "admin", writer);

  EXPECT_EQ(SecretText(ReadSecret(ini, "CHANNEL0", "Pswd", "", writer)), "ftp-secret");
  // Reading with another key does not fail; it just yields different text.
  EXPECT_NE(SecretText(ReadSecret(ini, "CHANNEL0", "Pswd", "", reader)), "ftp-secret");
  EXPECT_EQ(PasswordKeyText(ReadPassword(ini, writer)), "admin");
  EXPECT_NE(PasswordKeyText(ReadPassword(ini, reader)), "admin");
}

TEST_F(PasswordStore, AbsentOrEmptyValueGivesTheDefault) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[GENERAL]\nPassword=\n[CHANNEL0]\nPswd=\n[CHANNEL1]\nPswd=not hex\n");
  f.close();
  const IniFile ini(path);

  // An empty password entry reads as the built-in default password.
  EXPECT_EQ(PasswordKeyText(ReadPassword(ini)), "tamba");
  EXPECT_EQ(SecretText(ReadSecret(ini, "CHANNEL0", "Pswd", kTeaKeyText)), kTeaKeyText);
  // Unlike the admin password below, a channel secret that is not hex reads as the caller's
  // default.
  EXPECT_EQ(SecretText(ReadSecret(ini, "CHANNEL1", "Pswd", kTeaKeyText)), kTeaKeyText);
  // A missing section also gives the caller's default.
  EXPECT_EQ(SecretText(ReadSecret(ini, "CHANNEL9", "Pswd", "dflt")), "dflt");

  const IniFile none(QString::fromStdString(dir.file("missing.ini")));
  const TPasswordKey expected = PasswordKeyFromText("tamba");
  // With no file at all, the default password key is used.
  EXPECT_EQ(ReadPassword(none), expected);
}

TEST_F(PasswordStore, ShortOrLongStoredValuesAreCutOrZeroFilled) {
  const qv_tea_key key = StoreKey();
  IniFile ini(path);
  // Raw values of 3 and 500 bytes, neither the length an encoding produces.
  ini.WriteBinary("GENERAL", "Password", QByteArray(3, '\x41'));
  ini.WriteBinary("CHANNEL0", "Pswd", QByteArray(500, '\x42'));
  // Decoding must not read or write past its blocks, whatever is stored.
  (void)ReadPassword(ini, key);
  (void)ReadSecret(ini, "CHANNEL0", "Pswd", "", key);

  WritePassword(ini, "pw", key);
  const QByteArray stored = ini.ReadBinary("GENERAL", "Password");
  // An encoded password takes 32 bytes.
  ASSERT_EQ(stored.size(), 32);
  EXPECT_EQ(PasswordKeyText(ReadPassword(ini, key)), "pw");
  // A value of another length is not an encoding of ours: no password.
  ini.WriteBinary("GENERAL", "Password", stored + QByteArray(40, '\x7f'));
  // 32 plus 40 bytes is not accepted: the result is the empty key, not the default.
  EXPECT_EQ(ReadPassword(ini, key), TPasswordKey{});
}

TEST_F(PasswordStore, MalformedPasswordRefusesInsteadOfFallingBackToTheDefault) {
  struct Case {
    const char *value;
    TStoredSecret state;
  };
  // Empty values, and a pair of quotes, count as absent; non-hex text, odd digit counts and values
  // too short count as invalid.
  const Case cases[] = {{"", TStoredSecret::Absent},     {"ZZ", TStoredSecret::Invalid},
                        {"A", TStoredSecret::Invalid},   {"0", TStoredSecret::Invalid},
                        {"ABC", TStoredSecret::Invalid}, {"\"\"", TStoredSecret::Absent}};
  for (const Case &c : cases) {
    IniFile ini(path);
    ini.WriteString("GENERAL", "Password", c.value);
    EXPECT_EQ(StoredPasswordState(ini), c.state) << c.value;
    const TPasswordKey key = ReadPassword(ini);
    // Only an absent value yields the default password.
    EXPECT_EQ(IsDefaultPassword(key), c.state == TStoredSecret::Absent) << c.value;
    if (c.state == TStoredSecret::Invalid) {
      // An invalid value gives the empty key, so a damaged entry never falls back to the default
      // password.
      EXPECT_EQ(key, TPasswordKey{}) << c.value;
    }
  }
  IniFile ini(path);
  WritePassword(ini, "admin");
  EXPECT_EQ(StoredPasswordState(ini), TStoredSecret::Valid);
  // Lower-case hex digits decode just as upper-case ones do.
  ini.WriteString("GENERAL", "Password", ini.ReadString("GENERAL", "Password", "").toLower());
  EXPECT_EQ(PasswordKeyText(ReadPassword(ini)), "admin") << "hex digits in either case";
}

TEST_F(PasswordStore, MalformedChannelSecretReadsAsTheDefault) {
  IniFile ini(path);
  WriteSecret(ini, "CHANNEL0", "Pswd", SecretFromText("ftp-secret"));
  const QString good = ini.ReadString("CHANNEL0", "Pswd", "");
  // One digit short, one byte too many, and a non-hex start; each gives the caller's default,
  // unlike the admin password.
  for (const QString &bad : {good.left(191), good + "00", QString("ZZ") + good.mid(2)}) {
    ini.WriteString("CHANNEL0", "Pswd", bad);
    EXPECT_EQ(StoredSecretState(ini, "CHANNEL0", "Pswd", SecretBlocks), TStoredSecret::Invalid);
    EXPECT_EQ(SecretText(ReadSecret(ini, "CHANNEL0", "Pswd", "dflt")), "dflt");
  }
}

TEST_F(PasswordStore, RewritingTheSameSecretKeepsTheStoredValue) {
  IniFile ini(path);
  WriteSecret(ini, "CHANNEL0", "Pswd", SecretFromText("ftp-secret"));
  WritePassword(ini, "admin");
  const QString secret = ini.ReadString("CHANNEL0", "Pswd", "");
  const QString password = ini.ReadString("GENERAL", "Password", "");
  WriteSecret(ini, "CHANNEL0", "Pswd", SecretFromText("ftp-secret"));
  WritePassword(ini, "admin");
  // Rewriting equal text leaves the stored string as it was, even though a fresh write would give
  // a new encoding.
  EXPECT_EQ(ini.ReadString("CHANNEL0", "Pswd", ""), secret);
  EXPECT_EQ(ini.ReadString("GENERAL", "Password", ""), password);
  WriteSecret(ini, "CHANNEL0", "Pswd", SecretFromText("other"));
  WritePassword(ini, "other");
  EXPECT_NE(ini.ReadString("CHANNEL0", "Pswd", ""), secret);
  EXPECT_EQ(PasswordKeyText(ReadPassword(ini)), "other");
}

TEST_F(PasswordStore, TextsAreCutToTheirFields) {
  const QByteArray longText(60, 'k');
  const TSecretText secret = SecretFromText(longText);
  // The secret keeps 47 characters, and byte 47 holds a terminating zero.
  EXPECT_EQ(SecretText(secret), QByteArray(47, 'k'));
  EXPECT_EQ(secret[47], 0);
  // The password key keeps its first 16 characters.
  EXPECT_EQ(PasswordKeyText(PasswordKeyFromText("0123456789abcdefXYZ")), "0123456789abcdef");
}

TEST_F(PasswordStore, BuiltInValuesAreSettings) {
  const qv_tea_key builtIn = StoreKey();
  {
    ScopedEnv key("ORLIX_STORE_KEY", "01234567:89ABCDEF:01234567:89ABCDEF");
    ScopedEnv password("ORLIX_DEFAULT_PASSWORD", "site-pw");
    const qv_tea_key set = StoreKey();
    // k1 is the second word of the key text.
    EXPECT_EQ(set.k1, 0x89ABCDEFu);
    EXPECT_EQ(DefaultAdminPassword(), "site-pw");
    // With no file, the overridden default password is the one read.
    EXPECT_EQ(PasswordKeyText(ReadPassword(IniFile(path))), "site-pw");

    IniFile ini(path);
    WriteSecret(ini, "CHANNEL0", "Pswd", SecretFromText("s"));
    EXPECT_EQ(SecretText(ReadSecret(ini, "CHANNEL0", "Pswd", "", set)), "s");
    // A write without an explicit key uses the overridden key, so the built-in key cannot read it.
    EXPECT_NE(SecretText(ReadSecret(ini, "CHANNEL0", "Pswd", "", builtIn)), "s");
  }
  {
    ScopedEnv key("ORLIX_STORE_KEY", "not a key");
    const qv_tea_key fallback = StoreKey();
    // Key text that cannot be parsed gives the built-in key with the standard TEA delta.
    EXPECT_EQ(fallback.k0, builtIn.k0);
    EXPECT_EQ(fallback.k3, builtIn.k3);
    EXPECT_EQ(fallback.delta, QV_TEA_DELTA);
  }
  // Once the variable is restored, the built-in default returns.
  EXPECT_EQ(DefaultAdminPassword(), "tamba");
}

// Returns the byte sum modulo 256 of the 9 decoded bytes, or -1, which never equals 0, when
// decoding gives another count.
int ByteSum(const std::string &token) {
  unsigned char bytes[9] = {};
  if (qv_base64_decode(token.data(), token.size(), bytes, 9) != 9)
    return -1;
  unsigned sum = 0;
  for (unsigned char b : bytes)
    sum += b;
  return int(sum % 256);
}

TEST(Tokens, MadeTokensPassTheCheckAndCarryTheirBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    // The first three decoded bytes carry the arguments.
    const std::string token = MakeToken(1, 3, uint8_t(i % 2));
    ASSERT_EQ(token.size(), 12u);
    const auto bytes = CheckToken(token);
    ASSERT_TRUE(bytes) << token;
    EXPECT_EQ((*bytes)[0], 1);
    EXPECT_EQ((*bytes)[1], 3);
    EXPECT_EQ((*bytes)[2], i % 2);
    seen.insert(token);
  }
  // More than 190 distinct tokens out of 200 show that the remaining bytes change from call to
  // call.
  EXPECT_GT(seen.size(), 190u);
}

TEST(Tokens, ChangedCharacterFailsUnlessTheSumIsKept) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string token = MakeToken(1, 3, 0);
  int kept = 0;
  int failed = 0;
  for (size_t pos = 0; pos < token.size(); ++pos) {
    for (char c : alphabet) {
      if (c == token[pos])
        continue;
      std::string changed = token;
      changed[pos] = c;
      // CheckToken accepts a token exactly when its byte sum stays 0 modulo 256.
      const bool sumKept = ByteSum(changed) == 0;
      EXPECT_EQ(CheckToken(changed).has_value(), sumKept) << changed;
      (sumKept ? kept : failed)++;
    }
  }
  // There are 12 positions times 63 other characters, 756 changes in all, and more than 700 of
  // them must fail.
  EXPECT_GT(failed, 700);
}

TEST(Tokens, CharactersOutsideTheAlphabetAreSkipped) {
  const std::string token = MakeToken(1, 3, 1);
  std::string noisy = token;
  noisy.insert(5, "*");
  noisy.insert(0, " ");
  // Characters outside the base64 alphabet are skipped, so an inserted space or asterisk changes
  // nothing.
  EXPECT_EQ(CheckToken(noisy), CheckToken(token));
  EXPECT_FALSE(CheckToken(token.substr(0, 11)));
  // Eleven alphabet characters are too few, even with a skipped character added.
  EXPECT_FALSE(CheckToken(token.substr(0, 11) + "*"));
  EXPECT_FALSE(CheckToken(""));
}

TEST(Tokens, AnswerMatchesTheDeviceLibraryAnswerAndVerifies) {
  const TPasswordKey pw = PasswordKeyFromText("tamba");
  const qv_tea_key key{0x626d6174u, 0x00000061u, 0, 0, QV_TEA_DELTA}; // "tamba" as LE words
  for (int i = 0; i < 20; ++i) {
    const std::string token = MakeToken(1, 3, 0);
    const auto answer = AnswerToken(token, pw);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 12u);
    EXPECT_TRUE(CheckToken(*answer));

    char libAnswer[13] = {};
    // With a last argument of 0, the library answers the token, and its answer must equal
    // AnswerToken's.
    ASSERT_EQ(qv_tea_answer(token.c_str(), libAnswer, &key, 0), 0);
    EXPECT_EQ(*answer, libAnswer);

    const auto challenge = CheckToken(token);
    char kept[13] = {};
    std::copy_n(challenge->data(), 8, kept);
    // With a last argument of 1, given the answer and the first 8 decoded challenge bytes, the
    // library call must also return 0.
    EXPECT_EQ(qv_tea_answer(answer->c_str(), kept, &key, 1), 0);
  }
}

TEST(Tokens, AnswerDependsOnTheFirstSixteenPasswordCharactersOnly) {
  const std::string token = MakeToken(1, 3, 1);
  const auto a = AnswerToken(token, PasswordKeyFromText("0123456789abcdef"));
  const auto b = AnswerToken(token, PasswordKeyFromText("0123456789abcdefEXTRA"));
  const auto c = AnswerToken(token, PasswordKeyFromText("0123456789abcdeX"));
  ASSERT_TRUE(a && b && c);
  // Characters after the sixteenth are dropped when the key is built, so they cannot change the
  // answer.
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
}

TEST(Tokens, InvalidTokenHasNoAnswer) {
  std::string token = MakeToken(1, 3, 0);
  // The first character is the top six bits of byte 0: any change moves the sum.
  token[0] = token[0] == 'A' ? 'B' : 'A';
  ASSERT_FALSE(CheckToken(token));
  EXPECT_FALSE(AnswerToken(token, PasswordKeyFromText("tamba")));
  // A string too short to decode has no answer either.
  EXPECT_FALSE(AnswerToken("short", PasswordKeyFromText("tamba")));
}

} // namespace
