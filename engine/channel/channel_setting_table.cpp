/*
 * Builds one constant table with a row for each channel setting. Each row ties a configuration
 * member to its TChannelRecord field, its change mark and its INI key through function pointers
 * that templates instantiate per member. Row and IniRow take the part (channel or connection) from
 * the member pointer's class and generate the conversions from the overloaded Put, Take, IsEmpty
 * and MakeEmpty helpers and from ReadKey and WriteKey. The exported functions only loop over the
 * table, filtering rows by part, mark, active rule or secret flag, so table order is the order in
 * which INI keys are read and written.
 */
#include "engine/channel/channel_setting_table.h"

#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"

#include <type_traits>

namespace {

// --- where a value lives ---------------------------------------------------------

template <class M> struct TMemberOf;
// The partial specialisation on a pointer-to-data-member type extracts the owning class. The
// primary template is left undefined, so any other argument fails to compile.
template <class C, class T> struct TMemberOf<T C::*> { using Class = C; };

template <auto Member> constexpr TSettingPart PartOf() {
  using C = typename TMemberOf<decltype(Member)>::Class;
  static_assert(std::is_same_v<C, TChannelSettings> || std::is_same_v<C, TConnectionSettings>);
  return std::is_same_v<C, TChannelSettings> ? TSettingPart::Channel : TSettingPart::Connection;
}

// Config: TChannelConfig, const or not.
template <auto Member, class Config> auto &ValueIn(Config &config) {
  // The branch is chosen at compile time, so the returned reference has the member's own type and
  // keeps the constness of config.
  if constexpr (PartOf<Member>() == TSettingPart::Channel)
    return config.Channel.*Member;
  else
    return config.Link.*Member;
}

// --- record fields ---------------------------------------------------------------

template <std::size_t W> void Put(TRecordText<W> &field, const QString &value) {
  field.Set(value);
}
void Put(uint8_t &field, bool value) {
  field = value ? 1 : 0;
}
void Put(uint8_t &field, uint8_t value) {
  field = value;
}
void Put(uint8_t &field, int value) {
  // The int is converted to the byte, so only its low 8 bits remain: 300 becomes 44.
  field = uint8_t(value);
}
void Put(int32_t &field, int value) {
  field = value;
}

template <std::size_t W> void Take(const TRecordText<W> &field, QString &value) {
  value = field.GetQString();
}
void Take(uint8_t field, bool &value) {
  value = field != 0;
}
void Take(uint8_t field, uint8_t &value) {
  value = field;
}
void Take(uint8_t field, int &value) {
  value = field;
}
void Take(int32_t field, int &value) {
  value = field;
}

template <std::size_t W> bool IsEmpty(const TRecordText<W> &field) {
  // Only the first character is tested, so a text field counts as empty exactly when it starts
  // with a zero.
  return field.Chars[0] == 0;
}
bool IsEmpty(uint8_t field) {
  return field == 0;
}
bool IsEmpty(int32_t field) {
  return field == 0;
}

template <std::size_t W> void MakeEmpty(TRecordText<W> &field) {
  field.Set("");
}
void MakeEmpty(uint8_t &field) {
  field = 0;
}
void MakeEmpty(int32_t &field) {
  field = 0;
}

// --- INI keys --------------------------------------------------------------------

bool PlainName(const QString &name) {
  // Rejects any slash or backslash and the names "." and "..". An empty name passes.
  return !name.contains(u'/') && !name.contains(u'\\') && name != QStringLiteral(".") &&
         name != QStringLiteral("..");
}

template <auto Member>
void ReadKey(const TChannelSettingRow &row, const IniFile &ini, const QString &section,
             TChannelConfig &config) {
  auto &value = ValueIn<Member>(config);
  using T = std::remove_reference_t<decltype(value)>;
  const QString key = QString::fromLatin1(row.IniKey);
  const QString def = QString::fromUtf8(row.IniDefault);
  // Defaults are kept as text for every type and converted per branch: only "1" gives true for a
  // flag, and toInt gives 0 for text that is not a number.
  if constexpr (std::is_same_v<T, bool>) {
    value = ini.ReadBool(section, key, def == QStringLiteral("1"));
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    const int n = ini.ReadInteger(section, key, def.toInt());
    // Out-of-range values become 0 instead of wrapping: 300 or -1 both read as 0.
    value = n >= 0 && n <= 255 ? uint8_t(n) : 0;
  } else if constexpr (std::is_same_v<T, int>) {
    value = ini.ReadInteger(section, key, def.toInt());
  } else {
    static_assert(std::is_same_v<T, QString>);
    switch (row.Form) {
    case TIniForm::Quoted: {
      // Leading blanks are stripped, every double quote anywhere in the text is removed, and
      // leading blanks are stripped again. So a stored "A " reads back as A followed by its blank.
      QString text = StripLeadingBlanks(ini.ReadString(section, key, def));
      text.remove(u'"');
      value = StripLeadingBlanks(text);
      break;
    }
    case TIniForm::FileName:
      value = ini.ReadString(section, key, def);
      if (!PlainName(value))
        value.clear();
      break;
    case TIniForm::Address: {
      // The IP key sets both Address and Port through config. This is why the Port row has no key
      // of its own, and why value is not assigned in this branch.
      const TDeviceAddress address = ParseIpValue(ini.ReadString(section, key, def));
      config.Link.Address = address.Address;
      config.Link.Port = address.Port;
      break;
    }
    case TIniForm::Secret:
      // The stored field is read and decoded through the password_store functions, then held as
      // Latin-1 text in the configuration.
      value = QString::fromLatin1(SecretText(ReadSecret(ini, section, key, def.toLatin1())));
      break;
    default:
      value = ini.ReadString(section, key, def);
      break;
    }
  }
}

template <auto Member>
void WriteKey(const TChannelSettingRow &row, IniFile &ini, const QString &section,
              const TChannelConfig &config) {
  const auto &value = ValueIn<Member>(config);
  using T = std::remove_cvref_t<decltype(value)>;
  const QString key = QString::fromLatin1(row.IniKey);
  if constexpr (std::is_same_v<T, bool>) {
    ini.WriteBool(section, key, value);
  } else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int>) {
    // Byte values are widened to int so they are written as decimal numbers.
    ini.WriteInteger(section, key, int(value));
  } else {
    static_assert(std::is_same_v<T, QString>);
    switch (row.Form) {
    case TIniForm::Quoted:
      ini.WriteString(section, key, u'"' + value + u'"');
      break;
    case TIniForm::Address:
      // Writes address and port as one value, the counterpart of the Address branch of ReadKey.
      ini.WriteString(section, key, FormatIpValue(config.Link.Address, config.Link.Port));
      break;
    case TIniForm::Secret:
      // Only the first MaxPswdLength characters are encrypted and written.
      WriteSecret(ini, section, key, SecretFromText(value.left(MaxPswdLength).toLatin1()));
      break;
    default:
      ini.WriteString(section, key, value);
      break;
    }
  }
}

