// Channel records in and out of the manager, the active rule, and the
// fallbacks for an index without a channel.
#include "engine/base/date_time.h"
#include "engine/manager/manager_test_support.h"

namespace {

using managertest::Fixture;

// Fixture for the record tests; Add writes the general section first, so the default folders are
// known.
class ManagerRecord : public Fixture {};

TEST_F(ManagerRecord, MissingIndexGivesTheFallbacks) {
  TChannelManager &m = Manager();
  Add(Record("A"));
  // With only one channel, index 1 is past the end, just like -1 and 100.
  for (int index : {-1, 1, 100}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(m.GetChannel(index), nullptr);
    EXPECT_EQ(m.GetMAC(index), "0");
    EXPECT_EQ(m.GetPort(index), -1);
    EXPECT_EQ(m.GetMode(index), 1);
    EXPECT_EQ(m.GetDownloadFreq(index), 1);
    EXPECT_EQ(m.GetFtpPort(index), 0);
    EXPECT_EQ(m.GetName(index), "");
    EXPECT_EQ(m.GetIP(index), "");
    EXPECT_EQ(m.GetDataFilePath(index), "");
    EXPECT_EQ(m.GetState(index), 0);
    EXPECT_EQ(m.GetNextDue(index), 0.0);
    EXPECT_FALSE(m.GetActive(index));
    EXPECT_FALSE(m.GetShareReadOnly(index));
    const TChannelStatus s = m.GetStatus(index);
    EXPECT_EQ(s.Rx + s.LastRx + s.Queue + s.FileSize, 0u);
    EXPECT_FALSE(m.DeactivateChannel(index));
    EXPECT_FALSE(m.DownloadNow(index));
    EXPECT_FALSE(m.DisconnectChannel(index));
    // Setters, actions and record calls on a missing index do nothing and must not fail.
    m.SetName(index, "ignored");
    m.RequestStatus(index);

    TChannelRecord r = EmptyChannelRecord();
    m.GetChannelRecord(r, index);
    // The fallback record is complete, with Port -1, Mode 1 and MAC "0", the same values the
    // single getters return.
    EXPECT_EQ(r.Complete, 1);
    EXPECT_EQ(r.Port, -1);
    EXPECT_EQ(r.Mode, 1);
    EXPECT_EQ(r.MAC.Get(), "0");
    m.ApplyChannelRecord(index, Record("ignored"));
    m.SetChannelRecord(index, Record("ignored"));
  }
  // None of the calls above touched channel 0.
  EXPECT_EQ(m.GetCount(), 1);
  EXPECT_EQ(m.GetName(0), "A");
}

TEST_F(ManagerRecord, AddedChannelReflectsTheWholeRecord) {
  TChannelRecord in = Record("PBX");
  in.IP.Set("10.0.0.7");
  in.Port = 4001;
  in.Server = 1;
  in.LogEnable = 0;
  in.Nvt = 0;
  in.AutoActive = 0;
  in.Mode = 1;
  in.DownloadFreq = 7;
  in.FileDestDir.Set("$(DEST_DIR)/out");
  in.FilePrefix.Set("  $(CHANNEL_NAME)_$(IP)");
  in.FileExt.Set("cdr");
  in.Auth = 1;
  in.Pswd.Set("0123ABCD:4567EF01:89ABCDEF:01234567");
  in.User.Set("user1");
  in.Pasive = 0;
  in.FtpPort = 2121;
  in.FtpFile.Set("data.kb4");
  in.ShareReadOnly = 0;
  in.MAC.Set("00:20:4A:01:02:03");
  TChannelManager &m = Manager();
  const int index = Add(in);

  TChannelRecord r = EmptyChannelRecord();
  m.GetChannelRecord(r, index);
  EXPECT_EQ(r.Complete, 1);
  // A new channel starts inactive, in state 0, with neither a due time nor a last download.
  EXPECT_EQ(r.Active, 0);
  EXPECT_EQ(r.State, 0);
  EXPECT_TRUE(IsDateTimeNone(r.NextDue));
  EXPECT_TRUE(IsDateTimeNone(r.LastDownload));
  EXPECT_EQ(r.Name.Get(), "PBX");
  EXPECT_EQ(r.IP.Get(), "10.0.0.7");
  EXPECT_EQ(r.Port, 4001);
  EXPECT_EQ(r.Server, 1);
  EXPECT_EQ(r.LogEnable, 0);
  EXPECT_EQ(r.Nvt, 0);
  EXPECT_EQ(r.AutoActive, 0);
  EXPECT_EQ(r.Mode, 1);
  EXPECT_EQ(r.DownloadFreq, 7);
  EXPECT_EQ(r.FileDestDir.Get(), "$(DEST_DIR)/out");
  // Leading blanks of the prefix are removed when the record is applied.
  EXPECT_EQ(r.FilePrefix.Get(), "$(CHANNEL_NAME)_$(IP)"); // leading blanks dropped
  EXPECT_EQ(r.FileExt.Get(), "cdr");
  EXPECT_EQ(r.Auth, 1);
  EXPECT_EQ(r.Pswd.Get(), "0123ABCD:4567EF01:89ABCDEF:01234567");
  EXPECT_EQ(r.User.Get(), "user1");
  EXPECT_EQ(r.Pasive, 0);
  EXPECT_EQ(r.FtpPort, 2121);
  EXPECT_EQ(r.FtpFile.Get(), "data.kb4");
  EXPECT_EQ(r.ShareReadOnly, 0);
  EXPECT_EQ(r.MAC.Get(), "00:20:4A:01:02:03");
  // Paths were computed from the applied record.
  EXPECT_EQ(r.DataFileName.Get(), "PBX_10.0.0.7.cdr");
  // $(DEST_DIR) in the channel's folder is the default destination folder.
  EXPECT_EQ(m.GetDataFilePath(index), dest_ + "/out/PBX_10.0.0.7.cdr");
  // The marks of a record read back are zero.
  EXPECT_EQ(r.NameMark + r.IPMark + r.MACMark, 0);
}

TEST_F(ManagerRecord, ActiveChannelTakesOnlyItsTwoSwitches) {
  TChannelManager &m = Manager();
  const int index = Add(Record("PBX"));
  ASSERT_TRUE(Activate(index));
  TChannelRecord before = EmptyChannelRecord();
  m.GetChannelRecord(before, index);

  TChannelRecord change = Record("Other");
  // The record is not complete and every field is marked, yet an active channel takes only
  // LogEnable and AutoActive.
  change.Complete = 0;
  change.IP.Set("10.1.1.1");
  change.Port = 99;
  change.Mode = 1;
  change.LogEnable = 0;
  change.AutoActive = 0;
  change.MAC.Set("11:11:11:11:11:11");
  for (uint8_t *mark : {&change.NameMark,
                        &change.IPMark,
                        &change.PortMark,
                        &change.ServerMark,
                        &change.LogEnableMark,
                        &change.NvtMark,
                        &change.AutoActiveMark,
                        &change.ModeMark,
                        &change.DownloadFreqMark,
                        &change.FileDestDirMark,
                        &change.FileSrcDirMark,
                        &change.FilePrefixMark,
                        &change.FileExtMark,
                        &change.FileDateFormatMark,
                        &change.FileDateEnableMark,
                        &change.PswdMark,
                        &change.AuthMark,
                        &change.UserMark,
                        &change.PasiveMark,
                        &change.FtpPortMark,
                        &change.FtpFileMark,
                        &change.ShareReadOnlyMark,
                        &change.MACMark})
    *mark = 1;
  m.ApplyChannelRecord(index, change);

  TChannelRecord after = EmptyChannelRecord();
  m.GetChannelRecord(after, index);
  EXPECT_EQ(after.LogEnable, 0);
  EXPECT_EQ(after.AutoActive, 0);
  // The two switches are set back, so that a byte comparison shows any other change.
  after.LogEnable = before.LogEnable;
  after.AutoActive = before.AutoActive;
  EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << "only the two switches change";
}

TEST_F(ManagerRecord, MarkedNameAloneChangesOnlyTheNameAndThePaths) {
  TChannelManager &m = Manager();
  const int index = Add(Record("Old"));
  TChannelRecord before = EmptyChannelRecord();
  m.GetChannelRecord(before, index);
  EXPECT_EQ(before.DataFileName.Get(), "Old.txt");

  // Incomplete, so only the marked name is applied.
  TChannelRecord change = EmptyChannelRecord(); // every other field empty or zero
  change.Name.Set("New");
  change.NameMark = 1;
  m.ApplyChannelRecord(index, change);

  TChannelRecord after = EmptyChannelRecord();
  m.GetChannelRecord(after, index);
  EXPECT_EQ(after.Name.Get(), "New");
  EXPECT_EQ(after.DataFileName.Get(), "New.txt");
  EXPECT_EQ(m.GetDataFilePath(index), dest_ + "/New.txt");
  // Apart from the name and the file name derived from it, the record is unchanged.
  after.Name = before.Name;
  after.DataFileName = before.DataFileName;
  EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
}

TEST_F(ManagerRecord, CompleteRecordAppliesToAnInactiveChannel) {
  TChannelManager &m = Manager();
  const int index = Add(Record("A"));
  // A complete record with no marks is applied whole while the channel is inactive.
  TChannelRecord change = Record("B");
  change.Port = 4001;
  change.Mode = 4;
  change.LogEnable = 0;
  m.ApplyChannelRecord(index, change);
  EXPECT_EQ(m.GetName(index), "B");
  EXPECT_EQ(m.GetPort(index), 4001);
  EXPECT_EQ(m.GetMode(index), 4);
  EXPECT_FALSE(m.GetLogEnable(index));
  EXPECT_EQ(m.GetDataFileName(index), "B.txt");
}

TEST_F(ManagerRecord, LongTextsAreCutToTheirFields) {
  TChannelManager &m = Manager();
  const int index = Add(Record("A"));
  // 40 characters go into a field that keeps 30 and ends them with a zero.
  m.SetName(index, QString(40, 'n'));
  // Leading blanks of the prefix are removed.
  m.SetFilePrefix(index, "   pre");
  EXPECT_EQ(m.GetFilePrefix(index), "pre");
  TChannelRecord r = EmptyChannelRecord();
  m.GetChannelRecord(r, index);
  EXPECT_EQ(r.Name.Get(), std::string(30, 'n'));
  EXPECT_EQ(r.Name.Chars[30], 0);
}

} // namespace
