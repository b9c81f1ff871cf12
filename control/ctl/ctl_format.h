// Orlix_ctl's output: channel tables, one channel as "key: value" lines, and
// the words it uses for states, modes and schedules. Pure functions; the
// results are UTF-8 text ending in a newline.
//
// Every text that comes from the engine (names, paths, log lines) passes
// CleanText, so nothing the engine sends can move the terminal's cursor or
// break a line or a column of the output.
#pragma once

#include "engine/base/channel_record.h"

#include <QString>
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

// Columns INDEX NAME STATE DEVICE NEXT_DUE LAST_DOWNLOAD DATA_FILE with a
// header line; aligned with spaces, or separated by one tab.
std::string FormatChannelTable(const std::vector<TChannelRow> &rows, bool tab);
// Columns INDEX NAME RX LAST_RX QUEUE FILE_SIZE (byte counts).
std::string FormatCounters(const std::vector<TChannelRow> &rows, bool tab);
// Every setting and counter of one channel as "key: value" lines. The
// channel's secret (key or FTP password) is never shown.
std::string FormatChannelDetails(int index, const TChannelRecord &record, const QString &dataPath);

} // namespace ctl
