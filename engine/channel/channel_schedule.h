#pragma once
// Download schedule codes (a channel's DownloadFreq) and the next due time.
//
//   code  1..6   every 1, 2, 5, 10, 15, 30 minutes
//   code  7..12  every 1, 2, 3, 4, 6, 12 hours
//   code 13      every 24 hours (at midnight)
//   other codes  never due
//
// The next due time is the first period boundary (a multiple of the period
// past the hour, or past midnight for hours) strictly after now, with seconds
// and milliseconds zero. The clock is a parameter so callers and tests
// choose what "now" is. Pure functions, any thread.
#include <QDateTime>

// The period of a code in minutes, 0 for a code that is never due.
int SchedulePeriodMinutes(int code);

// The next due time after now for the code; an invalid QDateTime (none) for
// a code that is never due. Server-role channels are never scheduled; the
// caller checks the role.
QDateTime ComputeNextDue(const QDateTime &now, int code);
