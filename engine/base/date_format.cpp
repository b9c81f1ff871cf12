/*
 * Expands a date pattern for one date-time in a single left-to-right scan: quoted runs are copied
 * without their quotes, runs of an upper-case pattern letter become a date or time field, and any
 * other character is copied as it is.
 */
#include "engine/base/date_format.h"

namespace {

// Zero-pads to two digits only when the pattern letter was doubled, so 7 gives "07" or "7".
QString Number(int value, bool leadingZero) {
  return leadingZero ? QString::asprintf("%02d", value) : QString::number(value);
}

} // namespace

QString FormatDate(const QString &pattern, const QDateTime &time) {
  const QDate date = time.date();
  const QTime clock = time.time();
  QString out;
  const qsizetype n = pattern.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = pattern[i];
    if (c == u'\'') {
      // An empty pair "''" copies nothing; with no closing quote the rest of the pattern is copied
      // and the scan ends.
      const qsizetype end = pattern.indexOf(u'\'', i + 1);
      const qsizetype stop = end < 0 ? n : end;
      out += pattern.mid(i + 1, stop - i - 1);
      i = end < 0 ? n : end + 1;
      continue;
    }
    // Only the upper-case letters are pattern letters: "-old" stays "-old".
    const char16_t letter = c.unicode();
    // The run length only decides how many letters one field takes; the letters left over from a
    // long run are read on the next pass.
    qsizetype run = 1;
    while (i + run < n && pattern[i + run].unicode() == letter)
      ++run;
    switch (letter) {
    case u'Y':
      // Three or more Y give the four-digit year but take at most four letters, so "YYYYYY" gives
      // "2024" and then "24".
      if (run >= 3) {
        out += QString::asprintf("%04d", date.year());
        i += run >= 4 ? 4 : 3;
      } else {
        out += QString::asprintf("%02d", date.year() % 100);
        i += run;
      }
      continue;
    case u'M':
    case u'D':
    case u'H':
    case u'N':
    case u'S': {
      // "MMM" in January takes MM, giving "01", then M alone, giving "1": "011".
      const bool doubled = run >= 2;
      int value = 0;
      if (letter == u'M')
        value = date.month();
      else if (letter == u'D')
        value = date.day();
      else if (letter == u'H')
        value = clock.hour();
      else if (letter == u'N')
        value = clock.minute();
      else
        value = clock.second();
      out += Number(value, doubled);
      i += doubled ? 2 : 1;
      continue;
    }
    default:
      out += c;
      ++i;
    }
  }
  return out;
}
