#pragma once
// The stored settings of a channel's connection: its keys of the
// "[CHANNEL<n>]" INI section, written after the channel's own keys. Each
// key is a row of the setting table (channel_setting_table.h).
//
// Keys in the order they are written, with the value a present section
// gives when a key is absent:
//   Mode     2                 download mode 0..4; other values are ignored
//   IP       "127.0.0.1:23"    address, ":", port
//   Nvt      1
//   Server   0
//   Auth     0
//   User     "user"
//   Pswd     the default TEA key text; stored encrypted as a 48-byte field
//   Pasive   1
//   FtpPort  22
//   FtpFile  "default.dat"
//
// Plain values and functions, any thread.
#include <QString>
#include <cstdint>

class IniFile;

inline constexpr const char *DefaultDeviceAddress = "127.0.0.1";
inline constexpr int DefaultDevicePort = 23;
inline constexpr const char *DefaultPswd = "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6";
// A secret text is kept in a 48-byte field with a terminating zero.
inline constexpr int MaxPswdLength = 47;

struct TDeviceAddress {
  QString Address;
  int Port = DefaultDevicePort;
};

// The IP value: empty gives the default address and port; with a ":" the
// blank-trimmed text before the first ":" is the address and the
// blank-trimmed text after it the port (23 when it is not a number); without
// ":" the whole value is the address, with port 23.
TDeviceAddress ParseIpValue(const QString &value);
QString FormatIpValue(const QString &address, int port);

struct TConnectionSettings {
  int Mode = 2; // as read; values outside 0..4 are for the caller to ignore
  QString Address = QString::fromLatin1(DefaultDeviceAddress);
  int Port = DefaultDevicePort;
  bool Nvt = true;
  bool Server = false;
  bool Auth = false;
  QString User = QStringLiteral("user");
  QString Pswd = QString::fromLatin1(DefaultPswd); // at most MaxPswdLength characters
  bool Pasive = true;
  int FtpPort = 22;
  QString FtpFile = QStringLiteral("default.dat");

  bool operator==(const TConnectionSettings &) const = default;
};

// Reads the keys of section, each with the default above when absent. False,
// and settings unchanged, when the section does not exist.
bool ReadConnectionSettings(const IniFile &ini, const QString &section,
                            TConnectionSettings &settings);

// Writes the keys in order into section; Pswd is cut to MaxPswdLength
// characters and stored encrypted.
void WriteConnectionSettings(IniFile &ini, const QString &section,
                             const TConnectionSettings &settings);
