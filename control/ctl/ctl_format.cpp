/*
 * Renders channel data for Orlix_ctl as aligned or tab-separated tables, "key: value" lines and
 * JSON, and supplies the fixed words for states, modes and schedules. Tables and JSON take their
 * cells from the key table: each column or field is one key whose Text or Json function reads a
 * TKeyView built from a row. Details and single-channel JSON walk every key in the table, while
 * list and counters use the fixed key lists of the header.
 */
#include "control/ctl/ctl_format.h"

#include "control/ctl/ctl_keys.h"
#include "engine/base/date_format.h"
#include "engine/base/date_time.h"
#include "engine/base/engine_codes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <set>

namespace ctl {

namespace {

using TTable = std::vector<QStringList>;

// Aligned columns are two spaces apart; the last column is not padded.
std::string FormatTable(const TTable &table, bool tab, const std::set<int> &rightAligned = {}) {
  // widths[c] is the longest cell of column c over all rows, header included; rows may differ in
  // length, so the vector grows as needed.
  std::vector<qsizetype> widths;
  for (const QStringList &row : table)
    for (int c = 0; c < row.size(); ++c) {
      if (size_t(c) >= widths.size())
        widths.resize(c + 1, 0);
      widths[c] = std::max(widths[c], row[c].size());
    }
  QString out;
  for (const QStringList &row : table) {
    QString line;
    for (int c = 0; c < row.size(); ++c) {
      // Example: cells "ab" and "abcd" in column 0 give width 4, so "ab" becomes "ab" plus two
      // blanks, then the two-space gap. The last cell is not padded on its right, so lines carry
      // no trailing blanks.
      const bool last = c + 1 == row.size();
      // Tab mode ignores widths and alignment.
      if (tab) {
        line += row[c];
        if (!last)
          line += '\t';
      } else if (rightAligned.contains(c)) {
        line += row[c].rightJustified(widths[c]);
        if (!last)
          line += "  ";
      } else {
        line += last ? row[c] : row[c].leftJustified(widths[c]) + "  ";
      }
    }
    out += line + '\n';
  }
  return out.toStdString();
}

QString Text(const auto &field) {
  return CleanText(field.GetQString());
}

// Columns named by keys, headed by the key names in capitals.
std::string FormatKeyTable(const std::vector<TChannelRow> &rows, TRowKeys keys, bool tab) {
  // The table starts with one empty header row; each key flagged Number gets its column index
  // recorded before its header cell is appended, so the index matches the cell's position.
  TTable table(1);
  std::set<int> rightAligned;
  for (const char *name : keys) {
    // The names come from kListKeys or kCounterKeys, all of which are in the key table.
    if (FindChannelKey(name)->Number)
      rightAligned.insert(int(table[0].size()));
    table[0] << QString(name).toUpper();
  }
  for (const TChannelRow &row : rows) {
    const TKeyView view{row.Index, row.Record, row.Status};
    QStringList cells;
    for (const char *name : keys)
      cells << FindChannelKey(name)->Text(view);
    table.push_back(cells);
  }
  return FormatTable(table, tab, rightAligned);
}

} // namespace

QString CleanText(const QString &text) {
  QString clean = text;
  // Replaces in place; Other_Control covers tab, CR, LF and ESC, so "a\tb" becomes "a?b".
  for (QChar &c : clean)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      c = '?';
  return clean;
}

QString StateWord(const TChannelRecord &record) {
  if (!record.Active)
    return "idle";
  switch (record.State) {
  case csConnecting:
    return "connecting";
  case csConnected:
  case csDownloadAll:
  case csDeleteBuffer:
    return "connected";
  case csIdle:
  case csServerOpened:
  case csWaiting:
    return "waiting";
  // Any other state code gives "unknown".
  default:
    return "unknown";
  }
}

QString ConnectionStateName(uint8_t mode, uint8_t state) {
  // Indexed by the state code: for KB2, state 5 is "listening"; KB4 has only three names, so state
  // 3 there is "unknown".
  static const char *const kb2[] = {
      "idle",      "connecting", "connected", "downloading buffer", "deleting buffer",
      "listening", "waiting"};
  static const char *const kb4[] = {"idle", "cycle running", "connected"};
  if (IsKb4Mode(mode))
    return state < std::size(kb4) ? kb4[state] : "unknown";
  return state < std::size(kb2) ? kb2[state] : "unknown";
}

QString ModeName(uint8_t mode) {
  // Indexed by the mode code 0 to 4. ModeValue in ctl_keys parses these names back, so renaming
  // one changes what mode= accepts.
  static const char *const names[] = {"KB2 RAW", "KB2 REPBUF", "KB2 AUTO", "KB4 FTP-SERVER",
                                      "KB4 EMAIL"};
  return mode < std::size(names) ? names[mode] : "unknown";
}

QString ScheduleText(uint8_t code) {
  // Codes start at 1: code 1 is "1 minute", code 13 "24 hours", and 0 or 14 give "unknown".
  // ScheduleValue also matches these texts.
  static const char *const texts[] = {
      "1 minute", "2 minutes", "5 minutes", "10 minutes", "15 minutes", "30 minutes", "1 hour",
      "2 hours",  "3 hours",   "4 hours",   "6 hours",    "12 hours",   "24 hours"};
  return code >= 1 && code <= std::size(texts) ? texts[code - 1] : "unknown";
}

QString DeviceText(const TChannelRecord &record) {
  if (record.Mode == dmKb4Email)
    return "e-mail";
  // In the server role the address is "*", so a listening channel on port 2003 shows "*:2003".
  const QString address = record.Server ? QString("*") : Text(record.IP);
  return address + ":" + QString::number(record.Port);
}

QString DateText(double value) {
  // "-" both for the engine's no-date value and for a value DecodeDateTime cannot turn into a
  // valid time.
  if (IsDateTimeNone(value))
    return "-";
  const QDateTime time = DecodeDateTime(value);
  return time.isValid() ? FormatDate("YYYY-MM-DD HH:NN", time) : "-";
}

QString ChannelLabel(int index, const TChannelRecord &record) {
  return QString("channel %1 (%2)").arg(index).arg(Text(record.Name));
}

std::string FormatChannelTable(const std::vector<TChannelRow> &rows, bool tab) {
  return FormatKeyTable(rows, kListKeys, tab);
}

std::string FormatCounters(const std::vector<TChannelRow> &rows, bool tab) {
  return FormatKeyTable(rows, kCounterKeys, tab);
}

std::string FormatChannelDetails(int index, const TChannelRecord &r, const QString &dataPath) {
  // Only here and in FormatChannelJson does the view get a data path, so only these outputs fill
  // data_file_path.
  const TKeyView view{index, r, r.Status, &dataPath};
  QString out;
  // Keys without Text, the two secrets, are skipped, so no secret is printed.
  for (const TChannelKey &key : ChannelKeys())
    if (key.Text)
      out += QString(key.Name) + ": " + key.Text(view) + '\n';
  return out.toStdString();
}

std::string FormatRowsJson(const std::vector<TChannelRow> &rows, TRowKeys keys) {
  QJsonArray array;
  for (const TChannelRow &row : rows) {
    const TKeyView view{row.Index, row.Record, row.Status};
    QJsonObject object;
    // The Json functions return engine text without CleanText; JSON escaping carries any control
    // characters.
    for (const char *name : keys)
      object.insert(name, FindChannelKey(name)->Json(view));
    array.append(object);
  }
  return QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString();
}

std::string FormatChannelJson(int index, const TChannelRecord &r, const QString &dataPath) {
  const TKeyView view{index, r, r.Status, &dataPath};
  QJsonObject object;
  for (const TChannelKey &key : ChannelKeys())
    if (key.Json)
      object.insert(key.Name, key.Json(view));
  return QJsonDocument(object).toJson(QJsonDocument::Indented).toStdString();
}

std::string FormatLogJson(const QDateTime &received, const QString &text) {
  const QJsonObject object{
      {"received", received.toOffsetFromUtc(received.offsetFromUtc()).toString(Qt::ISODateWithMs)},
      {"text", text}};
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + '\n';
}

} // namespace ctl
