#include "engine/base/date_time.h"

#include <cmath>

namespace {

const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
// Far beyond any date the engine meets, well inside QDate's range.
constexpr double kMaxDays = 100000000.0;

} // namespace

bool IsDateTimeNone(double value) {
  return std::isfinite(value) && std::trunc(value) == DateTimeNone;
}

double EncodeDateTime(const QDateTime &time) {
  if (!time.isValid())
    return DateTimeNone;
  const QDateTime local = time.toLocalTime();
  const qint64 days = kEpoch.daysTo(local.date());
  const qint64 ms = local.time().msecsSinceStartOfDay();
  return double(days) + double(ms) / kMsPerDay;
}

QDateTime DecodeDateTime(double value) {
  if (!std::isfinite(value) || IsDateTimeNone(value) || std::fabs(value) > kMaxDays)
    return QDateTime();
  double whole = std::floor(value);
  qint64 ms = std::llround((value - whole) * kMsPerDay);
  if (ms >= qint64(kMsPerDay)) {
    whole += 1;
    ms -= qint64(kMsPerDay);
  }
  const QDate date = kEpoch.addDays(qint64(whole));
  return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

double DateTimeNow() {
  return EncodeDateTime(QDateTime::currentDateTime());
}
