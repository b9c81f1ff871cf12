// The configuration file: loading, storing, renumbering, and the list
// operations that change what is stored.
#include "engine/base/ini_file.h"
#include "engine/manager/manager_test_support.h"
#include "tests/support/read_file.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

using managertest::Fixture;

// Fixture for the INI tests: each test gets its own temporary folder, INI file and log file, and a
// manager made on first use whose log lines and events are recorded in rec_.
class ManagerIni : public Fixture {};

TEST_F(ManagerIni, LoadingStopsAtTheFirstGapAndStoringKeepsTheStraySection) {
  // Sections 0, 1 and 3 with no section 2, so loading stops after B; D is never loaded but must
  // still be in the file after the store below.
  WriteIni(General() + Section(0, "A", "AutoActive=0\n") + Section(1, "B", "AutoActive=0\n") +
           Section(3, "D", "AutoActive=0\n"));
  TChannelManager &m = Manager();
  // The load still reports success although the section after the gap was skipped.
  ASSERT_TRUE(m.LoadFromIni());
  EXPECT_TRUE(m.GetLoaded());
  ASSERT_EQ(m.GetCount(), 2);
  ASSERT_EQ(rec_.AddedEvents.size(), 2u);
  EXPECT_EQ(rec_.AddedEvents[0].Index, 0);
  EXPECT_EQ(rec_.AddedEvents[0].Name, "A");
  EXPECT_EQ(rec_.AddedEvents[1].Index, 1);
  EXPECT_EQ(rec_.AddedEvents[1].Name, "B");
  EXPECT_EQ(m.DefaultDestDir(), dest_);
  EXPECT_EQ(m.DefaultSrcDir(), src_);
  ASSERT_GE(rec_.Lines.size(), 3);
  // The general section is read first: its three lines come before any channel line, in this
  // order.
  EXPECT_EQ(rec_.Lines.mid(0, 3),
            (QStringList{"Loading INI file: " + ini_, "Default source directory: " + src_,
                         "Default destination directory: " + dest_}));
  // Channel lines reach the recorder through the message window, so the test waits for B's line
  // and then expects A's line to be there as well.
  ASSERT_TRUE(WaitLine("B: Channel was loaded from INI file"));
  EXPECT_TRUE(rec_.Has("A: Channel was loaded from INI file"));
  EXPECT_FALSE(rec_.Has("Loading INI file failed"));

  // A change, so that the store has something new to write for CHANNEL0.
  m.SetName(0, "A2");
  ASSERT_TRUE(m.StoreToIni());
  EXPECT_TRUE(rec_.Has("Store actual configuration to INI file " + ini_));
  const IniFile ini(ini_);
  EXPECT_EQ(ini.ReadString("CHANNEL0", "Name", ""), "A2");
  EXPECT_EQ(ini.ReadString("CHANNEL1", "Name", ""), "B");
  // The store neither fills the gap nor renumbers D: CHANNEL2 stays absent and CHANNEL3 keeps its
  // name.
  EXPECT_FALSE(ini.SectionExists("CHANNEL2"));
  EXPECT_EQ(ini.ReadString("CHANNEL3", "Name", ""), "D");
  EXPECT_EQ(ini.ReadString("GENERAL", "LogFileEnable", ""), "1");
  // Keys the engine never writes survive.
  EXPECT_EQ(ini.ReadString("GENERAL", "DestDir", ""), dest_);
  // The connection's keys follow the channel's.
  EXPECT_EQ(ini.ReadString("CHANNEL0", "IP", ""), "127.0.0.1:23");
}

// A second load returns false and keeps the list from the first one, although the file now holds
// other channels.
TEST_F(ManagerIni, SecondLoadChangesNothing) {
  WriteIni(General() + Section(0, "A", "AutoActive=0\n"));
  TChannelManager &m = Manager();
  ASSERT_TRUE(m.LoadFromIni());
  WriteIni(General() + Section(0, "X", "AutoActive=0\n") + Section(1, "Y", "AutoActive=0\n"));
  EXPECT_FALSE(m.LoadFromIni());
  EXPECT_EQ(m.GetCount(), 1);
  EXPECT_EQ(m.GetName(0), "A");
  EXPECT_EQ(rec_.AddedEvents.size(), 1u);
}

