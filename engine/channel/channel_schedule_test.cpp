/*
 * Checks the schedule functions against fixed clock times. A table of now and due pairs covers
 * every code, including times already on a boundary, the last moments before midnight, a leap day
 * and a year change. Further tests check that codes outside 1..13 and an invalid now give no due
 * time, and that each code has the period listed.
 */
#include "engine/channel/channel_schedule.h"

#include <gtest/gtest.h>

namespace {

// Seconds and milliseconds default to zero, so the expected due times need only an hour and a
// minute.
QDateTime At(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

struct DueCase {
  int code;
  QDateTime now;
  QDateTime due;
};

TEST(ChannelSchedule, NextDueForEveryCode) {
  // A now already on a boundary must move a full period on: code 2 at 10:08:00 gives 10:10.
  // Leftover milliseconds must not keep the result in the same minute.
  const DueCase cases[] = {
      {1, At(2024, 5, 6, 10, 7, 30), At(2024, 5, 6, 10, 8)},
      {1, At(2024, 5, 6, 10, 7, 30, 500), At(2024, 5, 6, 10, 8)},
      {1, At(2024, 5, 6, 23, 59, 0), At(2024, 5, 7, 0, 0)},
      {2, At(2024, 5, 6, 10, 7, 30), At(2024, 5, 6, 10, 8)},
      {2, At(2024, 5, 6, 10, 8, 0), At(2024, 5, 6, 10, 10)},
      {3, At(2024, 5, 6, 10, 7, 30), At(2024, 5, 6, 10, 10)},
      {3, At(2024, 5, 6, 10, 10, 0), At(2024, 5, 6, 10, 15)},
      {4, At(2024, 5, 6, 10, 7, 30), At(2024, 5, 6, 10, 10)},
      {4, At(2024, 5, 6, 10, 59, 59), At(2024, 5, 6, 11, 0)},
      {5, At(2024, 5, 6, 10, 7, 30), At(2024, 5, 6, 10, 15)},
      {5, At(2024, 5, 6, 10, 15, 0), At(2024, 5, 6, 10, 30)},
      {5, At(2024, 5, 6, 10, 59, 59), At(2024, 5, 6, 11, 0)},
      {6, At(2024, 5, 6, 10, 7, 30), At(2024, 5, 6, 10, 30)},
      {6, At(2024, 5, 6, 23, 45, 0), At(2024, 5, 7, 0, 0)},
      {7, At(2024, 5, 6, 10, 7, 30), At(2024, 5, 6, 11, 0)},
      {7, At(2024, 2, 29, 23, 30, 0), At(2024, 3, 1, 0, 0)},
      {8, At(2024, 5, 6, 10, 0, 0), At(2024, 5, 6, 12, 0)},
      {8, At(2024, 5, 6, 23, 30, 0), At(2024, 5, 7, 0, 0)},
      {9, At(2024, 5, 6, 10, 7, 0), At(2024, 5, 6, 12, 0)},
      {9, At(2024, 5, 6, 21, 0, 0), At(2024, 5, 7, 0, 0)},
      {10, At(2024, 5, 6, 10, 7, 0), At(2024, 5, 6, 12, 0)},
      {10, At(2024, 5, 6, 12, 0, 0), At(2024, 5, 6, 16, 0)},
      {11, At(2024, 5, 6, 10, 7, 0), At(2024, 5, 6, 12, 0)},
      {11, At(2024, 5, 6, 23, 20, 0), At(2024, 5, 7, 0, 0)},
      {12, At(2024, 5, 6, 10, 7, 0), At(2024, 5, 6, 12, 0)},
      {12, At(2024, 5, 6, 12, 0, 0), At(2024, 5, 7, 0, 0)},
      {13, At(2024, 5, 6, 0, 0, 0), At(2024, 5, 7, 0, 0)},
      {13, At(2024, 5, 6, 23, 59, 59, 999), At(2024, 5, 7, 0, 0)},
      {13, At(2023, 12, 31, 12, 0, 0), At(2024, 1, 1, 0, 0)},
  };
  for (const DueCase &c : cases) {
    const QDateTime due = ComputeNextDue(c.now, c.code);
    EXPECT_EQ(due, c.due) << "code " << c.code << " at "
                          << c.now.toString(Qt::ISODateWithMs).toStdString() << " gave "
                          << due.toString(Qt::ISODateWithMs).toStdString();
    // This also guards the table itself: any case whose expected time is not strictly after now
    // fails here.
    EXPECT_GT(due, c.now) << "code " << c.code;
  }
}

TEST(ChannelSchedule, UnknownCodesAreNeverDue) {
  // Zero, codes past 13 and negative codes all map to period 0.
  for (int code : {0, 14, 255, -1})
    EXPECT_FALSE(ComputeNextDue(At(2024, 5, 6, 10, 7), code).isValid()) << code;
  // An invalid now gives no due time, even for a valid code.
  EXPECT_FALSE(ComputeNextDue(QDateTime(), 1).isValid());
}

TEST(ChannelSchedule, PeriodsOfTheCodes) {
  // Listed from code 1, so code c is checked against minutes[c - 1].
  const int minutes[] = {1, 2, 5, 10, 15, 30, 60, 120, 180, 240, 360, 720, 1440};
  for (int code = 1; code <= 13; ++code)
    EXPECT_EQ(SchedulePeriodMinutes(code), minutes[code - 1]) << code;
  EXPECT_EQ(SchedulePeriodMinutes(0), 0);
  EXPECT_EQ(SchedulePeriodMinutes(14), 0);
}

} // namespace
