/*
 * Holds the key table that add, set, show, list and the JSON output share. Each entry pairs a name
 * with a Text printer, a Json printer and, for settable keys, a Parse function that checks a
 * string, writes the record field and sets that field's mark byte. Template makers build the
 * common text, flag and port keys, taking from the engine's setting table, through SettingOfMark,
 * whether a key is secret or taken while active. Parsers accept what the printers show, so a value
 * copied from show is read back: WithoutCode strips the "(n)" printed after mode and schedule
 * names.
 */
#include "control/ctl/ctl_keys.h"

#include "control/ctl/ctl_format.h"
#include "devlib/core/tea.h"
#include "engine/base/date_time.h"
#include "engine/base/engine_codes.h"
#include "engine/channel/channel_schedule.h"
#include "engine/channel/channel_setting_table.h"

#include <QStringList>
#include <algorithm>
#include <optional>

namespace ctl {

namespace {

// ScheduleValue tries codes 1 up to this, the thirteen texts of ScheduleText.
constexpr int kLastScheduleCode = 13;

// --- reading values ----------------------------------------------------------

std::optional<bool> FlagValue(const QString &value) {
  // Example: " ON " and "True" read as true; "y" or "2" as neither, which the flag keys report as
  // "yes or no".
  const QString v = value.trimmed().toLower();
  if (v == "yes" || v == "on" || v == "true" || v == "1")
    return true;
  if (v == "no" || v == "off" || v == "false" || v == "0")
    return false;
  return std::nullopt;
}

std::optional<int> IntValue(const QString &value, int min, int max) {
  bool ok = false;
  // Blank text fails toInt, so an empty value is refused just like an out-of-range one.
  const int n = value.trimmed().toInt(&ok);
  if (!ok || n < min || n > max)
    return std::nullopt;
  return n;
}

// What a record text field can carry: Latin-1 without control characters,
// at most `width` characters.
bool FitsText(const QString &value, std::size_t width, QString &error) {
  // Characters are checked before length, so a too-long text that also holds a control character
  // reports the character rule.
  for (const QChar c : value)
    if (c.unicode() > 0xFF || c.category() == QChar::Other_Control) {
      error = "only printable Latin-1 characters are allowed";
      return false;
    }
  if (std::size_t(value.size()) > width) {
    error = QString("at most %1 characters").arg(width);
    return false;
  }
  return true;
}

// Four decimal parts from 0 to 255, without leading zeros.
bool IsDottedAddress(const QString &text) {
  const QStringList parts = text.split('.');
  if (parts.size() != 4)
    return false;
  return std::all_of(parts.begin(), parts.end(), [](const QString &part) {
    if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
      return false;
    bool ok = false;
    const int n = part.toInt(&ok);
    return ok && n >= 0 && n <= 255 &&
           std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit(); });
  });
}

constexpr const char *kPortRule = "a port number from 1 to 65535";

bool ParsePortInto(const QString &value, int32_t &port, QString &error) {
  const auto n = IntValue(value, 1, 65535);
  if (!n) {
    error = kPortRule;
    return false;
  }
  port = *n;
  return true;
}

// show prints a code after its name, "KB2 RAW (0)": the name alone counts.
QString WithoutCode(const QString &value) {
  // Example: "KB2 RAW (0)" gives "KB2 RAW"; a text without a closing ")" or with " (" at its start
  // is kept whole.
  const QString text = value.trimmed();
  const qsizetype open = text.lastIndexOf(" (");
  if (open > 0 && text.endsWith(')'))
    return text.left(open);
  return text;
}

