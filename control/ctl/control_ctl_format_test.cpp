/*
 * Checks how the control tool turns channel rows into text: an aligned or tab-separated channel
 * table, a right-aligned counters table, key: value details, and the short words for modes,
 * states, schedules and dates. Record starts from EmptyChannelRecord and sets the fields these
 * renderers read. TwoChannels pairs each record with an index and four counters. The expectations
 * are whole output strings, so any change to column order, padding or wording has to be made here
 * as well.
 */
#include "control/ctl/ctl_format.h"

#include "engine/base/date_time.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>

using namespace ctl;
using testing::HasSubstr;
using testing::Not;

namespace {

// Both dates start as DateTimeNone, which every renderer prints as "-". The data file name is the
// channel name plus ".txt", so it shows in the DATA_FILE column.
TChannelRecord Record(const char *name) {
  TChannelRecord r = EmptyChannelRecord();
  r.Complete = 1;
  r.Name.Set(name);
  r.IP.Set("10.0.0.5");
  r.Port = 2001;
  r.Mode = 1;
  r.DownloadFreq = 4;
  r.NextDue = DateTimeNone;
  r.LastDownload = DateTimeNone;
  r.DataFileName.Set(std::string(name) + ".txt");
  r.MAC.Set("00:00:00:00:00:00");
  return r;
}

// Encodes a local date and time through EncodeDateTime. The tables print such values only to the
// minute.
double At(int y, int mo, int d, int h, int mi) {
  return EncodeDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi)));
}

// The second channel is active in state 2 and listening (Server 1), so its state shows as
// connected and its device as *:2001. The four counters land in the RX, LAST_RX, QUEUE and
// FILE_SIZE columns in that order.
std::vector<TChannelRow> TwoChannels() {
  TChannelRecord a = Record("alpha");
  a.LastDownload = At(2024, 5, 6, 7, 8);
  TChannelRecord b = Record("pbx west");
  b.Active = 1;
  b.State = 2;
  b.Server = 1;
  b.NextDue = At(2024, 12, 31, 23, 59);
  return {{0, a, {1, 2, 3, 4}}, {1, b, {1234567, 0, 0, 89}}};
}

// Each column is as wide as its widest cell plus a two-space gap, and the last column is not
// padded. For example, "pbx west" is 8 characters wide, so "NAME" gets 4 spaces of padding and
// then the 2-space gap. INDEX is right-aligned.
TEST(CtlFormat, ChannelTableAligned) {
  EXPECT_EQ(FormatChannelTable(TwoChannels(), false),
            "INDEX  NAME      STATE      DEVICE         NEXT_DUE          LAST_DOWNLOAD     "
            "DATA_FILE\n"
            "    0  alpha     idle       10.0.0.5:2001  -                 2024-05-06 07:08  "
            "alpha.txt\n"
            "    1  pbx west  connected  *:2001         2024-12-31 23:59  -                 "
            "pbx west.txt\n");
}

// The tab form has no padding at all, and spaces inside a name stay as they are.
TEST(CtlFormat, ChannelTableWithTabs) {
  EXPECT_EQ(FormatChannelTable(TwoChannels(), true),
            "INDEX\tNAME\tSTATE\tDEVICE\tNEXT_DUE\tLAST_DOWNLOAD\tDATA_FILE\n"
            "0\talpha\tidle\t10.0.0.5:2001\t-\t2024-05-06 07:08\talpha.txt\n"
            "1\tpbx west\tconnected\t*:2001\t2024-12-31 23:59\t-\tpbx west.txt\n");
}

TEST(CtlFormat, EmptyListIsTheHeaderAlone) {
  EXPECT_EQ(FormatChannelTable({}, true),
            "INDEX\tNAME\tSTATE\tDEVICE\tNEXT_DUE\tLAST_DOWNLOAD\tDATA_FILE\n");
}

// Numbers are right-aligned. RX is 7 wide because of 1234567, so the value 1 gets six leading
// spaces.
TEST(CtlFormat, CountersRightAligned) {
  EXPECT_EQ(FormatCounters(TwoChannels(), false),
            "INDEX  NAME           RX  LAST_RX  QUEUE  FILE_SIZE\n"
            "    0  alpha           1        2      3          4\n"
            "    1  pbx west  1234567        0      0         89\n");
  EXPECT_EQ(FormatCounters(TwoChannels(), true),
            "INDEX\tNAME\tRX\tLAST_RX\tQUEUE\tFILE_SIZE\n0\talpha\t1\t2\t3\t4\n"
            "1\tpbx west\t1234567\t0\t0\t89\n");
}