// --- rows --------------------------------------------------------------------------

struct TFlags {
  bool WhileActive = false;
  bool Secret = false;
};

// A setting carried by the record, stored under its own key (or, with
// TIniForm::None, inside another one).
template <auto Member, auto Field, auto Mark>
constexpr TChannelSettingRow Row(const char *name, TIniForm form, const char *iniDefault,
                                 TFlags flags = {}) {
  // With TIniForm::None the row gets no key and no INI functions, but it still has a mark and
  // record conversions.
  const bool hasKey = form != TIniForm::None;
  // Captureless lambdas convert to the row's plain function pointers. Each instantiation binds one
  // member and one record field, and overload resolution on the field type picks the conversion.
  return {name,
          hasKey ? name : nullptr,
          form,
          iniDefault,
          PartOf<Member>(),
          flags.WhileActive,
          flags.Secret,
          Mark,
          [](const TChannelConfig &c, TChannelRecord &r) { Put(r.*Field, ValueIn<Member>(c)); },
          [](const TChannelRecord &r, TChannelConfig &c) { Take(r.*Field, ValueIn<Member>(c)); },
          [](const TChannelRecord &r) { return IsEmpty(r.*Field); },
          [](TChannelRecord &r) { MakeEmpty(r.*Field); },
          hasKey ? &ReadKey<Member> : nullptr,
          hasKey ? &WriteKey<Member> : nullptr};
}

