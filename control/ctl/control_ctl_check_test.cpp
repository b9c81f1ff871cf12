// The monitoring probe's judgement over a set of channels: which state, and
// the status line with its performance data.
#include "control/ctl/ctl_check.h"
#include "control/ctl/ctl_format.h"
#include "engine/base/date_time.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ctl;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// A fixed clock, so every age below is exact against it.
const QDateTime kNow(QDate(2024, 5, 6), QTime(12, 0));

// An active client channel downloading every 15 minutes (code 5), last
// downloaded `minutesAgo` before kNow (negative: never).
TChannelRow Channel(int index, double minutesAgo, uint32_t queue = 0) {
  TChannelRow row;
  row.Index = index;
  row.Record = EmptyChannelRecord();
  row.Record.Name.Set("ch" + std::to_string(index));
  row.Record.Active = 1;
  row.Record.DownloadFreq = 5;
  // For example, minutesAgo 44 puts the last download at 11:16 on kNow's day; a negative value
  // stores DateTimeNone.
  row.Record.LastDownload = minutesAgo < 0
                                ? DateTimeNone
                                : EncodeDateTime(kNow.addMSecs(qint64(-minutesAgo * 60 * 1000)));
  row.Status.Queue = queue;
  return row;
}

// Inactive channels still count toward the total and their queues are judged, but their ages are
// not, as the cases show.
TChannelRow Idle(TChannelRow row) {
  row.Record.Active = 0;
  return row;
}

TEST(CtlCheckJudgement, States) {
  TCheckLimits defaults;
  TCheckLimits strict;
  strict.MaxAgeSeconds = 60;
  strict.QueueWarning = 100;
  strict.QueueCritical = 1000;
  // Schedule code 0: the case below shows such a channel is never judged stale, whatever its age.
  TChannelRow never = Channel(3, 10);
  never.Record.DownloadFreq = 0;
  TChannelRow future = Channel(4, 0);
  future.Record.LastDownload = EncodeDateTime(kNow.addSecs(300)); // another clock

  // Code 5 is a 15-minute schedule, so three periods are 45 minutes: 44 minutes stays OK and 46 is
  // CRITICAL. The strict limits replace this with 60 s and set queue thresholds; a queue equal to
  // the warning (100) is still OK.
  const struct {
    const char *What;
    std::vector<TChannelRow> Rows;
    TCheckLimits Limits;
    int Code;
    std::string Start;
  } cases[] = {
      {"no channels", {}, defaults, kCheckOk, "ORLIX OK - 0 of 0 channels active"},
      {"within three periods", {Channel(0, 44)}, defaults, kCheckOk, "ORLIX OK - 1 of 1"},
      {"beyond three periods",
       {Channel(0, 46)},
       defaults,
       kCheckCritical,
       "ORLIX CRITICAL - channel 0 (ch0): last download 46 min ago (limit 45 min)"},
      {"idle channels are not judged",
       {Idle(Channel(0, 1000))},
       defaults,
       kCheckOk,
       "ORLIX OK - 0 of 1"},
      {"no download yet",
       {Channel(0, -1)},
       defaults,
       kCheckOk,
       "ORLIX OK - 1 of 1 channels active, downloads on time, nothing queued, 1 not "
       "downloaded since activation |"},
      {"never due", {never}, defaults, kCheckOk, "ORLIX OK"},
      {"a download in the future", {future}, defaults, kCheckOk, "ORLIX OK"},
      {"absolute limit",
       {Channel(0, 2)},
       strict,
       kCheckCritical,
       "ORLIX CRITICAL - channel 0 (ch0): last download 2 min ago (limit 60 s)"},
      {"queued data",
       {Idle(Channel(0, 1, 7))},
       defaults,
       kCheckWarning,
       "ORLIX WARNING - channel 0 (ch0): 7 bytes queued |"},
      {"queue below the warning", {Channel(0, 0, 100)}, strict, kCheckOk, "ORLIX OK"},
      {"queue above the critical",
       {Channel(0, 0, 1001)},
       strict,
       kCheckCritical,
       "ORLIX CRITICAL - channel 0 (ch0): 1001 bytes queued"},
      {"worst wins, every problem named",
       {Channel(0, 1, 5), Channel(1, 50)},
       defaults,
       kCheckCritical,
       "ORLIX CRITICAL - channel 0 (ch0): 5 bytes queued, channel 1 (ch1): last download"},
  };
  // Whatever the state, the result must be exactly one line ending in a newline.
  for (const auto &c : cases) {
    const TCheckResult r = EvaluateCheck(c.Rows, c.Limits, kNow);
    EXPECT_EQ(r.Code, c.Code) << c.What << ": " << r.Line;
    EXPECT_THAT(r.Line, StartsWith(c.Start)) << c.What;
    EXPECT_EQ(std::count(r.Line.begin(), r.Line.end(), '\n'), 1) << c.What;
    EXPECT_EQ(r.Line.back(), '\n');
  }
}

TEST(CtlCheckJudgement, PerformanceData) {
  TCheckLimits limits;
  limits.AgeFactor = 2;
  limits.QueueCritical = 500;
  // AgeFactor 2 on the 900 s period gives the age_0 limit of 1800 s, and 1.5 minutes reads as 90
  // s. Idle channel 1 adds its 42 bytes to queued and queue_1 but is not active. Channel 2 was
  // never downloaded and has no age_ entry.
  const TCheckResult r =
      EvaluateCheck({Channel(0, 1.5), Idle(Channel(1, 5, 42)), Channel(2, -1)}, limits, kNow);
  EXPECT_THAT(r.Line, HasSubstr(" | active=2;;;0 stale=0;;;0 queued=42B;0;500;0 "
                                "age_0=90s;;1800;0 queue_1=42B;0;500;0\n"));
}

TEST(CtlCheckJudgement, FailureLines) {
  EXPECT_EQ(CheckFailure(kCheckCritical, "cannot reach the engine at h:1: refused").Line,
            "ORLIX CRITICAL - cannot reach the engine at h:1: refused\n");
  // A newline inside the message becomes '?' so the output stays one line.
  EXPECT_EQ(CheckFailure(kCheckUnknown, "bad\noption").Line, "ORLIX UNKNOWN - bad?option\n");
}

} // namespace
