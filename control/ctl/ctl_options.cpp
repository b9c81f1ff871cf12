/*
 * Turns the words after the program name into a TCtlParse: Help, Error with its text, or Run with
 * filled TCtlOptions. It also builds the help text. Options may stand anywhere, and their errors
 * are held back until the command word is known, so `check` can report them as its own status
 * line. The remaining words split into the command, channel selections read by AddChannels and
 * KEY=VALUE assignments handed to ParseAssignments. Per-command checks then refuse wrong argument
 * counts and option combinations, all before main starts a session.
 */
#include "control/ctl/ctl_options.h"

#include <QStringList>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace ctl {

namespace {

struct TCommandName {
  const char *Name;
  TCtlCommand Command;
};

// The command word must match a name here exactly; the lookup in ParseCtlArgs takes the first
// match.
constexpr TCommandName kCommands[] = {
    {"list", TCtlCommand::List},
    {"show", TCtlCommand::Show},
    {"counters", TCtlCommand::Counters},
    {"activate", TCtlCommand::Activate},
    {"deactivate", TCtlCommand::Deactivate},
    {"download", TCtlCommand::Download},
    {"disconnect", TCtlCommand::Disconnect},
    {"save", TCtlCommand::Save},
    {"log", TCtlCommand::Log},
    {"add", TCtlCommand::Add},
    {"set", TCtlCommand::Set},
    {"remove", TCtlCommand::Remove},
    {"check", TCtlCommand::Check},
};

// A channel index or the largest one the protocol could address.
constexpr int kMaxIndex = 1000000;

// Rejects empty text, trailing characters ("12x") and values outside int, which from_chars reports
// as out of range. A leading minus is accepted, so callers check the range themselves.
std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

// A whole or decimal number within [min, max].
std::optional<double> ParseNumber(const std::string &text, double min, double max) {
  // Only digits and dots pass, so signs, exponents, spaces, "inf" and "nan" never reach strtod.
  // "1.2.3" stops at the second dot and "." parses nothing, so the end check refuses both.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
    return std::nullopt;
  char *end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value) || value < min || value > max)
    return std::nullopt;
  return value;
}

// Seconds as a whole or decimal number within [min, 86400].
std::optional<std::chrono::milliseconds> ParseSeconds(const std::string &text, double min) {
  const auto seconds = ParseNumber(text, min, 86400);
  if (!seconds)
    return std::nullopt;
  // Rounded to the nearest millisecond: "1.5" gives 1500 ms and "0.1" gives 100 ms.
  return std::chrono::milliseconds(std::llround(*seconds * 1000));
}

// Unsigned from_chars takes no minus sign, so "-5" is refused rather than wrapped to a huge count.
std::optional<uint64_t> ParseBytes(const std::string &text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

// "3", "1-4", "0,2,5" (and mixtures) or "all".
bool AddChannels(const std::string &arg, TChannelSelection &selection, std::string &error) {
  if (arg == "all") {
    selection.All = true;
    return true;
  }
  std::string_view rest = arg;
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const size_t dash = item.find('-');
    const auto first = ParseInt(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : ParseInt(item.substr(dash + 1));
    // A reversed range such as "3-1", or a second part like "-5" in "1--5", ends here with the
    // whole argument quoted in the error.
    if (!first || !last || *first < 0 || *last < *first || *last > kMaxIndex) {
      error = "not a channel number or range: '" + arg + "'";
      return false;
    }
    for (int i = *first; i <= *last; ++i)
      if (std::find(selection.Indices.begin(), selection.Indices.end(), i) ==
          selection.Indices.end())
        selection.Indices.push_back(i);
    if (comma == std::string_view::npos)
      return true;
    rest = rest.substr(comma + 1);
  }
}

} // namespace

// True for the commands that change the engine, matching the (*) marks in the usage text. list,
// show, counters, log and check fall to the default.
bool CommandNeedsLogin(TCtlCommand command) {
  switch (command) {
  case TCtlCommand::Activate:
  case TCtlCommand::Deactivate:
  case TCtlCommand::Download:
  case TCtlCommand::Disconnect:
  case TCtlCommand::Save:
  case TCtlCommand::Add:
  case TCtlCommand::Set:
  case TCtlCommand::Remove:
    return true;
  default:
    return false;
  }
}

