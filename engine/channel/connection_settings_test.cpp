/*
 * Tests the IP value parser and the INI round trip of connection settings: defaults for absent
 * keys, a missing section, blanks in the IP value, key order, the secret never being stored in
 * clear text, and the cut of a long secret.
 */
#include "engine/channel/connection_settings.h"

#include "engine/base/ini_file.h"
#include "engine/channel/ini_file_fixture.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Each row gives a raw value and the expected address and port. ":4001" yields an empty address,
// and anything after a second colon spoils the port.
TEST(ConnectionSettingsIp, ParsesAddressAndPort) {
  const struct {
    const char *value;
    const char *address;
    int port;
  } cases[] = {
      {"10.0.0.7:4001", "10.0.0.7", 4001},
      {" 10.0.0.7 : 4001 ", "10.0.0.7", 4001},
      {"10.0.0.7", "10.0.0.7", 23},
      {"10.0.0.7:x", "10.0.0.7", 23},
      {"10.0.0.7:", "10.0.0.7", 23},
      {"", "127.0.0.1", 23},
      {"   ", "127.0.0.1", 23},
      {"host:1:2", "host", 23},
      {":4001", "", 4001},
  };
  for (const auto &c : cases) {
    const TDeviceAddress a = ParseIpValue(c.value);
    EXPECT_EQ(a.Address, c.address) << c.value;
    EXPECT_EQ(a.Port, c.port) << c.value;
  }
  EXPECT_EQ(FormatIpValue("10.0.0.7", 4001), "10.0.0.7:4001");
}

class ConnectionSettings : public IniFileFixture {};

TEST_F(ConnectionSettings, AbsentKeysGiveTheFileDefaults) {
  Write("[CHANNEL0]\nName=PBX\n");
  TConnectionSettings s;
  // Non-default values are placed first so the test proves that absent keys overwrite them instead
  // of keeping them.
  s.User.clear();
  s.Port = 1;
  ASSERT_TRUE(ReadConnectionSettings(IniFile(file_), "CHANNEL0", s));
  EXPECT_EQ(s.Mode, 2);
  EXPECT_EQ(s.Address, "127.0.0.1");
  EXPECT_EQ(s.Port, 23);
  EXPECT_TRUE(s.Nvt);
  EXPECT_FALSE(s.Server);
  EXPECT_FALSE(s.Auth);
  EXPECT_EQ(s.User, "user");
  EXPECT_EQ(s.Pswd, "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6");
  EXPECT_TRUE(s.Pasive);
  EXPECT_EQ(s.FtpPort, 22);
  EXPECT_EQ(s.FtpFile, "default.dat");
}

TEST_F(ConnectionSettings, MissingSectionLeavesEverything) {
  Write("[GENERAL]\n");
  TConnectionSettings s;
  s.Address = "kept";
  EXPECT_FALSE(ReadConnectionSettings(IniFile(file_), "CHANNEL0", s));
  EXPECT_EQ(s.Address, "kept");
}

TEST_F(ConnectionSettings, BlanksAroundTheIpParts) {
  Write("[CHANNEL0]\nIP= 10.0.0.7 : 4001 \nMode=7\n");
  TConnectionSettings s;
  ASSERT_TRUE(ReadConnectionSettings(IniFile(file_), "CHANNEL0", s));
  EXPECT_EQ(s.Address, "10.0.0.7");
  EXPECT_EQ(s.Port, 4001);
  EXPECT_EQ(s.Mode, 7); // passed on as read; the connection ignores it
}

// Writes a channel key before the connection keys to check that the connection keys follow the
// channel's own keys.
TEST_F(ConnectionSettings, StoredValuesReadBackWithTheSecretEncrypted) {
  TConnectionSettings s;
  s.Mode = 3;
  s.Address = "192.168.1.5";
  s.Port = 4001;
  s.Nvt = false;
  s.Server = true;
  s.Auth = true;
  s.User = "ftpuser";
  s.Pswd = "0123ABCD:4567EF01:89ABCDEF:01234567";
  s.Pasive = false;
  s.FtpPort = 2121;
  s.FtpFile = "data.dat";
  {
    IniFile ini(file_);
    ini.WriteString("CHANNEL1", "Name", "PBX");
    WriteConnectionSettings(ini, "CHANNEL1", s);
    ASSERT_TRUE(ini.Save());
  }
  const QString text = Text();
  EXPECT_FALSE(text.contains("0123ABCD")) << "secret stored in clear";
  EXPECT_TRUE(text.contains("IP=192.168.1.5:4001"));
  // The stored secret must be a line of exactly 192 uppercase hex digits.
  EXPECT_TRUE(text.contains(QRegularExpression("\\nPswd=[0-9A-F]{192}\\n"))) << text.toStdString();
  const char *order[] = {"Name", "Mode", "IP",     "Nvt",     "Server", "Auth",
                         "User", "Pswd", "Pasive", "FtpPort", "FtpFile"};
  // Each key must appear after the previous one. The leading "\n" in the pattern makes each match
  // begin at a line start.
  qsizetype at = -1;
  for (const char *key : order) {
    const qsizetype pos = text.indexOf(QRegularExpression(QString("\\n%1=").arg(key)));
    EXPECT_GT(pos, at) << key;
    at = pos;
  }

  TConnectionSettings r;
  ASSERT_TRUE(ReadConnectionSettings(IniFile(file_), "CHANNEL1", r));
  EXPECT_EQ(r.Mode, 3);
  EXPECT_EQ(r.Address, s.Address);
  EXPECT_EQ(r.Port, s.Port);
  EXPECT_EQ(r.Nvt, s.Nvt);
  EXPECT_EQ(r.Server, s.Server);
  EXPECT_EQ(r.Auth, s.Auth);
  EXPECT_EQ(r.User, s.User);
  EXPECT_EQ(r.Pswd, s.Pswd);
  EXPECT_EQ(r.Pasive, s.Pasive);
  EXPECT_EQ(r.FtpPort, s.FtpPort);
  EXPECT_EQ(r.FtpFile, s.FtpFile);
}

// A 60-character secret is written and read back as its first 47 characters.
TEST_F(ConnectionSettings, LongSecretIsCutTo47Characters) {
  TConnectionSettings s;
  s.Pswd = QString(60, u'k');
  {
    IniFile ini(file_);
    WriteConnectionSettings(ini, "CHANNEL0", s);
    ASSERT_TRUE(ini.Save());
  }
  TConnectionSettings r;
  ASSERT_TRUE(ReadConnectionSettings(IniFile(file_), "CHANNEL0", r));
  EXPECT_EQ(r.Pswd, QString(47, u'k'));
}

} // namespace
