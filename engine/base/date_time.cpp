/*
 * Converts between QDateTime and a double day count: the whole part counts days from the
 * 1899-12-30 epoch in local time, and the fraction is the millisecond of the day over 86400000.
 */
#include "engine/base/date_time.h"

#include <cmath>

namespace {

const QDate Epoch(1899, 12, 30);
constexpr double MsPerDay = 86400000.0;
// Far beyond any date the engine meets, well inside QDate's range.
constexpr double MaxDays = 100000000.0;

} // namespace

bool IsDateTimeNone(double value) {
  return std::isfinite(value) && std::trunc(value) == DateTimeNone;
}

double EncodeDateTime(const QDateTime &time) {
  if (!time.isValid())
    return DateTimeNone;
  const QDateTime local = time.toLocalTime();
  const qint64 days = Epoch.daysTo(local.date());
  const qint64 ms = local.time().msecsSinceStartOfDay();
  return double(days) + double(ms) / MsPerDay;
}

QDateTime DecodeDateTime(double value) {
  // The MaxDays bound keeps the day offset inside QDate's range and the llround below inside
  // qint64.
  if (!std::isfinite(value) || IsDateTimeNone(value) || std::fabs(value) > MaxDays)
    return QDateTime();
  double whole = std::floor(value);
  qint64 ms = std::llround((value - whole) * MsPerDay);
  // Rounding can reach a whole day: a fraction 0.2 ms short of midnight rounds to 86400000 ms and
  // rolls into 00:00 of the next day.
  if (ms >= qint64(MsPerDay)) {
    whole += 1;
    ms -= qint64(MsPerDay);
  }
  const QDate date = Epoch.addDays(qint64(whole));
  return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

double DateTimeNow() {
  return EncodeDateTime(QDateTime::currentDateTime());
}
