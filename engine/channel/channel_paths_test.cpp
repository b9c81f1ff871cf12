/*
 * Checks the pattern functions against fixed defaults from Values(): macro replacement and letter
 * case, separator handling, macro order, inertness of hostile macro values, data file name repair
 * and folder creation.
 */
#include "engine/channel/channel_paths.h"

#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

TPatternValues Values(QString name = "PBX", QString ip = "192.168.1.5", QString port = "23") {
  return TPatternValues{"/data/dest", "/data/src", name, ip, port};
}

TEST(ChannelPaths, PrefixWithAddressAndPort) {
  // ":" turns into "." and macros match in any letter case.
  EXPECT_EQ(ExpandPrefix("$(CHANNEL_NAME)_$(IP):$(PORT)", Values()), "PBX_192.168.1.5.23");
  EXPECT_EQ(ExpandPrefix("$(channel_name)-$(Ip)", Values()), "PBX-192.168.1.5");
}

TEST(ChannelPaths, AngleBracketsLeaveThePrefixButNotTheFolder) {
  EXPECT_EQ(ExpandPrefix("<$(CHANNEL_NAME)>", Values()), "PBX");
  // Only ExpandPrefix strips angle brackets; a folder keeps them.
  EXPECT_EQ(ExpandDestFolder("$(DEST_DIR)/<$(CHANNEL_NAME)>", Values()), "/data/dest/<PBX>");
}

TEST(ChannelPaths, FoldersUseForwardSlashesWithoutTrailingSeparators) {
  EXPECT_EQ(ExpandDestFolder("$(DEST_DIR)\\Quarvel\\Orlix", Values()), "/data/dest/Quarvel/Orlix");
  // The trailing "/\/" becomes "///" and is trimmed away.
  EXPECT_EQ(ExpandDestFolder("$(DEST_DIR)/Quarvel/Orlix/\\/", Values()),
            "/data/dest/Quarvel/Orlix");
  EXPECT_EQ(ExpandSrcFolder("$(SRC_DIR)\\Quarvel\\Orlix\\Src", Values()),
            "/data/src/Quarvel/Orlix/Src");
  // Trimming stops at one character, so the root stays.
  EXPECT_EQ(ExpandDestFolder("/", Values()), "/");
  TPatternValues windowsStyle = Values();
  windowsStyle.DestDir = "\\srv\\data\\";
  EXPECT_EQ(ExpandDestFolder("$(DEST_DIR)", windowsStyle), "/srv/data");
}

TEST(ChannelPaths, EveryMacroInBothFolders) {
  const QString pattern = "$(DEST_DIR)/$(SRC_DIR)/$(CHANNEL_NAME)/$(IP)/$(PORT)";
  // Only trailing separators are trimmed; the "//" where two absolute folders meet stays.
  EXPECT_EQ(ExpandDestFolder(pattern, Values()), "/data/dest//data/src/PBX/192.168.1.5/23");
  EXPECT_EQ(ExpandSrcFolder(pattern, Values()), "/data/dest//data/src/PBX/192.168.1.5/23");
}

TEST(ChannelPaths, PathMacroOrderDiffersBetweenTheFolders) {
  // A default folder that itself names the other macro: the folder macro
  // replaced first is expanded inside the second.
  TPatternValues v = Values();
  v.DestDir = "/d/$(SRC_DIR)";
  v.SrcDir = "/s/$(DEST_DIR)";
  // DEST_DIR becomes "/d/$(SRC_DIR)", whose macro is then replaced by "/s/$(DEST_DIR)"; that macro
  // is not expanded again.
  EXPECT_EQ(ExpandDestFolder("$(DEST_DIR)", v), "/d//s/$(DEST_DIR)");
  EXPECT_EQ(ExpandSrcFolder("$(SRC_DIR)", v), "/s//d/$(SRC_DIR)");
}

