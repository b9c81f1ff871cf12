// The setting table against the record layout: every change mark of the
// record belongs to exactly one setting, and the marks that travel while a
// channel is active, and the secret ones, are the ones the engine's rules
// name.
#include "engine/channel/channel_setting_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Offsets of the change marks in the 688-byte record.
const std::set<size_t> MarkOffsets = {151, 168, 176, 181, 183, 185, 187, 189, 191, 343, 495, 527,
                                      533, 565, 567, 604, 606, 633, 635, 640, 665, 667, 687};

std::set<size_t> SetBytes(const TChannelRecord &r) {
  std::set<size_t> out;
  const auto *bytes = reinterpret_cast<const uint8_t *>(&r);
  for (size_t i = 0; i < sizeof r; ++i)
    if (bytes[i] != 0)
      out.insert(i);
  return out;
}

TEST(ChannelSettingTable, EveryMarkOfTheRecordHasOneSetting) {
  TChannelRecord r = EmptyChannelRecord();
  MarkAllSettings(r);
  EXPECT_EQ(SetBytes(r), MarkOffsets);
  ClearSettingMarks(r);
  EXPECT_TRUE(SetBytes(r).empty());

  std::set<const void *> rows;
  for (const TChannelSettingRow &row : ChannelSettingTable())
    if (row.Mark != nullptr) {
      EXPECT_EQ(SettingOfMark(row.Mark), &row) << row.Name;
      rows.insert(&row);
    }
  EXPECT_EQ(rows.size(), MarkOffsets.size());
}

TEST(ChannelSettingTable, ActiveRuleAndSecretsAreTheEnginesOwn) {
  std::set<std::string> whileActive, secret, keys;
  for (const TChannelSettingRow &row : ChannelSettingTable()) {
    if (row.WhileActive)
      whileActive.insert(row.Name);
    if (row.Secret)
      secret.insert(row.Name);
    if (row.IniKey != nullptr)
      keys.insert(row.IniKey);
  }
  EXPECT_EQ(whileActive, (std::set<std::string>{"LogEnable", "AutoActive"}));
  EXPECT_EQ(secret, (std::set<std::string>{"Pswd"}));
  EXPECT_EQ(keys.size(), 23u) << "every key of a channel section but Port's own";

  // Without the secrets every other mark is set.
  TChannelRecord r = EmptyChannelRecord();
  MarkAllSettings(r, false);
  std::set<size_t> expected = MarkOffsets;
  expected.erase(604);
  EXPECT_EQ(SetBytes(r), expected);
}

TEST(ChannelSettingTable, SecretsAreHiddenAndAnEmptyOneIsKept) {
  TChannelRecord r = EmptyChannelRecord();
  r.Complete = 1;
  r.Name.Set("A");
  r.Pswd.Set("secret");
  TChannelRecord hidden = r;
  ClearSecrets(hidden);
  EXPECT_EQ(hidden.Pswd.Get(), "");
  hidden.Pswd.Set("secret");
  EXPECT_EQ(std::memcmp(&hidden, &r, sizeof r), 0) << "nothing else changes";

  // A complete record with its secret applies whole.
  TChannelRecord kept = r;
  KeepStoredSecrets(kept);
  EXPECT_EQ(std::memcmp(&kept, &r, sizeof r), 0);
  // Without it, every other field is marked instead.
  ClearSecrets(kept);
  KeepStoredSecrets(kept);
  EXPECT_EQ(kept.Complete, 0);
  std::set<size_t> expected = MarkOffsets;
  expected.erase(604);
  std::set<size_t> marks;
  for (size_t offset : MarkOffsets)
    if (reinterpret_cast<const uint8_t *>(&kept)[offset] != 0)
      marks.insert(offset);
  EXPECT_EQ(marks, expected);
}

TEST(ChannelSettingTable, RecordRoundTripKeepsEveryValue) {
  TChannelConfig config;
  config.Channel.Name = QStringLiteral("Z\u00e4hler");
  config.Channel.FilePrefix = QStringLiteral("A ");
  config.Channel.DownloadFreq = 13;
  config.Link.Mode = 4;
  config.Link.Address = QStringLiteral("10.0.0.7");
  config.Link.Port = 4001;
  config.Link.Pswd = QStringLiteral("secret");
  config.Link.FtpPort = 2121;
  TChannelRecord r = EmptyChannelRecord();
  ConfigToRecord(config, r);
  TChannelConfig back;
  back.Channel.TmpFileName = config.Channel.TmpFileName;
  WholeRecordToConfig(r, back);
  EXPECT_TRUE(back.Link == config.Link);
  EXPECT_EQ(back.Channel.Name, config.Channel.Name);
  EXPECT_EQ(back.Channel.FilePrefix, config.Channel.FilePrefix);
  EXPECT_EQ(back.Channel.DownloadFreq, 13);

  // Only marked fields travel with an incomplete record, and the active
  // rule splits them.
  TChannelRecord change = EmptyChannelRecord();
  change.Name.Set("New");
  change.NameMark = 1;
  change.LogEnable = 0;
  change.LogEnableMark = 1;
  TChannelConfig active = config;
  RecordToConfig(change, true, active);
  EXPECT_EQ(active.Channel.Name, config.Channel.Name);
  EXPECT_FALSE(active.Channel.LogEnable);
  TChannelConfig inactive = config;
  RecordToConfig(change, false, inactive);
  EXPECT_EQ(inactive.Channel.Name, "New");
  EXPECT_TRUE(inactive.Channel.LogEnable);
  EXPECT_TRUE(inactive.Link == config.Link);
}

} // namespace