TEST_F(ManagerIni, MissingGeneralSectionIsReportedAndChannelsStillLoad) {
  // No [GENERAL] section: both default folders read as empty, but the channel has its own folders
  // and still loads.
  WriteIni("[CHANNEL0]\nName=A\nAutoActive=0\nFileDateEnable=0\nFileDestDir=" + dest_.toUtf8() +
           "\nFileSrcDir=" + src_.toUtf8() + "\n");
  TChannelManager &m = Manager();
  ASSERT_TRUE(m.LoadFromIni());
  EXPECT_EQ(m.GetCount(), 1);
  // The failure line follows the two default-folder lines with their empty values.
  EXPECT_EQ(rec_.Lines.mid(0, 4),
            (QStringList{"Loading INI file: " + ini_, "Default source directory: ",
                         "Default destination directory: ", "Loading INI file failed"}));
  EXPECT_EQ(m.DefaultDestDir(), "");
  // The date is off, so the file name is the channel name plus .txt, placed in the channel's own
  // FileDestDir.
  EXPECT_EQ(m.GetDataFilePath(0), dest_ + "/A.txt");
}

TEST_F(ManagerIni, LogFileSwitchIsReadAndWrittenBack) {
  // Only a general section, with the log file switched off.
  WriteIni("[GENERAL]\nLogFileEnable=0\nDestDir=" + dest_.toUtf8() + "\nSrcDir=" + src_.toUtf8() +
           "\n");
  TChannelManager &m = Manager();
  // LoadGeneral reads the general section alone; no channel is loaded.
  EXPECT_TRUE(m.LoadGeneral());
  EXPECT_FALSE(m.GetLogFileEnable());
  // With the file switch off, a line still reaches the OnLog hook but not the log file.
  m.Log("not in the file");
  EXPECT_TRUE(rec_.Has("not in the file"));
  EXPECT_FALSE(testsupport::readFile(log_).contains("not in the file"));

  m.SetLogFileEnable(true);
  EXPECT_TRUE(m.StoreGeneral());
  EXPECT_EQ(IniFile(ini_).ReadString("GENERAL", "LogFileEnable", ""), "1");
  // The second argument sends the line to the file only, not to the hook; in the file it follows
  // ": " and ends with CR LF.
  m.Log("only in the file", true);
  EXPECT_FALSE(rec_.Has("only in the file"));
  EXPECT_TRUE(testsupport::readFile(log_).contains(": only in the file\r\n"));
}

TEST_F(ManagerIni, RemovingTheMiddleChannelRenumbers) {
  WriteIni(General() + Section(0, "A", "AutoActive=0\n") + Section(1, "B", "AutoActive=0\n") +
           Section(2, "C", "AutoActive=0\n"));
  TChannelManager &m = Manager();
  ASSERT_TRUE(m.LoadFromIni());
  // The middle of three channels goes; the one behind it moves up.
  ASSERT_TRUE(m.RemoveChannel(1));
  ASSERT_EQ(rec_.RemovedEvents.size(), 1u);
  // One event carrying the removed index and 2, which equals the count left afterwards.
  EXPECT_EQ(rec_.RemovedEvents[0], std::make_pair(1, 2));
  EXPECT_EQ(m.GetCount(), 2);
  // C has moved from index 2 to index 1.
  EXPECT_EQ(m.GetName(1), "C");
  EXPECT_TRUE(WaitLine("B: Channel is removed"));

  // The store writes the channels under their new numbers, so C is not kept twice and CHANNEL2 is
  // gone.
  m.StoreToIni();
  const IniFile ini(ini_);
  EXPECT_EQ(ini.ReadString("CHANNEL0", "Name", ""), "A");
  EXPECT_EQ(ini.ReadString("CHANNEL1", "Name", ""), "C");
  EXPECT_FALSE(ini.SectionExists("CHANNEL2"));
}

