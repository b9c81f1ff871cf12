// The channel key table: what show prints is what set takes back, the
// accepted spellings of modes, schedules and devices, and the JSON types.
#include "control/ctl/ctl_format.h"
#include "control/ctl/ctl_keys.h"
#include "engine/base/date_time.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace ctl;

namespace {

// Sets the fields the keys read, including Pswd and all four counters. This lets the tests look
// for the secret in the output and compare the printed values.
TChannelRecord Sample() {
  TChannelRecord r = EmptyChannelRecord();
  r.Complete = 1;
  r.Name.Set("pbx west");
  r.IP.Set("10.0.0.5");
  r.Port = 2001;
  r.Mode = 1;
  r.Nvt = 1;
  r.Auth = 1;
  r.DownloadFreq = 8;
  r.User.Set("Tundra");
  r.FtpPort = 22;
  r.FtpFile.Set("default.dat");
  r.FileDestDir.Set("$(DEST_DIR)/Quarvel/Orlix");
  r.FileSrcDir.Set("/var/mail/kb4");
  r.FilePrefix.Set("$(CHANNEL_NAME)_");
  r.FileExt.Set("txt");
  r.FileDateFormat.Set("YYYYMMDD");
  r.FileDateEnable = 1;
  r.ShareReadOnly = 1;
  r.LogEnable = 1;
  r.MAC.Set("00:1A:2B:3C:4D:5E");
  r.Pswd.Set("9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6");
  r.NextDue = DateTimeNone;
  r.LastDownload = EncodeDateTime(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
  r.Status = {1, 2, 3, 4};
  return r;
}

// Each key that has a parser and is not secret must accept the text show prints for it. The text
// is parsed into an empty record and then over a copy of the sample, and re-printing the copy must
// give the same text. The count of 23 must change whenever such a key is added or removed.
TEST(CtlKeys, WhatShowPrintsSetTakesBack) {
  const TChannelRecord sample = Sample();
  const TKeyView shown{0, sample, sample.Status};
  int settable = 0;
  for (const TChannelKey &key : ChannelKeys()) {
    if (!key.Parse || key.Secret)
      continue;
    ++settable;
    TChannelRecord r = EmptyChannelRecord();
    QString error;
    ASSERT_TRUE(key.Parse(key.Text(shown), r, error)) << key.Name << ": " << error.toStdString();
    // Only the key's own fields change: copy them over the sample's others.
    TChannelRecord merged = sample;
    key.Parse(key.Text(shown), merged, error);
    EXPECT_EQ(key.Text({0, merged, merged.Status}), key.Text(shown)) << key.Name;
  }
  EXPECT_EQ(settable, 23);
}

// Mode spellings ignore case and allow dashes and spaces, and they also accept short names and the
// numeric code. A number given for schedule counts minutes, so 60 becomes code 7 and 720 code 12.
// MAC addresses are upper-cased. file_prefix drops leading spaces but keeps trailing ones.
TEST(CtlKeys, SpellingsOfModesSchedulesDevicesAndFlags) {
  const struct {
    const char *Key, *Value, *Shown;
  } cases[] = {
      {"mode", "KB2 RAW", "KB2 RAW (0)"},
      {"mode", "kb2 - repbuf", "KB2 REPBUF (1)"},
      {"mode", "auto", "KB2 AUTO (2)"},
      {"mode", "KB4 - FTP-SERVER", "KB4 FTP-SERVER (3)"},
      {"mode", "ftp", "KB4 FTP-SERVER (3)"},
      {"mode", "4", "KB4 EMAIL (4)"},
      {"schedule", "1 Minute", "1 minute (1)"},
      {"schedule", "15 minutes", "15 minutes (5)"},
      {"schedule", "24 Hours", "24 hours (13)"},
      {"schedule", "60", "1 hour (7)"},
      {"schedule", "720", "12 hours (12)"},
      {"device", "192.168.1.20:4001", "192.168.1.20:4001"},
      {"device", "*:2005", "*:2005"},
      {"server_role", "On", "yes"},
      {"telnet", "false", "no"},
      {"mac", "00:1a:2b:3c:4d:5e", "00:1A:2B:3C:4D:5E"},
      {"file_prefix", "  A ", "A "},
  };
  for (const auto &c : cases) {
    TChannelRecord r = EmptyChannelRecord();
    QString error;
    const TChannelKey *key = FindChannelKey(c.Key);
    ASSERT_TRUE(key->Parse(c.Value, r, error)) << c.Key << "=" << c.Value;
    EXPECT_EQ(key->Text({0, r, r.Status}).toStdString(), c.Shown) << c.Key << "=" << c.Value;
  }
  // Schedule "3" is refused because no schedule lasts 3 minutes. Addresses are refused when they
  // have a leading-zero octet, letters, or a port past 65535. Every refusal must also leave an
  // error text.
  const struct {
    const char *Key, *Value;
  } refused[] = {
      {"mode", "5"},
      {"mode", "kb3"},
      {"schedule", "3"},
      {"schedule", "0"},
      {"device", "10.0.0.1"},
      {"device", "10.0.0.01:23"},
      {"device", "a.b.c.d:23"},
      {"device", "10.0.0.1:65536"},
      {"ip", "10.0.0"},
      {"port", "0"},
      {"port", "x"},
      {"telnet", "maybe"},
      {"name", "line\nbreak"},
      {"name", "é€"},
      {"user", "this user name is too long"},
      {"tea_key", "9A3C5E71:2B4D6F80:C1E3A5B7"},
      {"tea_key", "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4CX"},
      {"password", ""},
      {"mac", "00:1A:2B:3C:4D"},
  };
  for (const auto &c : refused) {
    TChannelRecord r = EmptyChannelRecord();
    QString error;
    EXPECT_FALSE(FindChannelKey(c.Key)->Parse(QString::fromUtf8(c.Value), r, error))
        << c.Key << "=" << c.Value;
    EXPECT_FALSE(error.isEmpty());
  }
}

// One device value sets IP, Port and Server together and marks all three. "*:port" makes the
// channel listen but keeps the earlier address. tea_key accepts lower-case hex and marks only
// Pswd.
TEST(CtlKeys, ParsingMarksTheFieldsItFills) {
  TChannelRecord r = EmptyChannelRecord();
  QString error;
  ASSERT_TRUE(FindChannelKey("device")->Parse("10.1.2.3:23", r, error));
  EXPECT_EQ(r.IPMark, 1);
  EXPECT_EQ(r.PortMark, 1);
  EXPECT_EQ(r.ServerMark, 1);
  ASSERT_TRUE(FindChannelKey("device")->Parse("*:2001", r, error));
  EXPECT_EQ(r.Server, 1);
  EXPECT_EQ(r.IP.Get(), "10.1.2.3"); // the address is kept for later
  ASSERT_TRUE(FindChannelKey("tea_key")->Parse("0123abcd:4567EF01:89ABCDEF:FEDCBA98", r, error));
  EXPECT_EQ(r.PswdMark, 1);
  EXPECT_EQ(r.NameMark, 0);
}

// JSON values are typed. The schedule is given in minutes, so code 8 becomes 120. DateTimeNone
// becomes null, other dates become ISO strings, and no secret key appears. A key is present in the
// JSON exactly when it has a Text printer.
TEST(CtlKeys, JsonHasTypedValuesAndNoSecret) {
  const TChannelRecord sample = Sample();
  const QJsonObject o =
      QJsonDocument::fromJson(QByteArray::fromStdString(FormatChannelJson(4, sample, "/d/p.txt")))
          .object();
  EXPECT_EQ(o["index"].toInt(), 4);
  EXPECT_EQ(o["name"].toString(), "pbx west");
  EXPECT_EQ(o["mode"].toInt(), 1);
  EXPECT_EQ(o["schedule"].toInt(), 120);
  EXPECT_EQ(o["telnet"].toBool(), true);
  EXPECT_TRUE(o["active"].isBool());
  EXPECT_TRUE(o["next_due"].isNull());
  EXPECT_EQ(QDateTime::fromString(o["last_download"].toString(), Qt::ISODate),
            QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
  EXPECT_EQ(o["device"].toString(), "10.0.0.5:2001");
  EXPECT_EQ(o["data_file_path"].toString(), "/d/p.txt");
  EXPECT_EQ(o["queue"].toInt(), 3);
  EXPECT_FALSE(o.contains("tea_key"));
  EXPECT_FALSE(o.contains("password"));
  const std::string text = FormatChannelJson(4, sample, "/d/p.txt");
  EXPECT_EQ(text.find("9A3C5E71"), std::string::npos);
  // Every printed key is in the JSON, under the same name.
  for (const TChannelKey &key : ChannelKeys())
    EXPECT_EQ(o.contains(key.Name), key.Text != nullptr) << key.Name;

  // A DownloadFreq of 0 matches no schedule, so its JSON value is null instead of a number.
  TChannelRecord never = sample;
  never.DownloadFreq = 0;
  EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(FormatChannelJson(0, never, "")))
                  .object()["schedule"]
                  .isNull());
}

// Each log line is one compact object followed by a single newline. Quotes and tabs in the text
// are escaped inside it, and the received time keeps its milliseconds.
TEST(CtlKeys, LogLinesAreOneCompactObjectEach) {
  const QDateTime at(QDate(2024, 5, 6), QTime(7, 8, 9, 250));
  const std::string line = FormatLogJson(at, "dev: \"quoted\"\ttab");
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
  EXPECT_EQ(o["text"].toString(), "dev: \"quoted\"\ttab");
  EXPECT_EQ(QDateTime::fromString(o["received"].toString(), Qt::ISODateWithMs), at);
}

} // namespace
