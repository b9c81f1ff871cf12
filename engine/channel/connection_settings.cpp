/*
 * Converts the IP value to and from text, and moves TConnectionSettings between an INI section and
 * memory. Both directions go through the shared setting table, using the Link part of a
 * TChannelConfig.
 */
#include "engine/channel/connection_settings.h"

#include "engine/base/ini_file.h"
#include "engine/channel/channel_setting_table.h"

TDeviceAddress ParseIpValue(const QString &value) {
  TDeviceAddress out;
  const QString text = value.trimmed();
  if (text.isEmpty()) {
    out.Address = QString::fromLatin1(DefaultDeviceAddress);
    return out;
  }
  const qsizetype colon = text.indexOf(u':');
  if (colon < 0) {
    out.Address = text;
    return out;
  }
  out.Address = text.left(colon).trimmed();
  bool ok = false;
  // For "host:1:2" the text after the first colon is "1:2", which is not a number, so the port
  // becomes 23.
  const int port = text.mid(colon + 1).trimmed().toInt(&ok);
  out.Port = ok ? port : DefaultDevicePort;
  return out;
}

QString FormatIpValue(const QString &address, int port) {
  return address + u':' + QString::number(port);
}

bool ReadConnectionSettings(const IniFile &ini, const QString &section,
                            TConnectionSettings &settings) {
  if (!ini.SectionExists(section))
    return false;
  TChannelConfig config;
  ReadSettingKeys(TSettingPart::Connection, ini, section, config);
  // The whole Link part replaces settings, so the caller's earlier values never survive a read of
  // an existing section.
  settings = std::move(config.Link);
  return true;
}

void WriteConnectionSettings(IniFile &ini, const QString &section,
                             const TConnectionSettings &settings) {
  TChannelConfig config;
  config.Link = settings;
  WriteSettingKeys(TSettingPart::Connection, ini, section, config);
}
