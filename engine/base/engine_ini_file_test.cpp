/*
 * Tests IniFile against real files in a temporary folder. It covers a write and read back of each
 * value kind, byte-for-byte preservation of hand-edited content, lookup by case, duplicates and
 * quotes, and parsing of numbers, booleans and hex. It also covers renaming, erasing and deleting,
 * encoding, file permissions, and Save when the folder is missing or the disk fills. Writes change
 * only the object until Save is called.
 */
#include "engine/base/ini_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <sys/resource.h>

namespace {

// Returns an empty array when the file cannot be opened.
QByteArray ReadAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Fails the test if the file cannot be opened or the write falls short.
void WriteAll(const QString &path, const QByteArray &data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(data), data.size());
}

// Each test gets its own TempDir and an INI path inside it.
class Ini : public ::testing::Test {
protected:
  testsupport::TempDir dir;
  QString path = QString::fromStdString(dir.file("Orlix.ini"));
};

TEST_F(Ini, RoundTripOfEveryKindOfValue) {
  {
    IniFile ini(path);
    EXPECT_FALSE(ini.SectionExists("GENERAL"));
    ini.WriteBool("GENERAL", "LogFileEnable", false);
    ini.WriteInteger("GENERAL", "ControlPort", 1234);
    ini.WriteString("CHANNEL0", "Name", "PBX one");
    ini.WriteString("CHANNEL0", "FilePrefix", "\"A \"");
    ini.WriteBinary("CHANNEL0", "Pswd", QByteArray("\x00\x9a\xff", 3));
    ini.WriteInteger("CHANNEL0", "Port", -5);
    ASSERT_TRUE(ini.Save());
    EXPECT_FALSE(ini.Modified());
  }
  // Sections come out in write order with a blank line between them, booleans as 0 and 1, and
  // binary as upper-case hex; the quoted FilePrefix is written as given.
  EXPECT_EQ(ReadAll(path), "[GENERAL]\nLogFileEnable=0\nControlPort=1234\n\n"
                           "[CHANNEL0]\nName=PBX one\nFilePrefix=\"A \"\nPswd=009AFF\nPort=-5\n");

  IniFile ini(path);
  // Section and key lookups ignore case, and one surrounding quote pair is removed on read, so
  // FilePrefix reads as "A ".
  EXPECT_TRUE(ini.SectionExists("general"));
  EXPECT_FALSE(ini.ReadBool("General", "logfileenable", true));
  EXPECT_EQ(ini.ReadInteger("GENERAL", "CONTROLPORT", 0), 1234);
  EXPECT_EQ(ini.ReadString("channel0", "name", "x"), "PBX one");
  EXPECT_EQ(ini.ReadString("CHANNEL0", "FilePrefix", ""), "A ");
  EXPECT_EQ(ini.ReadBinary("CHANNEL0", "PSWD"), QByteArray("\x00\x9a\xff", 3));
  EXPECT_EQ(ini.ReadInteger("CHANNEL0", "Port", 0), -5);
  EXPECT_EQ(ini.ReadString("CHANNEL0", "Missing", "default"), "default");
  EXPECT_EQ(ini.ReadSections(), (QStringList{"GENERAL", "CHANNEL0"}));
  EXPECT_EQ(ini.ReadSection("channel0"), (QStringList{"Name", "FilePrefix", "Pswd", "Port"}));
}

