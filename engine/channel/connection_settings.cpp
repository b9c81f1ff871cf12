#include "engine/channel/connection_settings.h"

#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"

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
  const TConnectionSettings d;
  TConnectionSettings s;
  s.Mode = ini.ReadInteger(section, "Mode", d.Mode);
  const TDeviceAddress address = ParseIpValue(ini.ReadString(section, "IP", QString()));
  s.Address = address.Address;
  s.Port = address.Port;
  s.Nvt = ini.ReadBool(section, "Nvt", d.Nvt);
  s.Server = ini.ReadBool(section, "Server", d.Server);
  s.Auth = ini.ReadBool(section, "Auth", d.Auth);
  s.User = ini.ReadString(section, "User", d.User);
  s.Pswd = QString::fromLatin1(SecretText(ReadSecret(ini, section, "Pswd", DefaultPswd)));
  s.Pasive = ini.ReadBool(section, "Pasive", d.Pasive);
  s.FtpPort = ini.ReadInteger(section, "FtpPort", d.FtpPort);
  s.FtpFile = ini.ReadString(section, "FtpFile", d.FtpFile);
  settings = std::move(s);
  return true;
}

void WriteConnectionSettings(IniFile &ini, const QString &section, const TConnectionSettings &s) {
  ini.WriteInteger(section, "Mode", s.Mode);
  ini.WriteString(section, "IP", FormatIpValue(s.Address, s.Port));
  ini.WriteBool(section, "Nvt", s.Nvt);
  ini.WriteBool(section, "Server", s.Server);
  ini.WriteBool(section, "Auth", s.Auth);
  ini.WriteString(section, "User", s.User);
  WriteSecret(ini, section, "Pswd", SecretFromText(s.Pswd.left(MaxPswdLength).toLatin1()));
  ini.WriteBool(section, "Pasive", s.Pasive);
  ini.WriteInteger(section, "FtpPort", s.FtpPort);
  ini.WriteString(section, "FtpFile", s.FtpFile);
}