// "KB2 RAW", "KB2 - RAW", "raw", "2"...: letters and digits only, any case.
std::optional<uint8_t> ModeValue(const QString &shown) {
  const QString value = WithoutCode(shown);
  // A number in range is the code itself; otherwise letters and digits are compared in capitals
  // with each ModeName. "kb2-repbuf" becomes KB2REPBUF and matches mode 1; mid(3) drops the KB2 or
  // KB4 prefix, so "repbuf" matches too, and "FTP" is a short form of KB4 FTP-SERVER.
  if (const auto n = IntValue(value, 0, DownloadModeCount - 1))
    return uint8_t(*n);
  QString wanted;
  for (const QChar c : value)
    if (c.isLetterOrNumber())
      wanted += c.toUpper();
  for (int mode = 0; mode < DownloadModeCount; ++mode) {
    QString name;
    for (const QChar c : ModeName(uint8_t(mode)))
      if (c.isLetterOrNumber())
        name += c.toUpper();
    if (wanted == name || wanted == name.mid(3) || (mode == dmKb4Ftp && wanted == "FTP"))
      return uint8_t(mode);
  }
  return std::nullopt;
}

// "1 Minute" ... "24 Hours" in any case, or the period in minutes.
std::optional<uint8_t> ScheduleValue(const QString &value) {
  // simplified collapses inner blanks, so "24   Hours" matches. A number matches by period: "60"
  // finds the code whose SchedulePeriodMinutes returns 60.
  const QString text = WithoutCode(value).simplified().toLower();
  bool isNumber = false;
  const int minutes = text.toInt(&isNumber);
  for (int code = 1; code <= kLastScheduleCode; ++code)
    if ((isNumber && minutes == SchedulePeriodMinutes(code)) ||
        text == ScheduleText(uint8_t(code)).toLower())
      return uint8_t(code);
  return std::nullopt;
}

// --- printing ----------------------------------------------------------------

QString Yes(uint8_t value) {
  return value ? "yes" : "no";
}

