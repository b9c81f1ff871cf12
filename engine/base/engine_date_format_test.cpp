/*
 * Checks FormatDate against fixed date-times, using tables of pattern and expected text that cover
 * the pattern letters, run lengths, quoting and characters copied as they are.
 */
#include "engine/base/date_format.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char *pattern;
  const char *expected;
};

TEST(DateFormat, FormatsTheConventionLetters) {
  const QDateTime t(QDate(2024, 1, 5), QTime(7, 8, 9));
  // Single letters drop the leading zero, "YYY" gives the four-digit year, "MMM" reads as MM then
  // M ("011"), and "YYYYYY" reads as YYYY then YY.
  const Case cases[] = {
      {"YYYYMMDD", "20240105"},
      {"_YYMMDD_HHNNSS'.log'", "_240105_070809.log"},
      {"YY/MM/DD HH:NN", "24/01/05 07:08"},
      {"Y M D H N S", "24 1 5 7 8 9"},
      {"YYY", "2024"},
      {"MMM", "011"},
      {"YYYYYY", "202424"},
      {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(FormatDate(c.pattern, t).toStdString(), c.expected) << c.pattern;
}

TEST(DateFormat, QuotedTextAndOtherCharactersAreCopied) {
  const QDateTime t(QDate(2024, 12, 31), QTime(23, 59, 59));
  // "''" is an empty quote, and the unterminated quote in "DD'open" copies everything to the end.
  const Case cases[] = {
      {"'YYYY'YYYY", "YYYY2024"},
      {"''DD", "31"},
      {"DD'open", "31open"},
      {"[DD]-#_.txt", "[31]-#_.txt"},
      {"'day 'D', time 'H:N", "day 31, time 23:59"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(FormatDate(c.pattern, t).toStdString(), c.expected) << c.pattern;
}

TEST(DateFormat, LowerCaseLettersAreCopied) {
  const QDateTime t(QDate(2024, 1, 5), QTime(7, 8, 9));
  // Lower-case letters are not pattern letters, so "Yy" gives the two-digit year followed by a
  // plain y.
  const Case cases[] = {
      {"YYYYMMDD-old", "20240105-old"},
      {"yyyy-mm-dd hh:nn:ss", "yyyy-mm-dd hh:nn:ss"},
      {"data_d_YYMMDD", "data_d_240105"},
      {"Yy", "24y"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(FormatDate(c.pattern, t).toStdString(), c.expected) << c.pattern;
}

TEST(DateFormat, RotationExample) {
  const QDateTime t(QDate(2024, 1, 31), QTime(23, 59, 59));
  EXPECT_EQ(FormatDate("_YYMMDD_HHNNSS'.log'", t), "_240131_235959.log");
}

} // namespace