// A setting that only the INI file keeps.
template <auto Member>
constexpr TChannelSettingRow IniRow(const char *name, TIniForm form, const char *iniDefault) {
  // A row without a mark or record functions is skipped by every record loop; it is only read and
  // written in the INI section.
  return {
      name,    name,    form,    iniDefault,       PartOf<Member>(), false, false, nullptr, nullptr,
      nullptr, nullptr, nullptr, &ReadKey<Member>, &WriteKey<Member>};
}

using R = TChannelRecord;
using S = TChannelSettings;
using L = TConnectionSettings;
constexpr TFlags WhileActive{true, false};
constexpr TFlags Secret{false, true};

// The defaults are those of a present section without the key; a new
// channel's defaults are the member initialisers of the two settings.
constexpr TChannelSettingRow Table[] = {
    Row<&S::Name, &R::Name, &R::NameMark>("Name", TIniForm::Text, "<Unknown>"),
    Row<&S::LogEnable, &R::LogEnable, &R::LogEnableMark>("LogEnable", TIniForm::Flag, "1",
                                                         WhileActive),
    Row<&S::AutoActive, &R::AutoActive, &R::AutoActiveMark>("AutoActive", TIniForm::Flag, "1",
                                                            WhileActive),
    Row<&S::FileDestDir, &R::FileDestDir, &R::FileDestDirMark>("FileDestDir", TIniForm::Text,
                                                               DefaultFileDestDir),
    Row<&S::FileSrcDir, &R::FileSrcDir, &R::FileSrcDirMark>("FileSrcDir", TIniForm::Text,
                                                            DefaultFileSrcDir),
    Row<&S::FilePrefix, &R::FilePrefix, &R::FilePrefixMark>("FilePrefix", TIniForm::Quoted,
                                                            "$(CHANNEL_NAME)"),
    Row<&S::FileExt, &R::FileExt, &R::FileExtMark>("FileExt", TIniForm::Text, "txt"),
    Row<&S::FileDateFormat, &R::FileDateFormat, &R::FileDateFormatMark>("FileDateFormat",
                                                                        TIniForm::Text, "YYYYMMDD"),
    Row<&S::FileDateEnable, &R::FileDateEnable, &R::FileDateEnableMark>("FileDateEnable",
                                                                        TIniForm::Flag, "1"),
    IniRow<&S::TmpFileName>("TmpFileName", TIniForm::FileName, ""),
    Row<&S::DownloadFreq, &R::DownloadFreq, &R::DownloadFreqMark>("DownloadFreq", TIniForm::Number,
                                                                  "1"),
    Row<&S::ShareReadOnly, &R::ShareReadOnly, &R::ShareReadOnlyMark>("ShareReadOnly",
                                                                     TIniForm::Flag, "1"),
    Row<&S::MAC, &R::MAC, &R::MACMark>("MAC", TIniForm::Text, "00:00:00:00:00:00"),
    Row<&L::Mode, &R::Mode, &R::ModeMark>("Mode", TIniForm::Number, "2"),
    Row<&L::Address, &R::IP, &R::IPMark>("IP", TIniForm::Address, "127.0.0.1:23"),
    Row<&L::Port, &R::Port, &R::PortMark>("Port", TIniForm::None, "23"),
    Row<&L::Nvt, &R::Nvt, &R::NvtMark>("Nvt", TIniForm::Flag, "1"),
    Row<&L::Server, &R::Server, &R::ServerMark>("Server", TIniForm::Flag, "0"),
    Row<&L::Auth, &R::Auth, &R::AuthMark>("Auth", TIniForm::Flag, "0"),
    Row<&L::User, &R::User, &R::UserMark>("User", TIniForm::Text, "user"),
    Row<&L::Pswd, &R::Pswd, &R::PswdMark>("Pswd", TIniForm::Secret, DefaultPswd, Secret),
    Row<&L::Pasive, &R::Pasive, &R::PasiveMark>("Pasive", TIniForm::Flag, "1"),
    Row<&L::FtpPort, &R::FtpPort, &R::FtpPortMark>("FtpPort", TIniForm::Number, "22"),
    Row<&L::FtpFile, &R::FtpFile, &R::FtpFileMark>("FtpFile", TIniForm::Text, "default.dat"),
};

} // namespace

