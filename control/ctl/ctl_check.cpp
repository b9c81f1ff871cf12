/*
 * Turns channel rows into a monitoring-check result: a single line "ORLIX <STATE> - <summary>",
 * with performance data after " | " when there is any. EvaluateCheck raises the code for bytes
 * queued above the warning or critical limit, and for active channels whose last download is older
 * than an age limit. When nothing is wrong, the summary counts active channels instead.
 * CheckFailure builds the same line from a plain reason, with no performance data. Codes index
 * kStateNames, so they must lie in 0..3.
 */
#include "control/ctl/ctl_check.h"

#include "control/ctl/ctl_format.h"
#include "engine/base/date_time.h"
#include "engine/channel/channel_schedule.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace ctl {

namespace {

// Line indexes this array by the result code.
const char *const kStateNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

QString Line(int code, const QString &summary, const QStringList &perf = {}) {
  QString line = QString("ORLIX %1 - %2").arg(kStateNames[code], summary);
  if (!perf.isEmpty())
    line += " | " + perf.join(' ');
  return line + '\n';
}

// "45 s", "12 min", "5 h"
QString Duration(double seconds) {
  const auto s = qint64(std::floor(seconds));
  if (s < 120)
    return QString("%1 s").arg(s);
  if (s < 120 * 60)
    return QString("%1 min").arg(s / 60);
  return QString("%1 h").arg(s / 3600);
}

QString Number(double value) {
  // Whole values get no decimals, others one; 3.0 prints as "3" and 2.5 as "2.5".
  return QString::number(value, 'f', value == std::floor(value) ? 0 : 1);
}

} // namespace

TCheckResult EvaluateCheck(const std::vector<TChannelRow> &rows, const TCheckLimits &limits,
                           const QDateTime &now) {
  int code = kCheckOk;
  QStringList problems, perf, channelPerf;
  int active = 0, stale = 0, waiting = 0;
  uint64_t queued = 0;
  for (const TChannelRow &row : rows) {
    const TChannelRecord &r = row.Record;
    const QString label = ChannelLabel(row.Index, r);
    const uint32_t queue = row.Status.Queue;
    queued += queue;
    // A per-channel queue entry appears only when something is queued. Its critical field stays
    // empty when no critical limit is set.
    if (queue > 0)
      channelPerf << QString("queue_%1=%2B;%3;%4;0")
                         .arg(row.Index)
                         .arg(queue)
                         .arg(limits.QueueWarning)
                         .arg(limits.QueueCritical ? QString::number(*limits.QueueCritical)
                                                   : QString());
    // Critical needs a configured limit and strictly more bytes than it. Otherwise the warning
    // limit is tested, also strictly.
    if (limits.QueueCritical && queue > *limits.QueueCritical) {
      code = kCheckCritical;
      problems << QString("%1: %2 bytes queued").arg(label).arg(queue);
    } else if (queue > limits.QueueWarning) {
      // max keeps an earlier critical code from being lowered to warning.
      code = std::max(code, kCheckWarning);
      problems << QString("%1: %2 bytes queued").arg(label).arg(queue);
    }
    // Inactive channels count only toward the queue totals; age is judged for active channels
    // alone.
    if (!r.Active)
      continue;
    ++active;
    // An explicit maximum age wins. Otherwise the limit is the factor times the schedule period in
    // seconds; for example, factor 2 and a 60-minute period give 7200 s.
    const double limit = limits.MaxAgeSeconds
                             ? *limits.MaxAgeSeconds
                             : limits.AgeFactor * 60.0 * SchedulePeriodMinutes(r.DownloadFreq);
    const QDateTime last = DecodeDateTime(r.LastDownload);
    if (!last.isValid()) {
      // No valid last-download time: the channel is counted as waiting and gets no age entry.
      ++waiting; // nothing to judge yet
      continue;
    }
    // Clamped at zero, so a timestamp later than now counts as age 0 rather than a negative age.
    const double age = std::max<qint64>(0, last.msecsTo(now)) / 1000.0;
    channelPerf << QString("age_%1=%2s;;%3;0")
                       .arg(row.Index)
                       .arg(Number(age))
                       .arg(limit > 0 ? Number(limit) : QString());
    // A limit of zero or less disables the age check, and its threshold field in the performance
    // data stays empty.
    if (limit > 0 && age > limit) {
      ++stale;
      code = kCheckCritical;
      problems << QString("%1: last download %2 ago (limit %3)")
                      .arg(label, Duration(age), Duration(limit));
    }
  }
  perf << QString("active=%1;;;0").arg(active) << QString("stale=%1;;;0").arg(stale)
       << QString("queued=%1B;%2;%3;0")
              .arg(queued)
              .arg(limits.QueueWarning)
              .arg(limits.QueueCritical ? QString::number(*limits.QueueCritical) : QString());
  // Per-channel entries follow the three totals.
  perf << channelPerf;

  QString summary;
  if (!problems.isEmpty()) {
    summary = problems.join(", ");
  } else {
    summary = QString("%1 of %2 channels active, downloads on time, nothing queued")
                  .arg(active)
                  .arg(rows.size());
    if (waiting > 0)
      summary += QString(", %1 not downloaded since activation").arg(waiting);
  }
  // The summary passes through CleanText, but the performance data is appended unchanged.
  return {code, Line(code, CleanText(summary), perf).toStdString()};
}

TCheckResult CheckFailure(int code, const QString &reason) {
  return {code, Line(code, CleanText(reason)).toStdString()};
}

} // namespace ctl