TCtlParse ParseCtlArgs(const std::vector<std::string> &args) {
  TCtlParse result;
  TCtlOptions &o = result.Options;
  // Marks the result as an error and returns a copy of it, so each caller can `return fail(...)`.
  auto fail = [&result](std::string text) {
    result.What = TCtlParse::Error;
    result.ErrorText = std::move(text);
    return result;
  };
  // An option error is kept and the rest read on, so that the command is
  // known when the error is reported (check reports errors its own way).
  std::string optionError;
  // Only the first option error is kept; later ones are dropped.
  auto bad = [&optionError](std::string text) {
    if (optionError.empty())
      optionError = std::move(text);
  };

  std::vector<std::string> words; // the command and its arguments
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" and any word starting "-<digit>" are treated as words. A negative number thus
    // reaches AddChannels and is refused there as a channel.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-' ||
        (arg[1] >= '0' && arg[1] <= '9')) { // "-1" is no option, and no channel either
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::optional<std::string> inlineValue;
    // Only long options take "--name=value"; "-p=5" stays whole and ends as an unknown option.
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    // An inline value comes first. Otherwise the next argument is taken whatever it looks like, so
    // in "-a -l" the text "-l" becomes the address. At the end of the arguments there is no value.
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue)
        return inlineValue;
      if (i + 1 < args.size())
        return args[++i];
      return std::nullopt;
    };
    // A flag given an inline value returns false, so the else-if chain falls through to the
    // unknown-option branch: "--json=yes" is refused.
    auto flag = [&](bool &target) {
      if (inlineValue)
        return false;
      target = true;
      return true;
    };

    // Help returns at once: option errors already held are dropped, and later arguments are not
    // read. "--port 0 --help" therefore prints the usage.
    if (arg == "-h" || arg == "--help") {
      result.What = TCtlParse::Help;
      return result;
    } else if (arg == "-a" || arg == "--address") {
      const auto v = value();
      if (!v || v->empty())
        bad("option " + arg + " needs a host name or address");
      else
        o.Address = *v;
    } else if (arg == "-p" || arg == "--port") {
      const auto v = value();
      const auto port = v ? ParseInt(*v) : std::nullopt;
      if (!port || *port < 1 || *port > 65535)
        bad("option " + arg + " needs a port number from 1 to 65535");
      else
        o.Port = *port;
    } else if (arg == "--password-file") {
      const auto v = value();
      if (!v || v->empty())
        bad("option --password-file needs a file name ('-' for standard input)");
      else
        o.PasswordFile = *v;
    } else if (arg == "-t" || arg == "--timeout") {
      const auto v = value();
      // The timeout must be at least 0.1 s, while the wait below may be 0, which the usage text
      // describes as not waiting.
      const auto t = v ? ParseSeconds(*v, 0.1) : std::nullopt;
      if (!t)
        bad("option " + arg + " needs a number of seconds from 0.1 to 86400");
      else
        o.Timeout = *t;
    } else if (arg == "-w" || arg == "--wait") {
      const auto v = value();
      const auto t = v ? ParseSeconds(*v, 0) : std::nullopt;
      if (!t)
        bad("option " + arg + " needs a number of seconds from 0 to 86400");
      else
        o.Wait = *t;
    } else if (arg == "--secret-file") {
      const auto v = value();
      if (!v || v->empty())
        bad("option --secret-file needs a file name ('-' for standard input)");
      else
        o.SecretFile = *v;
    } else if (arg == "--age-factor") {
      const auto v = value();
      // ParseNumber lets 0 through, so the extra test makes the range above 0 and up to 1000.
      const auto f = v ? ParseNumber(*v, 0, 1000) : std::nullopt;
      if (!f || *f <= 0)
        bad("option --age-factor needs a number above 0, up to 1000");
      else
        o.Check.AgeFactor = *f;
    } else if (arg == "--max-age") {
      const auto v = value();
      // The upper bound is 100 days, 8640000 seconds.
      const auto t = v ? ParseNumber(*v, 0.001, 100 * 86400) : std::nullopt;
      if (!t)
        bad("option --max-age needs a number of seconds from 0.001 to 8640000");
      else
        o.Check.MaxAgeSeconds = *t;
    } else if (arg == "--queue-warning" || arg == "--queue-critical") {
      const auto v = value();
      const auto n = v ? ParseBytes(*v) : std::nullopt;
      if (!n)
        bad("option " + arg + " needs a number of bytes");
      else if (arg == "--queue-warning")
        o.Check.QueueWarning = *n;
      else
        o.Check.QueueCritical = *n;
    } else if ((arg == "-l" || arg == "--login") && flag(o.Login)) {
    } else if (arg == "--tab" && flag(o.Tab)) {
    } else if (arg == "--json" && flag(o.Json)) {
    } else if (arg == "--timestamps" && flag(o.Timestamps)) {
    } else if ((arg == "-v" || arg == "--verbose") && flag(o.Verbose)) {
    } else {
      // The original argument is quoted, including any "=value" that was split off above.
      bad("unknown option '" + args[i] + "'");
    }
  }

  // With no command word, a held option error is reported in place of "no command given".
  if (words.empty())
    return fail(optionError.empty() ? "no command given" : optionError);
  const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const TCommandName &c) { return words[0] == c.Name; });
  // ForCheck is assigned only after the command is found, so an unknown command is always reported
  // the ordinary way, even when an option was also wrong.
  if (command == std::end(kCommands))
    return fail(optionError.empty() ? "unknown command '" + words[0] + "'" : optionError);
  o.Command = command->Command;
  result.ForCheck = o.Command == TCtlCommand::Check;
  // Reported only now, with ForCheck set, so `check` turns option errors into its UNKNOWN status
  // line.
  if (!optionError.empty())
    return fail(optionError);
  const std::string name = command->Name;

  // add NAME KEY=VALUE...; set CHANNEL... KEY=VALUE...; others: channels.
  size_t first = 1;
  // add's first word is the new name and may not be empty or an assignment word.
  if (o.Command == TCtlCommand::Add) {
    if (words.size() < 2 || words[1].empty() || IsAssignmentWord(words[1]))
      return fail("add needs the new channel's name first: add NAME [KEY=VALUE...]");
    o.NewName = words[1];
    first = 2;
  }
  std::vector<std::string> assignments;
  std::string error;
  for (size_t i = first; i < words.size(); ++i) {
    const std::string &word = words[i];
    // For add, every word after the name is an assignment. For set, words up to the first
    // assignment are channels, and every later word counts as an assignment. For the other
    // commands every word is read as channels.
    const bool isKey =
        o.Command == TCtlCommand::Add ||
        (o.Command == TCtlCommand::Set && (!assignments.empty() || IsAssignmentWord(word)));
    if (!isKey) {
      if (!AddChannels(word, o.Channels, error))
        return fail(error);
      continue;
    }
    // A word that parses as channels after set's first assignment is refused. In "set 1 2 mode=raw
    // 3", channels 1 and 2 are taken and the trailing "3" ends here.
    if (TChannelSelection scratch; o.Command == TCtlCommand::Set && !IsAssignmentWord(word) &&
                                   AddChannels(word, scratch, error))
      return fail("channel numbers go before the changes: set CHANNEL... KEY=VALUE...");
    assignments.push_back(word);
  }
  // Called for every command, also when no assignments were collected, and fills o.Edit.
  if (!ParseAssignments(assignments, o.Edit, error))
    return fail(error);
  const bool anyChannel = o.Channels.All || !o.Channels.Indices.empty();
  switch (o.Command) {
  // Exactly one index; "all" is refused even when it would name one channel.
  case TCtlCommand::Show:
    if (o.Channels.All || o.Channels.Indices.size() != 1)
      return fail("show needs exactly one channel number");
    break;
  case TCtlCommand::Activate:
  case TCtlCommand::Deactivate:
  case TCtlCommand::Download:
  case TCtlCommand::Disconnect:
  case TCtlCommand::Remove:
    if (!anyChannel)
      return fail(name + " needs at least one channel number, or 'all'");
    break;
  case TCtlCommand::Set:
    if (!anyChannel || o.Edit.Empty())
      return fail("set needs channel numbers and changes: set CHANNEL... KEY=VALUE...");
    break;
  // BuildNewChannel is run on a throwaway record only to refuse a bad name or key combination now.
  // The record it builds is discarded.
  case TCtlCommand::Add: {
    TChannelRecord scratch{};
    QString reason;
    if (!BuildNewChannel(QString::fromLocal8Bit(o.NewName), o.Edit, 1, scratch, reason))
      return fail(reason.toStdString());
    break;
  }
  // list, counters, save, log and check take no words. "list 3" parses as a channel and fails
  // here, while "list foo" already failed in AddChannels.
  default:
    if (words.size() > 1)
      return fail(name + " takes no arguments");
    break;
  }
  // Only these four commands have a JSON form.
  if (o.Json && o.Command != TCtlCommand::List && o.Command != TCtlCommand::Show &&
      o.Command != TCtlCommand::Counters && o.Command != TCtlCommand::Log)
    return fail("--json works with list, show, counters and log");
  // --secret-file is accepted only when the assignments name a secret key.
  if (!o.SecretFile.empty() && o.Edit.SecretKey() == nullptr)
    return fail("--secret-file goes with the key password or tea_key");
  // Both would read their first line from the same standard input.
  if (o.SecretFile == "-" && o.PasswordFile == "-")
    return fail("the secret and the password cannot both come from standard input");
  result.What = TCtlParse::Run;
  return result;
}