std::span<const TChannelSettingRow> ChannelSettingTable() {
  return Table;
}

void ReadSettingKeys(TSettingPart part, const IniFile &ini, const QString &section,
                     TChannelConfig &config) {
  // Rows without INI functions are skipped; the Port value arrives through the IP row instead.
  for (const TChannelSettingRow &row : Table)
    if (row.Part == part && row.ReadIni != nullptr)
      row.ReadIni(row, ini, section, config);
}

void WriteSettingKeys(TSettingPart part, IniFile &ini, const QString &section,
                      const TChannelConfig &config) {
  for (const TChannelSettingRow &row : Table)
    if (row.Part == part && row.WriteIni != nullptr)
      row.WriteIni(row, ini, section, config);
}

void ConfigToRecord(const TChannelConfig &config, TChannelRecord &record) {
  // Every row with a record field is written, secrets and active-only settings included.
  // TmpFileName has no field and is left out.
  for (const TChannelSettingRow &row : Table)
    if (row.ToRecord != nullptr)
      row.ToRecord(config, record);
}

void RecordToConfig(const TChannelRecord &record, bool whileActive, TChannelConfig &config) {
  // A row is applied only if it has a mark, its active rule equals whileActive, and FieldApplies
  // accepts the field. In the test, a record marking Name and LogEnable applies LogEnable with
  // true and Name with false.
  for (const TChannelSettingRow &row : Table)
    if (row.Mark != nullptr && row.WhileActive == whileActive &&
        FieldApplies(record, record.*row.Mark))
      row.FromRecord(record, config);
}

void WholeRecordToConfig(const TChannelRecord &record, TChannelConfig &config) {
  // Marks are not consulted, so every field overwrites the configuration, empty ones included.
  for (const TChannelSettingRow &row : Table)
    if (row.FromRecord != nullptr)
      row.FromRecord(record, config);
}

void MarkAllSettings(TChannelRecord &record, bool secrets) {
  for (const TChannelSettingRow &row : Table)
    if (row.Mark != nullptr)
      record.*row.Mark = !row.Secret || secrets ? 1 : 0;
}

void ClearSettingMarks(TChannelRecord &record) {
  for (const TChannelSettingRow &row : Table)
    if (row.Mark != nullptr)
      record.*row.Mark = 0;
}

void ClearSecrets(TChannelRecord &record) {
  for (const TChannelSettingRow &row : Table)
    if (row.Secret)
      row.Clear(record);
}

void KeepStoredSecrets(TChannelRecord &record) {
  // An incomplete record is returned unchanged.
  if (record.Complete == 0)
    return;
  bool emptySecret = false;
  for (const TChannelSettingRow &row : Table)
    emptySecret = emptySecret || (row.Secret && row.EmptyIn(record));
  if (!emptySecret)
    return;
  // Complete is cleared, and every field is marked except a secret whose field is empty; a secret
  // that holds a value stays marked.
  record.Complete = 0;
  for (const TChannelSettingRow &row : Table)
    if (row.Mark != nullptr)
      record.*row.Mark = row.Secret && row.EmptyIn(record) ? 0 : 1;
}

const TChannelSettingRow *SettingOfMark(uint8_t TChannelRecord::*mark) {
  // Without the null test, a null mark argument would match TmpFileName's row, which has no mark.
  for (const TChannelSettingRow &row : Table)
    if (row.Mark != nullptr && row.Mark == mark)
      return &row;
  return nullptr;
}
