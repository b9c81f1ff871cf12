#pragma once
// Every stored setting of a channel in one table: its INI key and how the
// value is written there, the value a section without the key gives, the
// TChannelRecord member that carries it and its change mark, whether an
// active channel takes a change of it, and whether it is a secret.
//
// The table drives the INI keys of a "[CHANNEL<n>]" section (in table
// order: the channel's keys, then the connection's), the exchange between a
// channel and a TChannelRecord (TChannelManager's Get/Set/ApplyChannelRecord),
// the secret handling of the control server and the change marks Orlix_ctl
// sets. Adding a setting: a member in TChannelSettings or
// TConnectionSettings (its default at creation), a field and mark in
// TChannelRecord, one row in channel_setting_table.cpp, and its use.
//
// Plain constant data and functions, any thread.
#include "engine/base/channel_record.h"
#include "engine/channel/channel_settings.h"
#include "engine/channel/connection_settings.h"

#include <QString>
#include <cstdint>
#include <span>

class IniFile;

// Everything a channel stores: its own settings and its connection's.
struct TChannelConfig {
  TChannelSettings Channel;
  TConnectionSettings Link;
};

// How a value is kept in the INI file.
enum class TIniForm : uint8_t {
  None,     // not a key of its own (Port is part of IP)
  Text,     // as it is
  Quoted,   // between double quotes; read without leading blanks and quotes
  FileName, // a plain file name; anything else reads as empty
  Flag,     // 1 / 0
  Number,   // decimal; a byte-sized setting reads an out-of-range value as 0
  Address,  // IP: address, ":", port (the Port setting)
  Secret,   // encrypted 48-byte field (password_store.h)
};

// Which half of the channel keeps the setting.
enum class TSettingPart : uint8_t { Channel, Connection };

struct TChannelSettingRow {
  const char *Name;   // the setting (as the record member is called)
  const char *IniKey; // nullptr with TIniForm::None
  TIniForm Form;
  const char *IniDefault; // the value a present section without the key gives
  TSettingPart Part;
  bool WhileActive; // an active channel takes a change from a record
  bool Secret;      // never shown to a session that is not logged in
  // The record's change mark; nullptr for a setting outside the record
  // (TmpFileName).
  uint8_t TChannelRecord::*Mark;

  // Value between the record and a configuration (nullptr without a mark).
  void (*ToRecord)(const TChannelConfig &config, TChannelRecord &record);
  void (*FromRecord)(const TChannelRecord &record, TChannelConfig &config);
  // The record field holds the empty value (empty text, 0); and sets it so.
  bool (*EmptyIn)(const TChannelRecord &record);
  void (*Clear)(TChannelRecord &record);
  // Value between the INI section and a configuration.
  void (*ReadIni)(const TChannelSettingRow &row, const IniFile &ini, const QString &section,
                  TChannelConfig &config);
  void (*WriteIni)(const TChannelSettingRow &row, IniFile &ini, const QString &section,
                   const TChannelConfig &config);
};

// Every setting, in the order of the INI keys.
std::span<const TChannelSettingRow> ChannelSettingTable();

// Reads / writes the keys of one part in table order (no section check).
void ReadSettingKeys(TSettingPart part, const IniFile &ini, const QString &section,
                     TChannelConfig &config);
void WriteSettingKeys(TSettingPart part, IniFile &ini, const QString &section,
                      const TChannelConfig &config);

// Fills every record field of the table from the configuration (marks and
// the read-only fields are left alone).
void ConfigToRecord(const TChannelConfig &config, TChannelRecord &record);
// Takes the fields that carry a value in the record (FieldApplies) into the
// configuration: those an active channel takes (whileActive true) or the
// others (false).
void RecordToConfig(const TChannelRecord &record, bool whileActive, TChannelConfig &config);
// Takes every record field, marks ignored.
void WholeRecordToConfig(const TChannelRecord &record, TChannelConfig &config);

// Sets the change mark of every setting of the record; with secrets false
// those of the secret settings are cleared instead.
void MarkAllSettings(TChannelRecord &record, bool secrets = true);
// Clears every change mark.
void ClearSettingMarks(TChannelRecord &record);

// Empties the secret fields (what a session that is not logged in sees).
void ClearSecrets(TChannelRecord &record);
// A complete record with an empty secret was, as a rule, filled for a
// session that was not logged in. Such a record becomes a marked one that
// carries every field but those secrets, so applying it keeps the stored
// secrets; any other record stays as it is.
void KeepStoredSecrets(TChannelRecord &record);
// The row whose record field has this mark; nullptr for none.
const TChannelSettingRow *SettingOfMark(uint8_t TChannelRecord::*mark);