TEST(ChannelPaths, MacroValuesCannotChangeThePathShape) {
  const QString hostile[] = {"..", ".", "../../etc", "..\\..\\etc", "a/b", "a\\b", "x\ny", "/abs"};
  for (const QString &value : hostile) {
    for (int which = 0; which < 3; ++which) {
      TPatternValues v = Values();
      (which == 0 ? v.ChannelName : which == 1 ? v.IP : v.Port) = value;
      const QString folder = ExpandDestFolder("$(DEST_DIR)/$(CHANNEL_NAME)$(IP)$(PORT)", v);
      ASSERT_TRUE(folder.startsWith("/data/dest/")) << folder.toStdString();
      const QString last = folder.mid(QString("/data/dest/").size());
      EXPECT_FALSE(last.contains(u'/')) << folder.toStdString();
      EXPECT_NE(last, "..");
      EXPECT_NE(last, ".");
      // cleanPath leaves the folder unchanged only when it holds no "." or ".." level and no
      // doubled or trailing separator.
      EXPECT_EQ(QDir::cleanPath(folder), folder) << folder.toStdString();

      const QString prefix = ExpandPrefix("$(CHANNEL_NAME)$(IP)$(PORT)", v);
      EXPECT_FALSE(prefix.contains(u'/') || prefix.contains(u'\\')) << prefix.toStdString();
    }
  }
}

TEST(ChannelPaths, SafeMacroValueKeepsOrdinaryNames) {
  EXPECT_EQ(SafeMacroValue("192.168.1.5"), "192.168.1.5");
  EXPECT_EQ(SafeMacroValue("PBX Main-1"), "PBX Main-1");
  EXPECT_EQ(SafeMacroValue("a.b"), "a.b");
  EXPECT_EQ(SafeMacroValue(""), "");
  EXPECT_EQ(SafeMacroValue("."), "_");
  EXPECT_EQ(SafeMacroValue("..."), "___");
  EXPECT_EQ(SafeMacroValue("a..b/c"), "a__b_c");
}

TEST(ChannelPaths, PrefixPatternSeparatorsStayInTheName) {
  // The prefix is a file name: a separator in the pattern does not open a
  // folder either.
  EXPECT_EQ(ExpandPrefix("../x/$(CHANNEL_NAME)", Values()), ".._x_PBX");
  EXPECT_EQ(PlainFileName("24/05/06"), "24_05_06");
  EXPECT_EQ(PlainFileName("a\\b"), "a_b");
}

TEST(ChannelPaths, CreateFolderMakesEveryLevel) {
  testsupport::TempDir tmp;
  const QString deep = QString::fromStdString(tmp.file("a/b/c"));
  EXPECT_TRUE(CreateFolder(deep));
  EXPECT_TRUE(QDir(deep).exists());
  // An existing folder also counts as success.
  EXPECT_TRUE(CreateFolder(deep));

  QFile blocker(QString::fromStdString(tmp.file("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // A regular file in the way makes the folder creation fail.
  EXPECT_FALSE(CreateFolder(QString::fromStdString(tmp.file("file/sub"))));
  EXPECT_FALSE(CreateFolder(""));
}

} // namespace

namespace {

// Data file names are names a file can have, whatever the settings give.
TEST(ChannelPaths, DataFileNameIsAlwaysAFileName) {
  EXPECT_EQ(DataFileName("PBX20240506", "txt"), "PBX20240506.txt");
  // "" + "." + "" is "." and so gets a leading "_"; a ".." base or "." extension gives "..",
  // likewise prefixed.
  EXPECT_EQ(DataFileName("", ""), "_.");
  EXPECT_EQ(DataFileName(".", ""), "_..");
  EXPECT_EQ(DataFileName("", "."), "_..");
  // "..." is neither special name and stays as it is.
  EXPECT_EQ(DataFileName("..", ""), "...");
  EXPECT_EQ(DataFileName("", "txt"), ".txt");

  const struct {
    QString base, ext, keptExt;
  } longNames[] = {
      {QString(300, u'a'), "txt", ".txt"},
      {QString(300, QChar(0x00e9)), "txt", ".txt"}, // two bytes each, never split
      {"PBX", QString(300, u'x'), ""},
      {QString(200, u'a'), QString(200, u'x'), ""},
  };
  for (const auto &c : longNames) {
    const QString name = DataFileName(c.base, c.ext);
    const QByteArray bytes = QFile::encodeName(name);
    EXPECT_LE(bytes.size(), 255) << name.toStdString();
    // A two-byte character cannot fill an odd room: 300 "é" with "txt" leaves 251 bytes, so 125
    // characters (250 bytes) plus ".txt" make 254.
    EXPECT_GE(bytes.size(), 254) << name.toStdString();
    // Decoding back to the same text shows no character was split.
    EXPECT_EQ(QFile::decodeName(bytes), name);
    EXPECT_TRUE(name.startsWith(c.base.left(1)));
    if (!c.keptExt.isEmpty()) {
      EXPECT_TRUE(name.endsWith(c.keptExt)) << name.toStdString();
    }
  }
}

} // namespace