// Returns the usage text with %KEYS% replaced by the settable key names from the key table,
// wrapped to 78 columns.
std::string CtlUsage() {
  std::string text = R"(Usage: Orlix_ctl [OPTIONS] COMMAND [CHANNEL...]

Operates a running Orlix engine (Orlix or Orlix_srv) over its control port.

Commands:
  list                  the channels, one per line: index, name, state, device,
                        next due, last download and data file
  show CHANNEL          one channel's settings and counters as "key: value" lines
  counters              the byte counters of every channel
  activate CHANNEL...   activate channels and wait until they are active (*)
  deactivate CHANNEL... deactivate channels and wait until they are idle (*)
  download CHANNEL...   start a download now on active channels (*)
  disconnect CHANNEL... drop the device connection of active channels (*)
  save                  store the engine's configuration in its INI file (*)
  log                   print the engine's log lines as they come, until
                        interrupted (Ctrl+C)
  add NAME [KEY=VALUE...]
                        create a channel and print its index (*)
  set CHANNEL... KEY=VALUE...
                        change channels; an active channel takes only
                        log_enable and auto_active, the other keys are
                        reported as not applied (exit status 1) (*)
  remove CHANNEL...     remove channels (*)
  check                 probe for monitoring systems (see below)
  (*) needs the administrator login.

CHANNEL is an index as "list" shows it; several may be given as "0 2 5",
"0,2,5" or "1-4", and "all" names every channel.

KEYS are named as "show" prints them; these can be set:
%KEYS%
Flags take yes or no; mode a name ("KB2 RAW", "repbuf", "KB4 - EMAIL") or
0 to 4; schedule "1 Minute" ... "24 Hours" or minutes; device ADDRESS:PORT,
or *:PORT for the TCP server role. A new channel gets the defaults of the
"Add Channel" window and needs the device address unless it listens or
reads e-mail. The secrets tea_key (KB2 modes) and password (KB4 modes) are
named without a value and read from --secret-file, or asked for without
echo; they are never printed.
Bad keys and values are refused before anything is sent (exit status 2).

  Orlix_ctl add pbx1 device=192.168.1.20:4001 mode=raw schedule="15 Minutes"
  Orlix_ctl set 3 schedule=60 tea_key authentication=yes --secret-file key.txt
  Orlix_ctl remove 3

Output for scripts: --json makes list, show and counters print JSON (the
keys above plus index, active, state, connection_state, next_due,
last_download, data_file, data_file_path, rx, last_rx, queue, file_size;
mode and connection_state as codes, schedule in minutes, dates in ISO 8601
or null), and log one object {"received": TIME, "text": LINE} per line.

  Orlix_ctl show 0 --json | jq .last_download

check prints one status line with performance data and exits 0 OK,
1 WARNING (a queue file holds data), 2 CRITICAL (engine unreachable, or an
active channel's last download older than its limit), 3 UNKNOWN (bad
options). The limit is --age-factor times the channel's schedule (default 3),
or --max-age seconds for every channel.

  Orlix_ctl -a 10.0.0.5 check --max-age 7200 --queue-critical 1000000

Options:
  -a, --address HOST     engine address (default 127.0.0.1)
  -p, --port PORT        control port (default 1234)
  -l, --login            log in even when the command does not need it
      --password-file F  read the password from the first line of file F
                         ("-": standard input)
  -t, --timeout SEC      how long to wait for the connection and for each
                         answer of the engine (default 5)
  -w, --wait SEC         activate/deactivate: how long to wait for the new
                         state (default 30; 0: do not wait)
      --tab              list/counters: columns separated by one tab
      --json             list/show/counters/log: JSON output
      --secret-file F    add/set: the value of password or tea_key, from the
                         first line of file F ("-": standard input)
      --age-factor F     check: the age limit in schedule periods (default 3)
      --max-age SEC      check: the age limit in seconds, for every channel
      --queue-warning B  check: WARNING above B queued bytes (default 0)
      --queue-critical B check: CRITICAL above B queued bytes (default none)
      --timestamps       log: begin each line with the local date and time
  -v, --verbose          report connection steps and engine log lines on
                         standard error
  -h, --help             show this text

The administrator password is read from --password-file, else from the
environment variable ORLIX_PASSWORD, else asked for on the terminal without
echo. It is never printed.

Exit status: 0 done; 1 not done or connection lost; 2 wrong usage, channel
number, key or value; 3 login refused or no password; 4 engine not reachable
or not identified; 130 interrupted (check: see above).
)";
  // The key list comes from the key table, wrapped like the rest.
  std::string keys, line = " ";
  // Each line starts with one space and each name adds a space, so entries are indented by two
  // spaces. Before a name is added, the line is written out once its length plus the name and two
  // characters would pass 78.
  for (const QString &name : SettableKeyNames().split(", ")) {
    if (line.size() + name.size() + 2 > 78) {
      keys += line + "\n";
      line = " ";
    }
    line += " " + name.toStdString() + ",";
  }
  // Removes the comma after the last name.
  line.pop_back();
  keys += line;
  // The six characters of the placeholder are replaced by the wrapped list.
  text.replace(text.find("%KEYS%"), 6, keys);
  return text;
}

} // namespace ctl
