/*
 * Tests ReadChannelSettings and WriteChannelSettings against INI text that the fixture writes with
 * Write and returns with Text. A missing section makes the read report false and leaves the struct
 * alone. A present section resets every key it lacks to its read default. A written section reads
 * back field for field, with keys in a fixed order. The prefix, queue file name and schedule code
 * are cleaned as they are read.
 */
#include "engine/channel/channel_settings.h"

#include "engine/base/ini_file.h"
#include "engine/channel/ini_file_fixture.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

class ChannelSettings : public IniFileFixture {};

TEST_F(ChannelSettings, MissingSectionLeavesEverything) {
  Write("[CHANNEL1]\nName=x\n");
  TChannelSettings s;
  s.Name = "kept";
  // The file only holds another channel's section, so the read fails and s keeps the value set
  // before it.
  EXPECT_FALSE(ReadChannelSettings(IniFile(file_), ChannelSection(0), s));
  EXPECT_EQ(s.Name, "kept");
}

TEST_F(ChannelSettings, AbsentKeysGiveTheirDefaults) {
  Write("[CHANNEL0]\nMode=1\n");
  TChannelSettings s;
  s.Name = "changed";
  s.TmpFileName = "tmp-9-1.00";
  // The section exists but holds only Mode, so every other key is overwritten with its read
  // default, including the two values set above.
  ASSERT_TRUE(ReadChannelSettings(IniFile(file_), "CHANNEL0", s));
  const TChannelSettings d;
  EXPECT_EQ(s.Name, "<Unknown>");
  EXPECT_TRUE(s.LogEnable);
  EXPECT_TRUE(s.AutoActive);
  EXPECT_EQ(s.FileDestDir, "$(DEST_DIR)/Quarvel/Orlix");
  EXPECT_EQ(s.FileSrcDir, "$(SRC_DIR)/Quarvel/Orlix/Src");
  // Read defaults are not the constructor's defaults: FileSrcDir is filled in when read but empty
  // in a new struct.
  EXPECT_EQ(d.FileSrcDir, ""); // a new channel has none
  EXPECT_EQ(s.FilePrefix, "$(CHANNEL_NAME)");
  EXPECT_EQ(s.FileExt, "txt");
  EXPECT_EQ(s.FileDateFormat, "YYYYMMDD");
  EXPECT_TRUE(s.FileDateEnable);
  EXPECT_EQ(s.TmpFileName, "");
  EXPECT_EQ(s.DownloadFreq, 1);
  EXPECT_TRUE(s.ShareReadOnly);
  EXPECT_EQ(s.MAC, "00:00:00:00:00:00");
}

TEST_F(ChannelSettings, StoredValuesReadBackInKeyOrder) {
  TChannelSettings s;
  s.Name = "PBX";
  s.LogEnable = false;
  s.AutoActive = false;
  s.FileDestDir = "/srv/$(CHANNEL_NAME)";
  s.FileSrcDir = "$(SRC_DIR)\\mail";
  s.FilePrefix = "A ";
  s.FileExt = "log";
  s.FileDateFormat = "YYMM";
  s.FileDateEnable = false;
  s.TmpFileName = "tmp-3-45418.52";
  s.DownloadFreq = 13;
  s.ShareReadOnly = false;
  s.MAC = "00:20:4A:01:02:03";
  {
    IniFile ini(file_);
    WriteChannelSettings(ini, ChannelSection(2), s);
    ASSERT_TRUE(ini.Save());
  }
  const QString text = Text();
  // The prefix is stored between double quotes, so its trailing blank survives the file.
  EXPECT_TRUE(text.contains("FilePrefix=\"A \"")) << text.toStdString();
  const char *order[] = {
      "Name",    "LogEnable",      "AutoActive",     "FileDestDir", "FileSrcDir",   "FilePrefix",
      "FileExt", "FileDateFormat", "FileDateEnable", "TmpFileName", "DownloadFreq", "ShareReadOnly",
      "MAC"};
  // Starting at -1 lets the first key sit anywhere. A missing key gives -1, which fails the check.
  // The leading newline in the pattern keeps "Name=" from matching inside "TmpFileName=".
  qsizetype at = -1;
  for (const char *key : order) {
    const qsizetype pos = text.indexOf(QRegularExpression(QString("\\n%1=").arg(key)));
    EXPECT_GT(pos, at) << key;
    at = pos;
  }

  TChannelSettings r;
  // A lowercase section name still finds the section, so the lookup ignores case.
  ASSERT_TRUE(ReadChannelSettings(IniFile(file_), "channel2", r));
  EXPECT_EQ(r.Name, s.Name);
  EXPECT_EQ(r.LogEnable, s.LogEnable);
  EXPECT_EQ(r.AutoActive, s.AutoActive);
  EXPECT_EQ(r.FileDestDir, s.FileDestDir);
  EXPECT_EQ(r.FileSrcDir, s.FileSrcDir);
  EXPECT_EQ(r.FilePrefix, "A ");
  EXPECT_EQ(r.FileExt, s.FileExt);
  EXPECT_EQ(r.FileDateFormat, s.FileDateFormat);
  EXPECT_EQ(r.FileDateEnable, s.FileDateEnable);
  EXPECT_EQ(r.TmpFileName, s.TmpFileName);
  EXPECT_EQ(r.DownloadFreq, s.DownloadFreq);
  EXPECT_EQ(r.ShareReadOnly, s.ShareReadOnly);
  EXPECT_EQ(r.MAC, s.MAC);
}

TEST_F(ChannelSettings, PrefixLosesLeadingBlanksAndQuotes) {
  // Leading blanks and quote characters are dropped from the read prefix; the trailing blank
  // stays.
  Write("[CHANNEL0]\nFilePrefix=\" \"\"A\" \"\n");
  TChannelSettings s;
  ASSERT_TRUE(ReadChannelSettings(IniFile(file_), "CHANNEL0", s));
  EXPECT_EQ(s.FilePrefix, "A ");
  // Only leading blanks go, and an all-blank string becomes empty.
  EXPECT_EQ(StripLeadingBlanks(" A "), "A ");
  EXPECT_EQ(StripLeadingBlanks("   "), "");
}

TEST_F(ChannelSettings, QueueFileNameMustBePlain) {
  const struct {
    const char *stored;
    const char *read;
  } cases[] = {{"tmp-1-45000.25", "tmp-1-45000.25"},
               {"../../etc/x", ""},
               {"a\\b", ""},
               {"..", ""},
               {".", ""}};
  // Only a plain name is kept. A relative path, a backslash, "." or ".." is read as an empty name.
  for (const auto &c : cases) {
    Write(QByteArray("[CHANNEL0]\nTmpFileName=") + c.stored + "\n");
    TChannelSettings s;
    ASSERT_TRUE(ReadChannelSettings(IniFile(file_), "CHANNEL0", s));
    EXPECT_EQ(s.TmpFileName, c.read) << c.stored;
  }
}

TEST_F(ChannelSettings, OutOfRangeScheduleCodeIsNeverDue) {
  // 300 is read as 0, while 14 is read unchanged even though the schedule table ends at 13 (see
  // the channel tests).
  Write("[CHANNEL0]\nDownloadFreq=300\n[CHANNEL1]\nDownloadFreq=14\n");
  TChannelSettings s;
  ASSERT_TRUE(ReadChannelSettings(IniFile(file_), "CHANNEL0", s));
  EXPECT_EQ(s.DownloadFreq, 0);
  ASSERT_TRUE(ReadChannelSettings(IniFile(file_), "CHANNEL1", s));
  EXPECT_EQ(s.DownloadFreq, 14);
}

} // namespace
