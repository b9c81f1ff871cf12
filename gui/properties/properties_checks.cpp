/*
 * Checks for the properties dialog. PortNumber and IsValidPort judge a port field with
 * QString::toInt. IsValidAddress splits on dots and reads each part with an atol-like helper.
 * ChosenFolderPattern joins and cleans a path.
 */
#include "gui/properties/properties_checks.h"

#include <QDir>
#include <QStringList>

namespace gui {

namespace {

// The leading decimal number of text as atol reads it, capped far above any
// part of an address so that long digit runs cannot overflow.
long LeadingNumber(QStringView text) {
  // Skips the six C whitespace characters, then one optional sign.
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' ||
                             text[i] == u'\r' || text[i] == u'\v' || text[i] == u'\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
    if (value < 1000000)
      value = value * 10 + (text[i].unicode() - u'0');
  return negative ? -value : value;
}

} // namespace

int PortNumber(const QString &text, int fallback) {
  bool ok = false;
  // toInt needs the whole trimmed text to be a number, so "12abc" and an overflowing "99999999999"
  // both give the fallback.
  const int value = text.trimmed().toInt(&ok, 10);
  return ok ? value : fallback;
}

bool IsValidPort(const QString &text) {
  const int port = PortNumber(text, 0);
  // "65535" is a valid TCP port but is rejected here. A non-number becomes 0 and is rejected.
  return port >= 1 && port <= 9998;
}

bool IsValidAddress(const QString &text) {
  const QStringList parts = text.split(u'.');
  if (parts.size() != 4)
    return false;
  for (const QString &part : parts) {
    // Only the exact text "0" may be zero. "00" reads as 0 below and fails the 1 to 255 check.
    if (part == u"0")
      continue;
    const long value = LeadingNumber(part);
    if (value < 1 || value > 255)
      return false;
  }
  return true;
}

QString ChosenFolderPattern(const QString &folder, const QString &tail) {
  // cleanPath collapses the doubled slash of "/" + "/Quarvel/Orlix", as well as a trailing slash
  // on the folder.
  return QDir::cleanPath(folder + tail);
}

} // namespace gui