TEST_F(Ini, HandEditedFileKeepsCommentsAndUnknownKeysOnRewrite) {
  WriteAll(path, "; Orlix configuration\r\n"
                 "; edited by hand\r\n"
                 "\r\n"
                 "; engine-wide\r\n"
                 "[General]\r\n"
                 "  logfileenable =  1  \r\n"
                 "; the installer's key\r\n"
                 "InstallerStamp=2024-01-31\r\n"
                 "[Vendor]\r\n"
                 "Colour=blue\r\n"
                 "; last words\r\n"
                 "# more\r\n");
  {
    IniFile ini(path);
    EXPECT_TRUE(ini.ReadBool("GENERAL", "LogFileEnable", false));
    ini.WriteBool("GENERAL", "LogFileEnable", false);
    ini.WriteString("GENERAL", "DestDir", "/data");
    ASSERT_TRUE(ini.Save());
  }
  const QString text = QString::fromUtf8(ReadAll(path));
  // The rewritten key keeps the spelling found in the file but loses its padding, and the new key
  // goes after the section's last key, before the next section; each piece is searched for after
  // the previous one.
  const QStringList expectedInOrder = {"; Orlix configuration",
                                       "; edited by hand",
                                       "; engine-wide",
                                       "[General]",
                                       "logfileenable=0",
                                       "; the installer's key",
                                       "InstallerStamp=2024-01-31",
                                       "DestDir=/data",
                                       "[Vendor]",
                                       "Colour=blue",
                                       "; last words",
                                       "# more"};
  qsizetype at = 0;
  for (const QString &piece : expectedInOrder) {
    const qsizetype found = text.indexOf(piece, at);
    ASSERT_GE(found, 0) << piece.toStdString() << " missing or out of order in:\n"
                        << text.toStdString();
    at = found + piece.size();
  }
}

TEST_F(Ini, FirstMatchWinsAndAWriteReplacesItInPlace) {
  WriteAll(path, "[CHANNEL0]\n"
                 "Name=first\n"
                 "Mode=1\n"
                 "NAME=second\n"
                 "[channel0]\n"
                 "name=third\n"
                 "Extra=x\n");
  IniFile ini(path);
  EXPECT_EQ(ini.ReadString("Channel0", "name", ""), "first");
  EXPECT_EQ(ini.ReadString("CHANNEL0", "Extra", ""), "x");
  // Sections whose names differ only in case are read as one, and a repeated key is shadowed by
  // its first occurrence, so Extra from [channel0] is listed but NAME and name are not.
  EXPECT_EQ(ini.ReadSection("CHANNEL0"), (QStringList{"Name", "Mode", "Extra"}));
  // The rewritten line keeps the spelling Name from the file, not the NAME passed in.
  ini.WriteString("CHANNEL0", "NAME", "renamed");
  ASSERT_TRUE(ini.Save());
  // Only the line read is rewritten; the shadowed lines stay as they were.
  EXPECT_EQ(ReadAll(path),
            "[CHANNEL0]\nName=renamed\nMode=1\nNAME=second\n[channel0]\nname=third\nExtra=x\n");
}

TEST_F(Ini, RewriteKeepsEveryOtherByte) {
  const QByteArray original = "; Orlix configuration\r\n"
                              "[GENERAL]\r\n"
                              "  LogFileEnable =  1  \r\n"
                              "Odd line without equals\r\n"
                              "[Vendor]\r\n"
                              "Colour = blue\r\n"
                              "\r\n"
                              "[CHANNEL0]\r\n"
                              "Name=A\r\n"
                              "; note kept inside the channel\r\n"
                              "Unknown=42\r\n"
                              "\r\n"
                              "; last words without a line end";
  WriteAll(path, original);
  {
    IniFile ini(path);
    // Writing a value a key already holds changes nothing: Modified stays false and Text equals
    // the original bytes, including the CRLF endings and the missing final line end.
    ini.WriteBool("GENERAL", "LogFileEnable", true); // the same value: untouched
    ini.WriteString("CHANNEL0", "Name", "A");
    EXPECT_FALSE(ini.Modified());
    EXPECT_EQ(ini.Text(), original);
    ASSERT_TRUE(ini.Save());
  }
  EXPECT_EQ(ReadAll(path), original);
  {
    IniFile ini(path);
    // A changed value is rewritten in place. A new key in an existing section goes after its last
    // key line, ahead of the blank line. A new section goes at the end after a blank line, once
    // the unterminated last line gains its line end, and every new line uses the file's CRLF
    // endings.
    ini.WriteString("CHANNEL0", "Name", "B");
    ini.WriteInteger("CHANNEL0", "Mode", 2);
    ini.WriteInteger("CHANNEL1", "Mode", 3);
    ASSERT_TRUE(ini.Save());
  }
  EXPECT_EQ(ReadAll(path), "; Orlix configuration\r\n"
                           "[GENERAL]\r\n"
                           "  LogFileEnable =  1  \r\n"
                           "Odd line without equals\r\n"
                           "[Vendor]\r\n"
                           "Colour = blue\r\n"
                           "\r\n"
                           "[CHANNEL0]\r\n"
                           "Name=B\r\n"
                           "; note kept inside the channel\r\n"
                           "Unknown=42\r\n"
                           "Mode=2\r\n"
                           "\r\n"
                           "; last words without a line end\r\n"
                           "\r\n"
                           "[CHANNEL1]\r\n"
                           "Mode=3\r\n");
}

