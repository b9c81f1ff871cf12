#include "control/ctl/ctl_options.h"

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
};

// A channel index or the largest one the protocol could address.
constexpr int kMaxIndex = 1000000;

std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

// Seconds as a whole or decimal number within [min, 86400].
std::optional<std::chrono::milliseconds> ParseSeconds(const std::string &text, double min) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
    return std::nullopt;
  char *end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds < min ||
      seconds > 86400)
    return std::nullopt;
  return std::chrono::milliseconds(std::llround(seconds * 1000));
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

bool CommandNeedsLogin(TCtlCommand command) {
  switch (command) {
  case TCtlCommand::Activate:
  case TCtlCommand::Deactivate:
  case TCtlCommand::Download:
  case TCtlCommand::Disconnect:
  case TCtlCommand::Save:
    return true;
  default:
    return false;
  }
}

TCtlParse ParseCtlArgs(const std::vector<std::string> &args) {
  TCtlParse result;
  TCtlOptions &o = result.Options;
  auto fail = [&result](std::string text) {
    result.What = TCtlParse::Error;
    result.ErrorText = std::move(text);
    return result;
  };

  std::vector<std::string> words; // the command and its arguments
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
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
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue)
        return inlineValue;
      if (i + 1 < args.size())
        return args[++i];
      return std::nullopt;
    };
    auto flag = [&](bool &target) {
      if (inlineValue)
        return false;
      target = true;
      return true;
    };

    if (arg == "-h" || arg == "--help") {
      result.What = TCtlParse::Help;
      return result;
    } else if (arg == "-a" || arg == "--address") {
      const auto v = value();
      if (!v || v->empty())
        return fail("option " + arg + " needs a host name or address");
      o.Address = *v;
    } else if (arg == "-p" || arg == "--port") {
      const auto v = value();
      const auto port = v ? ParseInt(*v) : std::nullopt;
      if (!port || *port < 1 || *port > 65535)
        return fail("option " + arg + " needs a port number from 1 to 65535");
      o.Port = *port;
    } else if (arg == "--password-file") {
      const auto v = value();
      if (!v || v->empty())
        return fail("option --password-file needs a file name ('-' for standard input)");
      o.PasswordFile = *v;
    } else if (arg == "-t" || arg == "--timeout") {
      const auto v = value();
      const auto t = v ? ParseSeconds(*v, 0.1) : std::nullopt;
      if (!t)
        return fail("option " + arg + " needs a number of seconds from 0.1 to 86400");
      o.Timeout = *t;
    } else if (arg == "-w" || arg == "--wait") {
      const auto v = value();
      const auto t = v ? ParseSeconds(*v, 0) : std::nullopt;
      if (!t)
        return fail("option " + arg + " needs a number of seconds from 0 to 86400");
      o.Wait = *t;
    } else if ((arg == "-l" || arg == "--login") && flag(o.Login)) {
    } else if (arg == "--tab" && flag(o.Tab)) {
    } else if (arg == "--timestamps" && flag(o.Timestamps)) {
    } else if ((arg == "-v" || arg == "--verbose") && flag(o.Verbose)) {
    } else {
      return fail("unknown option '" + args[i] + "'");
    }
  }

  if (words.empty())
    return fail("no command given");
  const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const TCommandName &c) { return words[0] == c.Name; });
  if (command == std::end(kCommands))
    return fail("unknown command '" + words[0] + "'");
  o.Command = command->Command;

  std::string error;
  for (size_t i = 1; i < words.size(); ++i)
    if (!AddChannels(words[i], o.Channels, error))
      return fail(error);
  const bool anyChannel = o.Channels.All || !o.Channels.Indices.empty();
  switch (o.Command) {
  case TCtlCommand::Show:
    if (o.Channels.All || o.Channels.Indices.size() != 1)
      return fail("show needs exactly one channel number");
    break;
  case TCtlCommand::Activate:
  case TCtlCommand::Deactivate:
  case TCtlCommand::Download:
  case TCtlCommand::Disconnect:
    if (!anyChannel)
      return fail(std::string(command->Name) + " needs at least one channel number, or 'all'");
    break;
  default:
    if (words.size() > 1)
      return fail(std::string(command->Name) + " takes no arguments");
    break;
  }
  result.What = TCtlParse::Run;
  return result;
}

const char *CtlUsage() {
  return R"(Usage: Orlix_ctl [OPTIONS] COMMAND [CHANNEL...]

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
  (*) needs the administrator login.

CHANNEL is an index as "list" shows it; several may be given as "0 2 5",
"0,2,5" or "1-4", and "all" names every channel.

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
      --timestamps       log: begin each line with the local date and time
  -v, --verbose          report connection steps and engine log lines on
                         standard error
  -h, --help             show this text

The administrator password is read from --password-file, else from the
environment variable ORLIX_PASSWORD, else asked for on the terminal without
echo. It is never printed.

Exit status: 0 done; 1 not done or connection lost; 2 wrong usage or channel
number; 3 login refused or no password; 4 engine not reachable or not
identified; 130 interrupted.
)";
}

} // namespace ctl
