/*
 * Runs the program from start to end. It parses the arguments and answers help or usage errors at
 * once, with their exit codes. It then obtains the add/set secret, which happens before Qt is
 * started. Only after that does it build a QCoreApplication, hand TCtlSession callbacks for output
 * and the password, and route stop signals to the session. The exit code is whatever RunCtlSession
 * returns.
 */
#include "control/ctl/ctl_main.h"

#include "control/ctl/ctl_options.h"
#include "control/ctl/ctl_password.h"
#include "control/ctl/ctl_secret.h"
#include "control/ctl/ctl_session.h"
#include "engine/base/stop_signals.h"

#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

namespace ctl {

namespace {

void Write(std::FILE *stream, const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream); // "log" output must reach a pipe line by line
}

} // namespace

int OrlixCtlMain(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const TCtlParse parsed = ParseCtlArgs(args);
  if (parsed.What == TCtlParse::Help) {
    Write(stdout, CtlUsage());
    return kExitOk;
  }
  // A parse error of `check` goes to standard output as a check status line with the UNKNOWN code,
  // so a monitoring system reads it like any other result.
  if (parsed.What == TCtlParse::Error && parsed.ForCheck) {
    Write(stdout, CheckFailure(kCheckUnknown, QString::fromStdString(parsed.ErrorText)).Line);
    return kCheckUnknown;
  }
  if (parsed.What == TCtlParse::Error) {
    Write(stderr,
          "Orlix_ctl: " + parsed.ErrorText + "\nTry 'Orlix_ctl --help' for more information.\n");
    return kExitUsage;
  }
  TCtlOptions options = parsed.Options;
  if (std::string error; !ObtainSecret(options, error)) {
    Write(stderr, "Orlix_ctl: " + error + "\n");
    return kExitUsage;
  }

  // Qt must not see (and take) our arguments.
  int qtArgc = 1;
  char *qtArgv[] = {argv[0], nullptr};
  QCoreApplication app(qtArgc, qtArgv);

  TCtlIo io;
  io.Out = [](const std::string &text) { Write(stdout, text); };
  io.Err = [](const std::string &text) { Write(stderr, text); };
  // The session calls this when it needs the password; the prompt names the address and port
  // already parsed.
  io.Password = [&options](std::string &error) {
    const std::string prompt =
        "Administrator password for " + options.Address + ":" + std::to_string(options.Port) + ": ";
    return ObtainPassword(options.PasswordFile, kPasswordEnv, prompt, error);
  };

  TCtlSession session(options, std::move(io));
  TStopSignals stop(TStopSignals::TMode::Interrupting);
  // The first and every repeated stop signal both call Interrupt on the session.
  stop.OnStop = [&session](int) { session.Interrupt(); };
  stop.OnRepeat = stop.OnStop;
  return RunCtlSession(session);
}

} // namespace ctl