TEST_F(Ini, RenameSectionKeepsItsLines) {
  WriteAll(path, "[CHANNEL5]\n; kept\nName=x\n[Other]\nA=1\n");
  IniFile ini(path);
  // Renaming fails onto an existing section or from a missing one; the source is matched
  // regardless of case, and its comment line moves with it.
  EXPECT_FALSE(ini.RenameSection("CHANNEL5", "Other"));
  EXPECT_FALSE(ini.RenameSection("CHANNEL9", "CHANNEL1"));
  EXPECT_TRUE(ini.RenameSection("channel5", "CHANNEL1"));
  EXPECT_FALSE(ini.SectionExists("CHANNEL5"));
  EXPECT_EQ(ini.ReadString("CHANNEL1", "Name", ""), "x");
  EXPECT_EQ(ini.Text(), "[CHANNEL1]\n; kept\nName=x\n[Other]\nA=1\n");
}

TEST_F(Ini, FileThatIsNotUtf8IsReadAsLatin1AndWrittenAsUtf8) {
  WriteAll(path, "[CHANNEL0]\nName=Z\xfcrich\n");
  {
    IniFile ini(path);
    // Bytes that are not valid UTF-8 make the file read as Latin-1; Save then writes UTF-8, so the
    // next read no longer needs Latin-1.
    EXPECT_TRUE(ini.ReadAsLatin1());
    EXPECT_EQ(ini.ReadString("CHANNEL0", "Name", ""), QString::fromUtf8("Z\xc3\xbcrich"));
    ini.WriteInteger("CHANNEL0", "Mode", 1);
    ASSERT_TRUE(ini.Save());
  }
  EXPECT_EQ(ReadAll(path), "[CHANNEL0]\nName=Z\xc3\xbcrich\nMode=1\n");
  IniFile ini(path);
  EXPECT_FALSE(ini.ReadAsLatin1());
  EXPECT_EQ(ini.ReadString("CHANNEL0", "Name", ""), QString::fromUtf8("Z\xc3\xbcrich"));
}

