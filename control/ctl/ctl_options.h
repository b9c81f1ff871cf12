// The command line of Orlix_ctl, the command-line operator of an engine: its
// options, commands and channel arguments, parsed without side effects.
#pragma once

#include "control/ctl/ctl_check.h"
#include "control/ctl/ctl_edit.h"

#include <chrono>
#include <string>
#include <vector>

namespace ctl {

enum class TCtlCommand {
  List,       // the channels, one per line
  Show,       // one channel as "key: value" lines
  Counters,   // the byte counters of every channel
  Activate,   // login
  Deactivate, // login
  Download,   // login: download now
  Disconnect, // login: drop the device connection
  Save,       // login: store the engine's configuration
  Log,        // follow the engine's log lines
  Add,        // login: a new channel from KEY=VALUE changes
  Set,        // login: KEY=VALUE changes to channels
  Remove,     // login
  Check,      // a monitoring probe (ctl_check.h)
};

// The channels named on the command line: indices in the order given, without
// repeats, or every channel of the engine.
struct TChannelSelection {
  bool All = false;
  std::vector<int> Indices;
};

struct TCtlOptions {
  std::string Address = "127.0.0.1";
  int Port = 1234;
  bool Login = false;                      // log in even when the command does not need it
  std::string PasswordFile;                // empty: none; "-": standard input
  std::chrono::milliseconds Timeout{5000}; // connecting, and each answer
  std::chrono::milliseconds Wait{30000};   // activate/deactivate: the new state; 0: no wait
  bool Tab = false;                        // tab-separated tables
  bool Timestamps = false;                 // log: local date and time before each line
  bool Verbose = false;                    // connection steps and engine lines on standard error
  bool Json = false;                       // list, show, counters, log: JSON output
  std::string SecretFile;                  // add/set: the secret key's value ("-": standard input)
  TCheckLimits Check;                      // check
  std::string NewName;                     // add
  TChannelEdit Edit;                       // add, set
  TCtlCommand Command = TCtlCommand::List;
  TChannelSelection Channels;
};

struct TCtlParse {
  enum TWhat { Run, Help, Error };
  TWhat What = Error;
  TCtlOptions Options;
  std::string ErrorText; // for Error: what is wrong, one line
  bool ForCheck = false; // the command is `check`: errors are reported its way
};

// Parses the arguments after the program name. Options may stand before or
// after the command; "--" ends the options.
TCtlParse ParseCtlArgs(const std::vector<std::string> &args);

// The --help text.
std::string CtlUsage();

// Commands that only the logged-in administrator may have carried out.
bool CommandNeedsLogin(TCtlCommand command);

// The name of the environment variable that may hold the password.
inline constexpr const char *kPasswordEnv = "ORLIX_PASSWORD";

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;      // not done, or the connection was lost
inline constexpr int kExitUsage = 2;       // options, command or channel numbers
inline constexpr int kExitLogin = 3;       // login refused, or no password
inline constexpr int kExitUnreachable = 4; // engine not reachable or not identified
inline constexpr int kExitInterrupted = 130;

} // namespace ctl
