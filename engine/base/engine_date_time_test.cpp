/*
 * Checks the day-count encoding of date-times: fixed points in both directions, millisecond round
 * trips, the none value, and the decoding of invalid input.
 */
#include "engine/base/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(DateTime, EncodesDaysSinceTheEpochWithTimeAsFraction) {
  struct Case {
    QDateTime time;
    double value;
  };
  // 1900-01-01 is two days after the 1899-12-30 epoch and 18:00 is 0.75 of a day, giving 2.75;
  // 2024-01-31 is day 45322.
  const Case cases[] = {
      {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
      {QDateTime(QDate(1900, 1, 1), QTime(18, 0)), 2.75},
      {QDateTime(QDate(2024, 1, 31), QTime(12, 0)), 45322.5},
      {QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59)), 45322.0 + 86399.0 / 86400.0},
  };
  for (const Case &c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.time), c.value) << c.time.toString().toStdString();
    EXPECT_EQ(DecodeDateTime(c.value), c.time) << c.value;
  }
}

TEST(DateTime, RoundTripsToTheMillisecond) {
  const QDateTime t(QDate(2031, 7, 4), QTime(9, 8, 7, 654));
  EXPECT_EQ(DecodeDateTime(EncodeDateTime(t)), t);
  const QDateTime now = QDateTime::currentDateTime();
  // DateTimeNow and the reference time are taken at different moments, so they need only agree
  // within a minute.
  EXPECT_LE(std::llabs(DecodeDateTime(DateTimeNow()).msecsTo(now)), 60000);
}

TEST(DateTime, NoneIsAnyValueWithThatWholePart) {
  EXPECT_TRUE(IsDateTimeNone(DateTimeNone));
  EXPECT_TRUE(IsDateTimeNone(2147483647.75));
  EXPECT_FALSE(IsDateTimeNone(2147483646.0));
  EXPECT_FALSE(IsDateTimeNone(45322.5));
  EXPECT_FALSE(DecodeDateTime(DateTimeNone).isValid());
  // A fraction added to the none value still reads as none and decodes as invalid.
  EXPECT_FALSE(DecodeDateTime(2147483647.5).isValid());
  EXPECT_EQ(EncodeDateTime(QDateTime()), DateTimeNone);
}

TEST(DateTime, GarbageFromAPeerDecodesAsInvalid) {
  // 1e300 and -1e300 are finite but lie beyond MaxDays.
  for (double v :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 1e300, -1e300})
    EXPECT_FALSE(DecodeDateTime(v).isValid()) << v;
  EXPECT_FALSE(IsDateTimeNone(std::numeric_limits<double>::quiet_NaN()));
}

TEST(DateTime, FractionJustBelowMidnightRollsIntoNextDay) {
  // A fraction 0.2 ms short of midnight rounds to a whole day of milliseconds, so it decodes as
  // 00:00 of the next day.
  const double almost = 45322.0 + (86400000.0 - 0.2) / 86400000.0;
  EXPECT_EQ(DecodeDateTime(almost), QDateTime(QDate(2024, 2, 1), QTime(0, 0)));
}

} // namespace