TEST_F(Ini, NewFileIsForItsOwnerOnlyAndAnOldOneKeepsItsMode) {
  {
    IniFile ini(path);
    ini.WriteInteger("GENERAL", "ControlPort", 1);
    ASSERT_TRUE(ini.Save());
  }
  // A file that Save creates gets no group or other permissions.
  EXPECT_TRUE(QFileInfo(path).permissions() & QFile::ReadOwner);
  EXPECT_EQ(QFileInfo(path).permissions() &
                (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
            QFile::Permissions());
  // Group read granted by hand must survive the next Save, which keeps the mode of the file it
  // replaces.
  ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
  {
    IniFile ini(path);
    ini.WriteInteger("GENERAL", "ControlPort", 2);
    ASSERT_TRUE(ini.Save());
  }
  EXPECT_TRUE(QFileInfo(path).permissions() & QFile::ReadGroup);
}

TEST_F(Ini, ValuesAreTrimmedAndOneQuotePairRemoved) {
  WriteAll(path, "[S]\n"
                 "Plain =   spaced value   \n"
                 "Double=\"  kept  \"\n"
                 "Single='q'\n"
                 "Inner=a\"b\"c\n"
                 "Lone=\"\n"
                 "Mixed=\"x'\n"
                 "Empty=\n");
  IniFile ini(path);
  // Unquoted values are trimmed, and one matching pair of double or single quotes is removed with
  // the spaces inside kept; a lone quote, mismatched quotes and inner quotes stay.
  EXPECT_EQ(ini.ReadString("S", "Plain", ""), "spaced value");
  EXPECT_EQ(ini.ReadString("S", "Double", ""), "  kept  ");
  EXPECT_EQ(ini.ReadString("S", "Single", ""), "q");
  EXPECT_EQ(ini.ReadString("S", "Inner", ""), "a\"b\"c");
  EXPECT_EQ(ini.ReadString("S", "Lone", ""), "\"");
  EXPECT_EQ(ini.ReadString("S", "Mixed", ""), "\"x'");
  // An empty value exists and reads as empty, not as the default.
  EXPECT_EQ(ini.ReadString("S", "Empty", "def"), "");
  EXPECT_TRUE(ini.ValueExists("S", "Empty"));
  EXPECT_FALSE(ini.ValueExists("S", "Nope"));
}

TEST_F(Ini, NumbersBooleansAndHexFromHandEditedValues) {
  WriteAll(path, "[S]\n"
                 "A=12\nB=abc\nC=99999999999\nD=\nE=-7\nF=0x10\n"
                 "T1=2\nT0=0\nTx=yes\n"
                 "H1=0a1B\nH2=zz00\nH3=ABC\nH4=\n");
  IniFile ini(path);
  struct IntCase {
    const char *key;
    int expected;
  };
  // Anything other than a plain decimal int gives the default: letters, a value beyond int range,
  // an empty value and a 0x prefix.
  for (const IntCase &c : {IntCase{"A", 12}, IntCase{"B", 42}, IntCase{"C", 42}, IntCase{"D", 42},
                           IntCase{"E", -7}, IntCase{"F", 42}, IntCase{"Missing", 42}})
    EXPECT_EQ(ini.ReadInteger("S", c.key, 42), c.expected) << c.key;
  // "2" reads as true and "0" as false; "yes" is not a number, so it yields whichever default is
  // passed.
  EXPECT_TRUE(ini.ReadBool("S", "T1", false));
  EXPECT_FALSE(ini.ReadBool("S", "T0", true));
  EXPECT_TRUE(ini.ReadBool("S", "Tx", true));
  EXPECT_FALSE(ini.ReadBool("S", "Tx", false));
  // Hex is read in either case; a non-hex digit gives an empty result, and the odd trailing digit
  // of "ABC" is dropped.
  EXPECT_EQ(ini.ReadBinary("S", "H1"), QByteArray("\x0a\x1b", 2));
  EXPECT_EQ(ini.ReadBinary("S", "H2"), QByteArray());
  EXPECT_EQ(ini.ReadBinary("S", "H3"), QByteArray("\xab", 1));
  EXPECT_EQ(ini.ReadBinary("S", "H4"), QByteArray());
  EXPECT_EQ(ini.ReadBinary("S", "Missing"), QByteArray());
}

TEST_F(Ini, AValueCannotAddLinesToTheFile) {
  {
    IniFile ini(path);
    // CR and LF in a value are written as spaces, so the CR LF pair becomes two spaces, the text
    // stays on the Name line and no GENERAL section appears.
    ini.WriteString("CHANNEL0", "Name", "evil\r\n[GENERAL]\nPassword=00");
    ASSERT_TRUE(ini.Save());
  }
  IniFile ini(path);
  EXPECT_FALSE(ini.SectionExists("GENERAL"));
  EXPECT_EQ(ini.ReadString("CHANNEL0", "Name", ""), "evil  [GENERAL] Password=00");
}

TEST_F(Ini, EraseSectionAndDeleteKey) {
  WriteAll(path, "[CHANNEL0]\nName=a\n[CHANNEL1]\nName=b\nMode=2\n[CHANNEL3]\nName=d\n");
  {
    IniFile ini(path);
    // Erasing a missing section does nothing, and deleting every key of a section keeps its
    // header, so CHANNEL1 remains with no keys.
    ini.EraseSection("channel0");
    ini.EraseSection("CHANNEL7");
    ini.DeleteKey("CHANNEL1", "mode");
    ini.DeleteKey("CHANNEL1", "Name");
    EXPECT_FALSE(ini.SectionExists("CHANNEL0"));
    EXPECT_TRUE(ini.SectionExists("CHANNEL1"));
    ASSERT_TRUE(ini.Save());
  }
  IniFile ini(path);
  EXPECT_EQ(ini.ReadSections(), (QStringList{"CHANNEL1", "CHANNEL3"}));
  EXPECT_TRUE(ini.ReadSection("CHANNEL1").isEmpty());
  EXPECT_EQ(ini.ReadString("CHANNEL3", "Name", ""), "d");
}

TEST_F(Ini, UnsavedChangesAreDroppedWithTheObject) {
  WriteAll(path, "[GENERAL]\nControlPort=1234\n");
  {
    IniFile ini(path);
    ini.WriteInteger("GENERAL", "ControlPort", 4321);
    ini.WriteString("CHANNEL0", "Name", "new");
    // The changes live only in the object, so dropping it without Save leaves the file as it was.
    EXPECT_TRUE(ini.Modified());
  }
  EXPECT_EQ(ReadAll(path), "[GENERAL]\nControlPort=1234\n");
  // A missing file is not created either.
  const QString other = QString::fromStdString(dir.file("other.ini"));
  // A temporary IniFile that is written to and then dropped does not create its file.
  IniFile(other).WriteBool("GENERAL", "LogFileEnable", true);
  EXPECT_FALSE(QFileInfo::exists(other));
}

TEST_F(Ini, SaveIntoAMissingFolderFails) {
  const QString lost = QString::fromStdString(dir.file("no/such/Orlix.ini"));
  IniFile ini(lost);
  EXPECT_FALSE(ini.SectionExists("GENERAL"));
  ini.WriteInteger("GENERAL", "ControlPort", 1);
  // Save into a folder that does not exist fails, the object stays modified and no file appears.
  EXPECT_FALSE(ini.Save());
  EXPECT_TRUE(ini.Modified());
  EXPECT_FALSE(QFile::exists(lost));
}

TEST_F(Ini, WriteCutOffHalfWayNeverTruncatesTheFile) {
  const QByteArray original = "[GENERAL]\nControlPort=1234\n";
  WriteAll(path, original);

  IniFile ini(path);
  // 200 sections with 150-character values make the new text far larger than the 4096-byte limit
  // set below.
  for (int i = 0; i < 200; ++i)
    ini.WriteString(QString("CHANNEL%1").arg(i), "FileDestDir", QString(150, 'd'));

  // The process may write no more than 4096 bytes to any file: the write of
  // the new content stops part way, as on a full disk.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  // SIGXFSZ is ignored so that writing past the limit fails with an error instead of ending the
  // process; the limit and the handler are restored before the checks.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = ini.Save();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);

  // The failed Save leaves the original bytes, and no other file is left in the folder.
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadAll(path), original);
  EXPECT_EQ(QDir(dir.path().c_str()).entryList(QDir::Files), QStringList{"Orlix.ini"});

  // With the limit lifted, the same unsaved changes still save, giving GENERAL plus the 200
  // channel sections.
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(IniFile(path).ReadSections().size(), 201);
}

} // namespace