TEST_F(ManagerIni, RemovingAMissingChannelIsLogged) {
  TChannelManager &m = Manager();
  // Indexes past the end and below zero both return false and log a line each, with no event.
  EXPECT_FALSE(m.RemoveChannel(4));
  EXPECT_FALSE(m.RemoveChannel(-1));
  // These two lines are all that was logged, because nothing was loaded or added.
  EXPECT_EQ(rec_.Lines, (QStringList{"Remove channel error. Channel number 4 doesn't exist, ",
                                     "Remove channel error. Channel number -1 doesn't exist, "}));
  EXPECT_TRUE(rec_.RemovedEvents.empty());
}

TEST_F(ManagerIni, RemoveAllChannelsFiresNoEvent) {
  WriteIni(General() + Section(0, "A", "AutoActive=0\n") + Section(1, "B", "AutoActive=0\n"));
  TChannelManager &m = Manager();
  ASSERT_TRUE(m.LoadFromIni());
  // Unlike RemoveChannel, RemoveAllChannels fires no OnChannelRemoved event, yet each channel
  // still logs its removal.
  EXPECT_TRUE(m.RemoveAllChannels());
  EXPECT_EQ(m.GetCount(), 0);
  EXPECT_TRUE(rec_.RemovedEvents.empty());
  EXPECT_TRUE(WaitLine("B: Channel is removed"));
  EXPECT_TRUE(rec_.Has("A: Channel is removed"));
}

TEST_F(ManagerIni, AddedChannelReachesTheFileOnlyWhenStored) {
  TChannelManager &m = Manager();
  // Nothing has been loaded or added yet.
  EXPECT_FALSE(m.GetLoaded());
  const int index = Add(Record("New"));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(m.GetLoaded());
  ASSERT_EQ(rec_.AddedEvents.size(), 1u);
  EXPECT_EQ(rec_.AddedEvents[0].Name, "New");
  EXPECT_TRUE(WaitLine("New: New channel was created"));
  // Adding a channel does not touch the file: it holds only the general section that Add wrote.
  EXPECT_FALSE(IniFile(ini_).SectionExists("CHANNEL0"));
  m.StoreToIni();
  EXPECT_EQ(IniFile(ini_).ReadString("CHANNEL0", "Name", ""), "New");
}

TEST_F(ManagerIni, FailedStoreIsLogged) {
  TChannelManager &m = Manager();
  // The folders of this path do not exist, so the file cannot be written.
  const QString bad = dest_ + "/no/such/folder/Orlix.ini";
  m.SetIniFileName(bad);
  // Both stores still return true; the failure shows only as a log line, once per store.
  EXPECT_TRUE(m.StoreGeneral());
  EXPECT_TRUE(m.StoreToIni());
  EXPECT_EQ(rec_.Count("Store <TChannelManager> to INI file " + bad + " failed"), 2);
}

TEST_F(ManagerIni, DefaultIniFileIsBesideTheProgram) {
  // The default name is a file in the program's own folder.
  EXPECT_EQ(TChannelManager::GetDefaultIniFileName(),
            QCoreApplication::applicationDirPath() + "/Orlix.ini");
  // A manager built outside the fixture starts with that default name.
  TChannelManager m;
  EXPECT_EQ(m.GetIniFileName(), TChannelManager::GetDefaultIniFileName());
}

TEST_F(ManagerIni, ChannelSectionExistsReadsTheFileEachTime) {
  TChannelManager &m = Manager();
  // Each call reads the file: before it exists the answer is false, and after it is written the
  // answer is true without any load.
  EXPECT_FALSE(m.ChannelSectionExists(0));
  WriteIni(Section(0, "A"));
  EXPECT_TRUE(m.ChannelSectionExists(0));
  EXPECT_FALSE(m.ChannelSectionExists(1));
}

// A load and a store without a change in between.
void Cycle(const QString &iniFile) {
  // A manager of its own, destroyed when the function returns.
  TChannelManager m;
  m.SetIniFileName(iniFile);
  m.SetLogFileName(iniFile + ".log");
  ASSERT_TRUE(m.LoadFromIni());
  m.StopActivator();
  m.StoreToIni();
}