// Tab, newline and ESC each become "?", so an engine string cannot split a row, shift a column or
// send a terminal sequence. The printable rest of the escape sequence stays as text. UTF-8 text
// passes through unchanged, and both U+2028 and DEL are also replaced.
TEST(CtlFormat, EngineTextsCannotBreakLinesColumnsOrTheTerminal) {
  TChannelRecord r = Record("a\tb\nc\x1b[2Jd");
  r.DataFileName.Set("caf\xc3\xa9.txt"); // UTF-8 in the record
  const std::string table = FormatChannelTable({{0, r, {}}}, true);
  EXPECT_THAT(table, HasSubstr("\ta?b?c?[2Jd\t"));
  EXPECT_THAT(table, HasSubstr("caf\xc3\xa9.txt\n")); // UTF-8 on output
  EXPECT_EQ(CleanText(QString("x") + QChar(0x2028) + "y" + QChar(0x7f)), "x?y?");
}

// An inactive channel is idle whatever its state. An active one is waiting in states 0, 5 and 6,
// connecting in state 1, connected in states 2 to 4, and unknown beyond that.
TEST(CtlFormat, StateWordsAsTheWindowShowsThem) {
  struct Case {
    uint8_t active, state;
    const char *word;
  };
  for (const Case &c : {Case{0, 2, "idle"}, Case{1, 0, "waiting"}, Case{1, 1, "connecting"},
                        Case{1, 2, "connected"}, Case{1, 3, "connected"}, Case{1, 4, "connected"},
                        Case{1, 5, "waiting"}, Case{1, 6, "waiting"}, Case{1, 7, "unknown"}}) {
    TChannelRecord r = Record("x");
    r.Active = c.active;
    r.State = c.state;
    EXPECT_EQ(StateWord(r), c.word) << int(c.active) << "/" << int(c.state);
  }
}

// Codes out of range give "unknown". Schedule codes run from 1 to 13, with 7 as one hour. An
// e-mail channel shows "e-mail" instead of an address. A date just past DateTimeNone prints as
// "-", and so does an absurdly large one.
TEST(CtlFormat, NamesOfModesStatesAndSchedules) {
  EXPECT_EQ(ModeName(0), "KB2 RAW");
  EXPECT_EQ(ModeName(4), "KB4 EMAIL");
  EXPECT_EQ(ModeName(5), "unknown");
  EXPECT_EQ(ConnectionStateName(1, 5), "listening");
  EXPECT_EQ(ConnectionStateName(3, 1), "cycle running");
  EXPECT_EQ(ConnectionStateName(3, 5), "unknown");
  EXPECT_EQ(ScheduleText(1), "1 minute");
  EXPECT_EQ(ScheduleText(7), "1 hour");
  EXPECT_EQ(ScheduleText(13), "24 hours");
  EXPECT_EQ(ScheduleText(0), "unknown");
  EXPECT_EQ(ScheduleText(14), "unknown");
  TChannelRecord mail = Record("m");
  mail.Mode = 4;
  EXPECT_EQ(DeviceText(mail), "e-mail");
  EXPECT_EQ(DateText(DateTimeNone + 0.5), "-");
  EXPECT_EQ(DateText(1e300), "-");
  EXPECT_EQ(ChannelLabel(3, Record("pbx")), "channel 3 (pbx)");
}

// Schedule code 4 prints as "10 minutes (4)". Authentication prints as yes even though the
// password itself never appears. The data file path comes from the argument, not from the record.
TEST(CtlFormat, DetailsAreKeyValueLinesWithoutTheSecret) {
  TChannelRecord r = TwoChannels()[1].Record;
  r.Pswd.Set("9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6");
  r.Auth = 1;
  r.Status = {10, 20, 30, 40};
  const std::string text = FormatChannelDetails(1, r, "/data/pbx west.txt");
  EXPECT_THAT(text, HasSubstr("index: 1\nname: pbx west\nactive: yes\nstate: connected\n"
                              "connection_state: connected (2)\nmode: KB2 REPBUF (1)\n"
                              "device: *:2001\n"));
  EXPECT_THAT(text, HasSubstr("\nschedule: 10 minutes (4)\nnext_due: 2024-12-31 23:59\n"
                              "last_download: -\ndata_file: pbx west.txt\n"
                              "data_file_path: /data/pbx west.txt\n"));
  EXPECT_THAT(text, HasSubstr("\nauthentication: yes\n"));
  EXPECT_THAT(text, HasSubstr("\nrx: 10\nlast_rx: 20\nqueue: 30\nfile_size: 40\n"));
  EXPECT_THAT(text, Not(HasSubstr("9A3C5E71")));
  // Every line must end in a newline and contain ": ". A line without its newline fails the ASSERT
  // and stops the scan.
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(text.substr(start, end - start).find(": "), std::string::npos);
    start = end + 1;
  }
}

} // namespace
