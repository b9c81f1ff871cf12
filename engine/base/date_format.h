#pragma once
// The one date pattern convention of the system (data file names, rotated log
// names, times in the channel list):
//   YYYY four-digit year, YY two-digit year, MM/M month, DD/D day,
//   HH/H hour (0-23), NN/N minute, SS/S second; the doubled letters give a
//   leading zero. Text between single quotes is copied literally (an
//   unterminated quote runs to the end), every other character is copied as
//   it is. Only these upper-case letters are pattern letters: lower-case
//   letters are copied ("YYYYMMDD-old" keeps "-old"); a run of three Y gives
//   the four-digit year, and longer
//   runs of the other letters are read two letters at a time.
// Example: "_YYMMDD_HHNNSS'.log'" on 31 January 2024 23:59:59 gives
// "_240131_235959.log".
#include <QDateTime>
#include <QString>

QString FormatDate(const QString &pattern, const QDateTime &time);