// Cycle and wait until the manager's collectors have ended.
void CycleAndSettle(const QString &iniFile) {
  Cycle(iniFile);
  // Zero lingering managers means the collectors of this cycle's manager have ended before the
  // next cycle starts.
  EXPECT_TRUE(testsupport::waitUntil([] { return TChannelManager::Lingering() == 0; }));
}

TEST_F(ManagerIni, StartStopCycleKeepsTheFileByteForByte) {
  // Hand-edited: comments and unknown keys in channel sections, an unknown
  // section between channels, CR LF line ends, a comment at the very end.
  QByteArray text = General() + "; channel one\n" + Section(0, "A", "AutoActive=0\n") +
                    "Colour=blue\n; keep me\n\n[Vendor]\nStamp=1\n\n" +
                    Section(1, "B", "AutoActive=0\n") + "; the end";
  // CR LF line ends throughout, also inside the channel sections.
  text.replace("\n", "\r\n");
  WriteIni(text);
  CycleAndSettle(ini_);
  // The file after the first cycle is the reference that later cycles must match byte for byte.
  const QByteArray first = testsupport::readFile(ini_);
  // The first store adds the keys the hand-made file lacked, nothing else.
  for (const QByteArray &kept : {QByteArray("; channel one\r\n[CHANNEL0]\r\nName=A\r\n"),
                                 QByteArray("AutoActive=0\r\nColour=blue\r\n"),
                                 QByteArray("FtpFile=default.dat\r\n; keep me\r\n"),
                                 QByteArray("[Vendor]\r\nStamp=1\r\n\r\n[CHANNEL1]\r\n")})
    EXPECT_TRUE(first.contains(kept)) << kept.toStdString() << "\nin:\n" << first.toStdString();
  // The closing comment has no line end and still comes last.
  EXPECT_TRUE(first.endsWith("; the end")) << first.toStdString();
  // Pswd, which the hand-made section lacked, is now written for CHANNEL1.
  EXPECT_TRUE(IniFile(ini_).ValueExists("CHANNEL1", "Pswd"));

  // Three more load/store cycles must reproduce the reference exactly.
  for (int cycle = 0; cycle < 3; ++cycle) {
    CycleAndSettle(ini_);
    ASSERT_EQ(testsupport::readFile(ini_), first) << "cycle " << cycle;
  }
}

