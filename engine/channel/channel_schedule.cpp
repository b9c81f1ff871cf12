/*
 * Maps a schedule code to its period in minutes and rounds now plus one whole period down to a
 * period boundary, with seconds and milliseconds set to zero.
 */
#include "engine/channel/channel_schedule.h"

namespace {

constexpr int Periods[] = {0, 1, 2, 5, 10, 15, 30, 60, 120, 180, 240, 360, 720, 1440};

} // namespace

int SchedulePeriodMinutes(int code) {
  if (code < 1 || code > 13)
    return 0;
  return Periods[code];
}

QDateTime ComputeNextDue(const QDateTime &now, int code) {
  const int period = SchedulePeriodMinutes(code);
  if (period == 0 || !now.isValid())
    return QDateTime();
  if (period < 60) {
    QDateTime t = now.addSecs(qint64(period) * 60);
    const QTime clock = t.time();
    // Adding a full period before flooring keeps the result strictly after now. For example,
    // 10:07:30 with 5 minutes gives 10:12:30, which floors to 10:10.
    t.setTime(QTime(clock.hour(), clock.minute() - clock.minute() % period, 0));
    return t;
  }
  if (period < 1440) {
    const int hours = period / 60;
    QDateTime t = now.addSecs(qint64(hours) * 3600);
    t.setTime(QTime(t.time().hour() - t.time().hour() % hours, 0, 0));
    return t;
  }
  QDateTime t = now.addDays(1);
  t.setTime(QTime(0, 0, 0));
  return t;
}