// null for no date or an undecodable one; otherwise ISO 8601 with the local offset and no
// milliseconds.
QJsonValue DateJson(double value) {
  if (IsDateTimeNone(value))
    return QJsonValue::Null;
  const QDateTime time = DecodeDateTime(value);
  if (!time.isValid())
    return QJsonValue::Null;
  return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

// Example: "KB2 AUTO" and 2 give "KB2 AUTO (2)", which WithoutCode reverses.
QString CodeText(const QString &name, int code) {
  return QString("%1 (%2)").arg(name).arg(code);
}

// --- key makers ----------------------------------------------------------------

// Whether an active channel takes the setting, from the engine's table.
bool WhileActive(uint8_t TChannelRecord::*mark) {
  // A mark the engine's table does not list counts as not taken while active.
  const TChannelSettingRow *row = SettingOfMark(mark);
  return row != nullptr && row->WhileActive;
}

// Field and Mark are member pointers; the field's type supplies Width, so a value longer than the
// field is refused before Set. The table text is cleaned, the JSON text is raw.
template <auto Field, auto Mark> TChannelKey TextKey(const char *name) {
  return {name,
          [](const TKeyView &v) { return CleanText((v.Record.*Field).GetQString()); },
          [](const TKeyView &v) -> QJsonValue { return (v.Record.*Field).GetQString(); },
          [](const QString &value, TChannelRecord &r, QString &error) {
            using TField = std::remove_reference_t<decltype(r.*Field)>;
            if (!FitsText(value, TField::Width, error))
              return false;
            (r.*Field).Set(value);
            r.*Mark = 1;
            return true;
          },
          false,
          WhileActive(Mark)};
}

// Whatever spelling is given, the field stores 1 or 0 and prints back as "yes" or "no", which
// FlagValue reads again.
template <auto Field, auto Mark> TChannelKey FlagKey(const char *name) {
  return {name,
          [](const TKeyView &v) { return Yes(v.Record.*Field); },
          [](const TKeyView &v) -> QJsonValue { return v.Record.*Field != 0; },
          [](const QString &value, TChannelRecord &r, QString &error) {
            const auto flag = FlagValue(value);
            if (!flag) {
              error = "yes or no";
              return false;
            }
            r.*Field = *flag ? 1 : 0;
            r.*Mark = 1;
            return true;
          },
          false,
          WhileActive(Mark)};
}

// ParsePortInto writes the field only after the 1 to 65535 check passed, so a refused value leaves
// the record as it was.
template <auto Field, auto Mark> TChannelKey PortKey(const char *name) {
  return {name,
          [](const TKeyView &v) { return QString::number(v.Record.*Field); },
          [](const TKeyView &v) -> QJsonValue { return v.Record.*Field; },
          [](const QString &value, TChannelRecord &r, QString &error) {
            if (!ParsePortInto(value, r.*Field, error))
              return false;
            r.*Mark = 1;
            return true;
          },
          false,
          WhileActive(Mark)};
}

// No Parse, so ParseAssignments refuses a counter as read only; JSON gets the counter as qint64.
template <auto Counter> constexpr TChannelKey CounterKey(const char *name) {
  return {name,
          [](const TKeyView &v) { return QString::number(v.Status.*Counter); },
          [](const TKeyView &v) -> QJsonValue { return qint64(v.Status.*Counter); },
          nullptr,
          false,
          false,
          true};
}

// Read-only dates: "-" or "YYYY-MM-DD HH:NN" in tables, null or ISO text in JSON.
template <auto Field> constexpr TChannelKey DateKey(const char *name) {
  return {name, [](const TKeyView &v) { return DateText(v.Record.*Field); },
          [](const TKeyView &v) { return DateJson(v.Record.*Field); }, nullptr};
}

// The value comes from a file or a prompt for the engine's secret settings.
bool IsSecret(uint8_t TChannelRecord::*mark) {
  const TChannelSettingRow *row = SettingOfMark(mark);
  return row != nullptr && row->Secret;
}

// Both secrets are the record's one secret text; which one a channel takes
// depends on its mode (ctl_edit.cpp).
TChannelKey SecretKey(const char *name) {
  // No Text or Json, so secrets never appear in show, list or JSON output. Refusing an empty value
  // is also what keeps a secret that SetSecret has not filled yet out of a record.
  return {name, nullptr, nullptr,
          [](const QString &value, TChannelRecord &r, QString &error) {
            if (value.isEmpty()) {
              error = "must not be empty";
              return false;
            }
            if (!FitsText(value, decltype(r.Pswd)::Width, error))
              return false;
            r.Pswd.Set(value);
            r.PswdMark = 1;
            return true;
          },
          IsSecret(&TChannelRecord::PswdMark)};
}

using R = TChannelRecord;

// The order here is the order of show's lines, of the JSON fields and of SettableKeyNames in the
// unknown-key message.
const TChannelKey kKeys[] = {
    {"index", [](const TKeyView &v) { return QString::number(v.Index); },
     [](const TKeyView &v) -> QJsonValue { return v.Index; }, nullptr, false, false, true},
    TextKey<&R::Name, &R::NameMark>("name"),
    {"active", [](const TKeyView &v) { return Yes(v.Record.Active); },
     [](const TKeyView &v) -> QJsonValue { return v.Record.Active != 0; }, nullptr},
    {"state", [](const TKeyView &v) { return StateWord(v.Record); },
     [](const TKeyView &v) -> QJsonValue { return StateWord(v.Record); }, nullptr},
    {"connection_state",
     [](const TKeyView &v) {
       // Example: a KB2 channel in state 5 shows "listening (5)".
       return CodeText(ConnectionStateName(v.Record.Mode, v.Record.State), v.Record.State);
     },
     [](const TKeyView &v) -> QJsonValue { return v.Record.State; }, nullptr},
    {"mode", [](const TKeyView &v) { return CodeText(ModeName(v.Record.Mode), v.Record.Mode); },
     [](const TKeyView &v) -> QJsonValue { return v.Record.Mode; },
     [](const QString &value, TChannelRecord &r, QString &error) {
       const auto mode = ModeValue(value);
       if (!mode) {
         error = "KB2 RAW, KB2 REPBUF, KB2 AUTO, KB4 FTP-SERVER, KB4 EMAIL or 0 to 4";
         return false;
       }
       r.Mode = *mode;
       r.ModeMark = 1;
       return true;
     }},
    {"device", [](const TKeyView &v) { return CleanText(DeviceText(v.Record)); },
     [](const TKeyView &v) -> QJsonValue { return DeviceText(v.Record); },
     [](const QString &value, TChannelRecord &r, QString &error) {
       const qsizetype colon = value.lastIndexOf(':');
       const QString host = value.left(colon).trimmed();
       int32_t port = 0;
       if (colon < 0 || !ParsePortInto(value.mid(colon + 1), port, error) ||
           (host != "*" && !IsDottedAddress(host))) {
         error = "ADDRESS:PORT with a dotted IPv4 address, or *:PORT for the TCP server role";
         return false;
       }
       // "*" sets the server role and leaves IP untouched; an address turns the server role off.
       r.Server = host == "*" ? 1 : 0;
       r.ServerMark = 1;
       if (host != "*") {
         r.IP.Set(host);
         r.IPMark = 1;
       }
       r.Port = port;
       r.PortMark = 1;
       return true;
     }},
    {"ip", [](const TKeyView &v) { return CleanText(v.Record.IP.GetQString()); },
     [](const TKeyView &v) -> QJsonValue { return v.Record.IP.GetQString(); },
     [](const QString &value, TChannelRecord &r, QString &error) {
       if (!IsDottedAddress(value.trimmed())) {
         error = "a dotted IPv4 address such as 192.168.1.20";
         return false;
       }
       r.IP.Set(value.trimmed());
       r.IPMark = 1;
       return true;
     }},
    PortKey<&R::Port, &R::PortMark>("port"),
    FlagKey<&R::Server, &R::ServerMark>("server_role"),
    FlagKey<&R::Nvt, &R::NvtMark>("telnet"),
    FlagKey<&R::Auth, &R::AuthMark>("authentication"),
    TextKey<&R::User, &R::UserMark>("user"),
    FlagKey<&R::Pasive, &R::PasiveMark>("passive_ftp"),
    PortKey<&R::FtpPort, &R::FtpPortMark>("ftp_port"),
    TextKey<&R::FtpFile, &R::FtpFileMark>("ftp_file"),
    {"schedule",
     [](const TKeyView &v) {
       return CodeText(ScheduleText(v.Record.DownloadFreq), v.Record.DownloadFreq);
     },
     [](const TKeyView &v) -> QJsonValue {
       // JSON gives the period in minutes, or null when SchedulePeriodMinutes returns no positive
       // period for the code.
       const int minutes = SchedulePeriodMinutes(v.Record.DownloadFreq);
       return minutes > 0 ? QJsonValue(minutes) : QJsonValue(QJsonValue::Null);
     },
     [](const QString &value, TChannelRecord &r, QString &error) {
       const auto code = ScheduleValue(value);
       if (!code) {
         error = "\"1 Minute\" ... \"24 Hours\", or minutes: 1, 2, 5, 10, 15, 30, 60, 120, "
                 "180, 240, 360, 720 or 1440";
         return false;
       }
       r.DownloadFreq = *code;
       r.DownloadFreqMark = 1;
       return true;
     }},
    DateKey<&R::NextDue>("next_due"),
    DateKey<&R::LastDownload>("last_download"),
    {"data_file", [](const TKeyView &v) { return CleanText(v.Record.DataFileName.GetQString()); },
     [](const TKeyView &v) -> QJsonValue { return v.Record.DataFileName.GetQString(); }, nullptr},
    {"data_file_path",
     [](const TKeyView &v) { return v.DataPath ? CleanText(*v.DataPath) : QString(); },
     [](const TKeyView &v) -> QJsonValue { return v.DataPath ? *v.DataPath : QString(); }, nullptr},
    TextKey<&R::FileDestDir, &R::FileDestDirMark>("dest_dir"),
    TextKey<&R::FileSrcDir, &R::FileSrcDirMark>("src_dir"),
    {"file_prefix", [](const TKeyView &v) { return CleanText(v.Record.FilePrefix.GetQString()); },
     [](const TKeyView &v) -> QJsonValue { return v.Record.FilePrefix.GetQString(); },
     [](const QString &value, TChannelRecord &r, QString &error) {
       // The engine drops leading blanks of a prefix; so do we, so that what
       // is sent is what the engine keeps.
       qsizetype start = 0;
       // Only spaces are dropped; " abc" becomes "abc", while a leading tab stays and then fails
       // FitsText as a control character.
       while (start < value.size() && value[start] == ' ')
         ++start;
       const QString prefix = value.mid(start);
       if (!FitsText(prefix, decltype(r.FilePrefix)::Width, error))
         return false;
       r.FilePrefix.Set(prefix);
       r.FilePrefixMark = 1;
       return true;
     }},
    TextKey<&R::FileExt, &R::FileExtMark>("file_ext"),
    FlagKey<&R::FileDateEnable, &R::FileDateEnableMark>("file_date"),
    TextKey<&R::FileDateFormat, &R::FileDateFormatMark>("file_date_format"),
    FlagKey<&R::ShareReadOnly, &R::ShareReadOnlyMark>("share_read_only"),
    FlagKey<&R::LogEnable, &R::LogEnableMark>("log_enable"),
    FlagKey<&R::AutoActive, &R::AutoActiveMark>("auto_active"),
    {"mac", [](const TKeyView &v) { return CleanText(v.Record.MAC.GetQString()); },
     [](const TKeyView &v) -> QJsonValue { return v.Record.MAC.GetQString(); },
     [](const QString &value, TChannelRecord &r, QString &error) {
       // Each part must be two characters that toUInt reads in base 16, so "0A" passes and "G1"
       // fails; the stored text is in capitals.
       const QStringList parts = value.trimmed().split(':');
       const bool ok = parts.size() == 6 && std::all_of(parts.begin(), parts.end(), [](auto &p) {
                         bool hex = false;
                         p.toUInt(&hex, 16);
                         return p.size() == 2 && hex;
                       });
       if (!ok) {
         error = "six pairs of hexadecimal digits joined by colons, as 00:1A:2B:3C:4D:5E";
         return false;
       }
       r.MAC.Set(value.trimmed().toUpper());
       r.MACMark = 1;
       return true;
     }},
    CounterKey<&TChannelStatus::Rx>("rx"),
    CounterKey<&TChannelStatus::LastRx>("last_rx"),
    CounterKey<&TChannelStatus::Queue>("queue"),
    CounterKey<&TChannelStatus::FileSize>("file_size"),
    SecretKey("password"),
    {"tea_key", nullptr, nullptr,
     [](const QString &value, TChannelRecord &r, QString &error) {
       const QStringList groups = value.split(':');
       // The shape is checked here before qv_tea_key_text_valid receives the Latin-1 bytes; the
       // key text itself is what goes into Pswd.
       const bool hex =
           groups.size() == 4 && std::all_of(groups.begin(), groups.end(), [](auto &g) {
             return g.size() == 8 && std::all_of(g.begin(), g.end(), [](QChar c) {
                      return c.isDigit() || QString("abcdefABCDEF").contains(c);
                    });
           });
       if (!hex || !qv_tea_key_text_valid(value.toLatin1().constData())) {
         error = "a key text of four groups of eight hexadecimal digits joined by colons";
         return false;
       }
       r.Pswd.Set(value);
       r.PswdMark = 1;
       return true;
     },
     IsSecret(&R::PswdMark)},
};

} // namespace

std::span<const TChannelKey> ChannelKeys() {
  return kKeys;
}

// Exact, case-sensitive match; nullptr for an unknown name, which ParseAssignments reports
// together with SettableKeyNames.
const TChannelKey *FindChannelKey(std::string_view name) {
  for (const TChannelKey &key : kKeys)
    if (name == key.Name)
      return &key;
  return nullptr;
}

// Keys with a Parse function, in table order, joined with commas.
QString SettableKeyNames() {
  QStringList names;
  for (const TChannelKey &key : kKeys)
    if (key.Parse)
      names << key.Name;
  return names.join(", ");
}

} // namespace ctl
