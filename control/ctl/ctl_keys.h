// The channel keys of Orlix_ctl: one table that says, for every key, how
// `show` and the tables print it, what --json carries for it and, for the
// keys a user may set (`add`, `set`), how its value is read into a
// TChannelRecord. Every command that prints or takes keys goes through this
// table, so a key has one name and one form everywhere.
//
// Values on the command line: texts as they are (Latin-1, no control
// characters, at most the record field's width); flags as yes/no (also
// on/off, true/false, 1/0); `mode` by name ("KB2 RAW", "raw", "KB4 - EMAIL"
// ...) or number 0..4; `schedule` as the window texts ("1 Minute" ... "24
// Hours") or minutes (1, 2, 5, 10, 15, 30, 60, 120, 180, 240, 360, 720,
// 1440); `device` as ADDRESS:PORT, or *:PORT for the TCP server role.
//
// --json values: texts as strings, flags as true/false, counters, ports and
// the index as numbers, `mode` and `connection_state` as their codes,
// `schedule` in minutes (null when never due), dates as ISO 8601 local time
// with the offset (null for none).
//
// The secret keys (`password`, `tea_key`) are never printed, and their
// values never come from the command line (see ctl_edit.h).
#pragma once

#include "engine/base/channel_record.h"

#include <QJsonValue>
#include <QString>
#include <span>
#include <string_view>

namespace ctl {

// One channel as the engine reported it.
struct TKeyView {
  int Index = 0;
  const TChannelRecord &Record;
  const TChannelStatus &Status;
  const QString *DataPath = nullptr; // known to `show` only
};

struct TChannelKey {
  const char *Name;
  // show and the tables; nullptr for the secret keys.
  QString (*Text)(const TKeyView &view);
  // --json; nullptr for the secret keys.
  QJsonValue (*Json)(const TKeyView &view);
  // Settable keys: stores the value in the record and sets the change mark
  // of every field it fills; false with the reason. nullptr: read only.
  bool (*Parse)(const QString &value, TChannelRecord &record, QString &error);
  bool Secret = false;      // the value comes from --secret-file or a prompt
  bool WhileActive = false; // the engine applies it to an active channel too
  bool Number = false;      // right-aligned in tables
};

// Every key, in the order `show` prints them.
std::span<const TChannelKey> ChannelKeys();
// nullptr for a name that is no key.
const TChannelKey *FindChannelKey(std::string_view name);

// The names of the settable keys, ", "-separated (for messages and help).
QString SettableKeyNames();

} // namespace ctl
