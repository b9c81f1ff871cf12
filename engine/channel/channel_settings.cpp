/*
 * Builds a channel's section name, strips leading blanks, and reads or writes a channel's own keys
 * through the Channel rows of the setting table.
 */
#include "engine/channel/channel_settings.h"

#include "engine/base/ini_file.h"
#include "engine/channel/channel_setting_table.h"

QString ChannelSection(int index) {
  // Index 3 gives CHANNEL3, with no padding.
  return QStringLiteral("CHANNEL") + QString::number(index);
}

QString StripLeadingBlanks(const QString &text) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
    ++i;
  return text.mid(i);
}

bool ReadChannelSettings(const IniFile &ini, const QString &section, TChannelSettings &settings) {
  if (!ini.SectionExists(section))
    return false;
  // Every channel row has a key, so each member is overwritten by its stored key or the row
  // default, never left at its creation default.
  TChannelConfig config;
  ReadSettingKeys(TSettingPart::Channel, ini, section, config);
  settings = std::move(config.Channel);
  return true;
}

void WriteChannelSettings(IniFile &ini, const QString &section, const TChannelSettings &settings) {
  TChannelConfig config;
  config.Channel = settings;
  WriteSettingKeys(TSettingPart::Channel, ini, section, config);
}
