/*
 * Parses Orlix_srv's arguments in one pass. Each argument is matched exactly or as "--opt=", and
 * TakeValue takes the value either from that argument or from the next one. TakeValue moves the
 * shared index past a consumed value, so that value is never read as an option. The first error
 * returns nullopt with error set.
 */
#include "service/host/service_options.h"

namespace {

// Takes the value of a file option, from "--opt=VALUE" or the next argument.
bool TakeValue(const QStringList &args, qsizetype &i, const QString &option, QString &value,
               QString &error) {
  const QString &arg = args[i];
  QString taken;
  if (arg == option) {
    // "--ini" as the last argument has no value to take.
    if (i + 1 >= args.size()) {
      error = option + QStringLiteral(" needs a file name");
      return false;
    }
    // The next argument is taken whatever it looks like, so "--log --weird name.log" yields that
    // file name. Incrementing i makes the loop skip it.
    taken = args[++i];
  } else {
    // For "--ini=/c.ini", option.size() is 5, so mid(6) yields "/c.ini".
    taken = arg.mid(option.size() + 1); // after "--opt="
  }
  // Both "--log=" and an empty next argument end here.
  if (taken.isEmpty()) {
    error = option + QStringLiteral(" needs a file name");
    return false;
  }
  // A target is empty until it is set, so a filled one means the option already appeared.
  if (!value.isEmpty()) {
    error = option + QStringLiteral(" is given twice");
    return false;
  }
  value = taken;
  return true;
}

// The "=" is required after the prefix, so "--initial" does not match "--ini" and is refused as
// unknown.
bool Matches(const QString &arg, const QString &option) {
  return arg == option || arg.startsWith(option + QLatin1Char('='));
}

} // namespace

std::optional<TServiceOptions> ParseServiceOptions(const QStringList &args, QString &error) {
  TServiceOptions options;
  // Holds the --listen text only to catch a repeat and to quote it in the error; the parsed value
  // goes to ListenAddress.
  QString listen;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString &arg = args[i];
    // Help does not end the loop, so later arguments are still parsed and can still fail.
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      options.Help = true;
    } else if (Matches(arg, QStringLiteral("--ini"))) {
      if (!TakeValue(args, i, QStringLiteral("--ini"), options.IniFile, error))
        return std::nullopt;
    } else if (Matches(arg, QStringLiteral("--log"))) {
      if (!TakeValue(args, i, QStringLiteral("--log"), options.LogFile, error))
        return std::nullopt;
    } else if (Matches(arg, QStringLiteral("--listen"))) {
      if (!TakeValue(args, i, QStringLiteral("--listen"), listen, error))
        return std::nullopt;
      if (!options.ListenAddress.setAddress(listen)) {
        error = QStringLiteral("--listen needs a numeric address: ") + listen;
        return std::nullopt;
      }
    } else {
      // Positional arguments land here too, such as a bare "Orlix.ini".
      error = QStringLiteral("unknown argument: ") + arg;
      return std::nullopt;
    }
  }
  return options;
}

QString ServiceUsage() {
  return QStringLiteral("usage: Orlix_srv [--ini FILE] [--log FILE] [--listen ADDRESS] [--help]\n"
                        "\n"
                        "Runs the Orlix engine in the foreground: it loads the channels of the\n"
                        "configuration file, listens for Orlix_client on [GENERAL] ControlPort\n"
                        "(default 1234) and collects data until SIGTERM or SIGINT (Ctrl+C), then\n"
                        "writes the configuration back, deactivates the channels and exits.\n"
                        "\n"
                        "  --ini FILE  configuration file (default: Orlix.ini beside the program;\n"
                        "              created at the first stop when missing)\n"
                        "  --log FILE  log file (default: Orlix_srv.log beside the program)\n"
                        "  --listen ADDRESS\n"
                        "              local address of the control port, e.g. 127.0.0.1 to\n"
                        "              allow local clients only (default: every address)\n"
                        "  --help      this text\n"
                        "\n"
                        "Environment: ORLIX_STORE_KEY (key of the stored secrets) and\n"
                        "ORLIX_DEFAULT_PASSWORD (administrator password while the INI file\n"
                        "stores none).\n");
}
