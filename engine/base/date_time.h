#pragma once
// Date-times as the engine stores and sends them: local time as a day count
// since 1899-12-30 with the time of day as the fraction, an IEEE double.
// 2147483647.0 stands for "none" (no next due time, no download yet); any
// value whose whole part is 2147483647 reads as none.
#include <QDateTime>

inline constexpr double DateTimeNone = 2147483647.0;

// True for every value whose whole part is that of DateTimeNone.
bool IsDateTimeNone(double value);

// Local date-time to the day count, rounded to the millisecond. An invalid
// QDateTime encodes as DateTimeNone.
double EncodeDateTime(const QDateTime &time);

// The day count back to a local date-time. None, NaN, infinities and values
// out of the calendar's reach give an invalid QDateTime (the value may come
// from a peer, so nothing is assumed about it).
QDateTime DecodeDateTime(double value);

// The current local time, encoded.
double DateTimeNow();
