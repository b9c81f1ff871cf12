#pragma once
// The command line of Orlix_srv.
//
//   Orlix_srv [--ini FILE] [--log FILE] [--listen ADDRESS] [--help]
//
// Without options the engine uses "Orlix.ini" and the log file named after
// the program, both beside the executable, and opens its control port on
// every local address. "--ini=FILE" and the like are accepted too. Plain
// values, any thread.
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>

struct TServiceOptions {
  QString IniFile; // empty: "Orlix.ini" beside the executable
  QString LogFile; // empty: the program's path with ".log"
  // The local address of the control port (127.0.0.1 keeps operators on
  // other machines out); every address when unset.
  QHostAddress ListenAddress = QHostAddress::Any;
  bool Help = false;
};

// The options after the program name; nullopt with a message in error for
// an unknown option, a missing or empty value, an option given twice, or a
// listen address that is not a numeric IPv4 or IPv6 address.
std::optional<TServiceOptions> ParseServiceOptions(const QStringList &args, QString &error);

// The help text, ending in a line break.
QString ServiceUsage();
