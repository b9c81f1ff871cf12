#include "engine/channel/channel_settings.h"

#include "engine/base/ini_file.h"

namespace {

bool PlainName(const QString &name) {
  return !name.contains(u'/') && !name.contains(u'\\') && name != QStringLiteral(".") &&
         name != QStringLiteral("..");
}

} // namespace

QString ChannelSection(int index) {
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
  const TChannelSettings defaults;
  TChannelSettings s;
  s.Name = ini.ReadString(section, "Name", defaults.Name);
  s.LogEnable = ini.ReadBool(section, "LogEnable", defaults.LogEnable);
  s.AutoActive = ini.ReadBool(section, "AutoActive", defaults.AutoActive);
  s.FileDestDir = ini.ReadString(section, "FileDestDir", defaults.FileDestDir);
  s.FileSrcDir = ini.ReadString(section, "FileSrcDir", QString::fromLatin1(DefaultFileSrcDir));
  QString prefix = StripLeadingBlanks(ini.ReadString(section, "FilePrefix", defaults.FilePrefix));
  prefix.remove(u'"');
  s.FilePrefix = StripLeadingBlanks(prefix);
  s.FileExt = ini.ReadString(section, "FileExt", defaults.FileExt);
  s.FileDateFormat = ini.ReadString(section, "FileDateFormat", defaults.FileDateFormat);
  s.FileDateEnable = ini.ReadBool(section, "FileDateEnable", defaults.FileDateEnable);
  s.TmpFileName = ini.ReadString(section, "TmpFileName", QString());
  if (!PlainName(s.TmpFileName))
    s.TmpFileName.clear();
  const int freq = ini.ReadInteger(section, "DownloadFreq", defaults.DownloadFreq);
  s.DownloadFreq = freq >= 0 && freq <= 255 ? uint8_t(freq) : 0;
  s.ShareReadOnly = ini.ReadBool(section, "ShareReadOnly", defaults.ShareReadOnly);
  s.MAC = ini.ReadString(section, "MAC", defaults.MAC);
  settings = std::move(s);
  return true;
}

void WriteChannelSettings(IniFile &ini, const QString &section, const TChannelSettings &s) {
  ini.WriteString(section, "Name", s.Name);
  ini.WriteBool(section, "LogEnable", s.LogEnable);
  ini.WriteBool(section, "AutoActive", s.AutoActive);
  ini.WriteString(section, "FileDestDir", s.FileDestDir);
  ini.WriteString(section, "FileSrcDir", s.FileSrcDir);
  ini.WriteString(section, "FilePrefix", u'"' + s.FilePrefix + u'"');
  ini.WriteString(section, "FileExt", s.FileExt);
  ini.WriteString(section, "FileDateFormat", s.FileDateFormat);
  ini.WriteBool(section, "FileDateEnable", s.FileDateEnable);
  ini.WriteString(section, "TmpFileName", s.TmpFileName);
  ini.WriteInteger(section, "DownloadFreq", s.DownloadFreq);
  ini.WriteBool(section, "ShareReadOnly", s.ShareReadOnly);
  ini.WriteString(section, "MAC", s.MAC);
}
