/*
 * Runs Orlix_srv. It blocks the stop signals before anything else, builds the Qt application,
 * parses the command line and then wires the signal watcher to the service. The first stop signal
 * calls TOrlix_Service::Stop, and later ones are only reported. ServiceExecute's result becomes
 * the exit code, and every message goes to stderr prefixed with the program name.
 */
#include "service/host/service_main.h"

#include "control/facade/orlix_server.h"
#include "engine/base/stop_signals.h"
#include "service/host/orlix_service.h"
#include "service/host/service_options.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>

namespace {

void Say(const QString &text) {
  std::fprintf(stderr, "Orlix_srv: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

QString SignalName(int signal) {
  return signal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
}

// Resolved against the current directory at start. An empty name stays empty, so the engine keeps
// its default beside the executable.
QString Absolute(const QString &file) {
  return file.isEmpty() ? file : QFileInfo(file).absoluteFilePath();
}

int Run(int argc, char **argv) {
  // Before the application object: no thread may start with the signals open.
  if (!TStopSignals::Block()) {
    Say(QStringLiteral("cannot block the stop signals"));
    return 1;
  }
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Orlix Service"));

  QString error;
  std::optional<TServiceOptions> options =
      ParseServiceOptions(QCoreApplication::arguments().mid(1), error);
  // A wrong command line exits 2 before any file is touched.
  if (!options) {
    Say(error + QStringLiteral(" (see Orlix_srv --help)"));
    return 2;
  }
  if (options->Help) {
    std::fputs(ServiceUsage().toLocal8Bit().constData(), stdout);
    return 0;
  }
  options->IniFile = Absolute(options->IniFile);
  options->LogFile = Absolute(options->LogFile);

  // Reads the signals that were blocked at the start of Run.
  TStopSignals stopSignals(TStopSignals::TMode::Blocked);
  if (!stopSignals.IsValid()) {
    Say(QStringLiteral("cannot watch the stop signals"));
    return 1;
  }
  TOrlix_Service service(*options);
  stopSignals.OnStop = [&service](int signal) {
    Say(SignalName(signal) + QStringLiteral(" received, stopping"));
    service.Stop();
  };
  // A later signal is only reported; the stop already under way goes on undisturbed.
  stopSignals.OnRepeat = [](int signal) {
    Say(SignalName(signal) + QStringLiteral(" received, already stopping"));
  };
  service.OnStarted = [](const TOrlixServer &server) {
    Say(QStringLiteral("running; configuration ") + server.GetIniFileName() +
        QStringLiteral(", log ") + server.GetLogFileName() +
        QStringLiteral("; stop with SIGTERM or Ctrl+C"));
  };
  const int code = service.ServiceExecute();
  Say(QStringLiteral("stopped"));
  return code;
}

} // namespace

// Any std::exception escaping the run is reported as "cannot start" and turned into exit code 1.
int RunOrlixService(int argc, char **argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception &e) {
    Say(QStringLiteral("cannot start: ") + QString::fromLocal8Bit(e.what()));
    return 1;
  }
}
