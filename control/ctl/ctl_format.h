// Orlix_ctl's output: channel tables, one channel as "key: value" lines, and
// the words it uses for states, modes and schedules. Pure functions; the
// results are UTF-8 text ending in a newline.
//
// Every text that comes from the engine (names, paths, log lines) passes
// CleanText, so nothing the engine sends can move the terminal's cursor or
// break a line or a column of the output.
#pragma once

#include "engine/base/channel_record.h"

#include <QDateTime>
#include <QString>
#include <span>
#include <string>
#include <vector>

namespace ctl {

// One line of the channel list.
struct TChannelRow {
  int Index = 0;
  TChannelRecord Record{};
  TChannelStatus Status{};
};

// Control characters (tabs and line breaks included) become '?'.
QString CleanText(const QString &text);

// The list's state word: "idle" for an inactive channel; else "waiting",
// "connecting" or "connected" from the connection state, as the operator
// window shows it.
QString StateWord(const TChannelRecord &record);
// The connection state by name for the channel's mode ("listening", "cycle
// running", ...), "unknown" out of range.
QString ConnectionStateName(uint8_t mode, uint8_t state);
// "KB2 RAW", "KB2 REPBUF", "KB2 AUTO", "KB4 FTP-SERVER", "KB4 EMAIL" or
// "unknown".
QString ModeName(uint8_t mode);
// "1 minute" ... "24 hours", or "unknown".
QString ScheduleText(uint8_t code);
// "e-mail" in the e-mail mode; otherwise address:port with "*" as the
// address in the server role.
QString DeviceText(const TChannelRecord &record);
// Local "YYYY-MM-DD HH:NN", "-" for none (or a value no calendar holds).
QString DateText(double value);
// "channel 3 (Name)", for messages.
QString ChannelLabel(int index, const TChannelRecord &record);

// The keys (ctl_keys.h) of the list and counters tables, in column order.
using TRowKeys = std::span<const char *const>;
inline constexpr const char *kListKeys[] = {"index",    "name",          "state",    "device",
                                            "next_due", "last_download", "data_file"};
inline constexpr const char *kCounterKeys[] = {"index",   "name",  "rx",
                                               "last_rx", "queue", "file_size"};

// Columns INDEX NAME STATE DEVICE NEXT_DUE LAST_DOWNLOAD DATA_FILE with a
// header line; aligned with spaces, or separated by one tab.
std::string FormatChannelTable(const std::vector<TChannelRow> &rows, bool tab);
// Columns INDEX NAME RX LAST_RX QUEUE FILE_SIZE (byte counts).
std::string FormatCounters(const std::vector<TChannelRow> &rows, bool tab);
// Every setting and counter of one channel as "key: value" lines. The
// channel's secret (key or FTP password) is never shown.
std::string FormatChannelDetails(int index, const TChannelRecord &record, const QString &dataPath);

// --json: an array with one object per row holding the given keys; one
// channel's every key (secrets aside) as one object; a log line as one
// compact object {"received": ISO 8601 time, "text": line} and a newline.
std::string FormatRowsJson(const std::vector<TChannelRow> &rows, TRowKeys keys);
std::string FormatChannelJson(int index, const TChannelRecord &record, const QString &dataPath);
std::string FormatLogJson(const QDateTime &received, const QString &text);

} // namespace ctl