TEST_F(ManagerIni, SectionsBeyondTheObjectLimitAreKeptAsTheyAre) {
  // 10,000 sections, about 1 MB, and room for 100 channel objects.
  const int sections = 10000;
  QByteArray text = General();
  // Each section is followed by a comment line that must survive the stores.
  for (int i = 0; i < sections; ++i)
    text += Section(i, "C" + QByteArray::number(i), "AutoActive=0\n") + "; note " +
            QByteArray::number(i) + "\n";
  WriteIni(text);
  TChannelManager &m = Manager();
  ASSERT_TRUE(m.LoadFromIni());
  // Only CHANNEL0 to CHANNEL99 become channels; one error line names the range that was kept back.
  ASSERT_EQ(m.GetCount(), 100);
  EXPECT_TRUE(rec_.Has("Error: Channel sections [CHANNEL100] to [CHANNEL9999] were not loaded; "
                       "they are kept in the INI file as they are"));
  // Returns the bytes between a section's header and the next '[', or an empty array if the header
  // is missing. For n = 5000 this is the body of [CHANNEL5000]: its keys, Name=C5000 among them,
  // followed by its "; note 5000" line.
  const auto sectionText = [](const QByteArray &file, int n) {
    const QByteArray header = "[CHANNEL" + QByteArray::number(n) + "]";
    const qsizetype at = file.indexOf(header);
    return at < 0 ? QByteArray()
                  : file.mid(at + header.size(), file.indexOf("[", at + 1) - at - header.size());
  };
  const QByteArray before = testsupport::readFile(ini_);
  m.StoreToIni();
  const QByteArray stored = testsupport::readFile(ini_);
  // Everything from [CHANNEL100] to the end of the file is unchanged by the store.
  EXPECT_EQ(stored.mid(stored.indexOf("[CHANNEL100]")), before.mid(before.indexOf("[CHANNEL100]")));

  // Two channels fewer: the sections never loaded move up behind the
  // others, unchanged, so the next load reaches them.
  const int samples[] = {100, 101, 5000, sections - 1};
  // Removing index 0 twice removes C0 and C1, which leaves 98 channels.
  ASSERT_TRUE(m.RemoveChannel(0));
  ASSERT_TRUE(m.RemoveChannel(0));
  m.StoreToIni();
  const QByteArray shrunk = testsupport::readFile(ini_);
  // A section that was numbered n is now numbered n - 2 with the same body, for example the body
  // of [CHANNEL5000] now sits under [CHANNEL4998].
  for (const int n : samples)
    EXPECT_EQ(sectionText(shrunk, n - 2), sectionText(before, n)) << n;
  // The last section, once 9999, is now 9997, so no CHANNEL9998 is left.
  EXPECT_FALSE(IniFile(ini_).SectionExists("CHANNEL" + QString::number(sections - 2)));
  // C99, loaded at index 99, is now stored at index 97.
  EXPECT_EQ(IniFile(ini_).ReadString("CHANNEL97", "Name", ""), "C99");

  // One channel more: they move down again.
  ASSERT_GE(m.AddChannel(Record("New")), 0);
  // With 99 channels, New takes index 98 and every unloaded section that was n is now n - 1.
  m.StoreToIni();
  const IniFile ini(ini_);
  EXPECT_EQ(ini.ReadString("CHANNEL98", "Name", ""), "New");
  for (const int n : samples)
    EXPECT_EQ(ini.ReadString("CHANNEL" + QString::number(n - 1), "Name", ""),
              "C" + QString::number(n));
}

TEST_F(ManagerIni, RelativeFoldersAreTakenFromTheIniFilesFolder) {
  // Relative folders, one of them going through "./in/..", and a channel folder built from the
  // channel name.
  WriteIni("[GENERAL]\nDestDir=data\nSrcDir=./in/../src\n"
           "[CHANNEL0]\nName=A\nAutoActive=0\nFileDateEnable=0\nFileDestDir=out/$(CHANNEL_NAME)\n");
  TChannelManager &m = Manager();
  ASSERT_TRUE(m.LoadFromIni());
  // Relative folders are resolved against the INI file's folder, and "./in/.." collapses, so
  // SrcDir becomes base/src.
  const QString base = QFileInfo(ini_).absolutePath();
  EXPECT_EQ(m.DefaultDestDir(), base + "/data");
  EXPECT_EQ(m.DefaultSrcDir(), base + "/src");
  // The channel's relative FileDestDir gets the same base, with $(CHANNEL_NAME) replaced by A.
  EXPECT_TRUE(m.GetDataFilePath(0).startsWith(base + "/out/A/"))
      << m.GetDataFilePath(0).toStdString();
}

TEST_F(ManagerIni, ChannelSecretThatIsNotAValidEncodingIsLoggedAndReadAsTheDefault) {
  // Channel 0 has a Pswd value that cannot be decoded; channel 1 has none.
  WriteIni(General() + Section(0, "A", "AutoActive=0\nPswd=ABC\n") +
           Section(1, "B", "AutoActive=0\n"));
  TChannelManager &m = Manager();
  ASSERT_TRUE(m.LoadFromIni());
  ASSERT_TRUE(WaitLine("B: Channel was loaded from INI file"));
  // The message names the channel and its section, and says that the default is used.
  EXPECT_TRUE(rec_.Has("A: Store <TConnection> to INI file " + ini_ +
                       " [CHANNEL0] failed: Pswd is not a valid encoding; the default is used"));
  // Only channel 0 logs it; B's missing Pswd produces no such line.
  EXPECT_EQ(rec_.Lines.filter("Store <TConnection>").size(), 1);
  // The undecodable value is replaced by this default.
  EXPECT_EQ(m.GetPswd(0), "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6");
}

} // namespace
