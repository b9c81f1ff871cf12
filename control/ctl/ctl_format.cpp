#include "control/ctl/ctl_format.h"

#include "engine/base/date_format.h"
#include "engine/base/date_time.h"

#include <QStringList>
#include <algorithm>
#include <set>

namespace ctl {

namespace {

using TTable = std::vector<QStringList>;

// Aligned columns are two spaces apart; the last column is not padded.
std::string FormatTable(const TTable &table, bool tab, const std::set<int> &rightAligned = {}) {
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
      const bool last = c + 1 == row.size();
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

QString YesNo(uint8_t value) {
  return value ? "yes" : "no";
}

QString Text(const auto &field) {
  return CleanText(field.GetQString());
}

} // namespace

QString CleanText(const QString &text) {
  QString clean = text;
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
  case 1:
    return "connecting";
  case 2:
  case 3:
  case 4:
    return "connected";
  case 0:
  case 5:
  case 6:
    return "waiting";
  default:
    return "unknown";
  }
}

QString ConnectionStateName(uint8_t mode, uint8_t state) {
  static const char *const kb2[] = {
      "idle",      "connecting", "connected", "downloading buffer", "deleting buffer",
      "listening", "waiting"};
  static const char *const kb4[] = {"idle", "cycle running", "connected"};
  if (mode == 3 || mode == 4)
    return state < std::size(kb4) ? kb4[state] : "unknown";
  return state < std::size(kb2) ? kb2[state] : "unknown";
}

QString ModeName(uint8_t mode) {
  static const char *const names[] = {"KB2 RAW", "KB2 REPBUF", "KB2 AUTO", "KB4 FTP-SERVER",
                                      "KB4 EMAIL"};
  return mode < std::size(names) ? names[mode] : "unknown";
}

QString ScheduleText(uint8_t code) {
  static const char *const texts[] = {
      "1 minute", "2 minutes", "5 minutes", "10 minutes", "15 minutes", "30 minutes", "1 hour",
      "2 hours",  "3 hours",   "4 hours",   "6 hours",    "12 hours",   "24 hours"};
  return code >= 1 && code <= std::size(texts) ? texts[code - 1] : "unknown";
}

QString DeviceText(const TChannelRecord &record) {
  if (record.Mode == 4)
    return "e-mail";
  const QString address = record.Server ? QString("*") : Text(record.IP);
  return address + ":" + QString::number(record.Port);
}

QString DateText(double value) {
  if (IsDateTimeNone(value))
    return "-";
  const QDateTime time = DecodeDateTime(value);
  return time.isValid() ? FormatDate("YYYY-MM-DD HH:NN", time) : "-";
}

QString ChannelLabel(int index, const TChannelRecord &record) {
  return QString("channel %1 (%2)").arg(index).arg(Text(record.Name));
}

std::string FormatChannelTable(const std::vector<TChannelRow> &rows, bool tab) {
  TTable table{{"INDEX", "NAME", "STATE", "DEVICE", "NEXT_DUE", "LAST_DOWNLOAD", "DATA_FILE"}};
  for (const TChannelRow &row : rows) {
    const TChannelRecord &r = row.Record;
    table.push_back({QString::number(row.Index), Text(r.Name), StateWord(r), DeviceText(r),
                     DateText(r.NextDue), DateText(r.LastDownload), Text(r.DataFileName)});
  }
  return FormatTable(table, tab, {0});
}

std::string FormatCounters(const std::vector<TChannelRow> &rows, bool tab) {
  TTable table{{"INDEX", "NAME", "RX", "LAST_RX", "QUEUE", "FILE_SIZE"}};
  for (const TChannelRow &row : rows) {
    const TChannelStatus &s = row.Status;
    table.push_back({QString::number(row.Index), Text(row.Record.Name), QString::number(s.Rx),
                     QString::number(s.LastRx), QString::number(s.Queue),
                     QString::number(s.FileSize)});
  }
  return FormatTable(table, tab, {0, 2, 3, 4, 5});
}

std::string FormatChannelDetails(int index, const TChannelRecord &r, const QString &dataPath) {
  const std::vector<std::pair<const char *, QString>> lines = {
      {"index", QString::number(index)},
      {"name", Text(r.Name)},
      {"active", YesNo(r.Active)},
      {"state", StateWord(r)},
      {"connection_state",
       QString("%1 (%2)").arg(ConnectionStateName(r.Mode, r.State)).arg(r.State)},
      {"mode", QString("%1 (%2)").arg(ModeName(r.Mode)).arg(r.Mode)},
      {"device", DeviceText(r)},
      {"ip", Text(r.IP)},
      {"port", QString::number(r.Port)},
      {"server_role", YesNo(r.Server)},
      {"telnet", YesNo(r.Nvt)},
      {"authentication", YesNo(r.Auth)},
      {"user", Text(r.User)},
      {"passive_ftp", YesNo(r.Pasive)},
      {"ftp_port", QString::number(r.FtpPort)},
      {"ftp_file", Text(r.FtpFile)},
      {"schedule", QString("%1 (%2)").arg(ScheduleText(r.DownloadFreq)).arg(r.DownloadFreq)},
      {"next_due", DateText(r.NextDue)},
      {"last_download", DateText(r.LastDownload)},
      {"data_file", Text(r.DataFileName)},
      {"data_file_path", CleanText(dataPath)},
      {"dest_dir", Text(r.FileDestDir)},
      {"src_dir", Text(r.FileSrcDir)},
      {"file_prefix", Text(r.FilePrefix)},
      {"file_ext", Text(r.FileExt)},
      {"file_date", YesNo(r.FileDateEnable)},
      {"file_date_format", Text(r.FileDateFormat)},
      {"share_read_only", YesNo(r.ShareReadOnly)},
      {"log_enable", YesNo(r.LogEnable)},
      {"auto_active", YesNo(r.AutoActive)},
      {"mac", Text(r.MAC)},
      {"rx", QString::number(r.Status.Rx)},
      {"last_rx", QString::number(r.Status.LastRx)},
      {"queue", QString::number(r.Status.Queue)},
      {"file_size", QString::number(r.Status.FileSize)},
  };
  QString out;
  for (const auto &[key, value] : lines)
    out += QString(key) + ": " + value + '\n';
  return out.toStdString();
}

} // namespace ctl
