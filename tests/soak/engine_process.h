#pragma once
// Tests only: one run of the engine program (Orlix_srv) on a given INI and
// log file, listening for control clients on 127.0.0.1. Its standard error
// is collected and shown when the test has failed.
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <csignal>

namespace soak {

class TEngineProcess {
public:
  TEngineProcess(const QString &program, const QString &ini, const QString &log);
  ~TEngineProcess();
  TEngineProcess(const TEngineProcess &) = delete;
  TEngineProcess &operator=(const TEngineProcess &) = delete;

  // Until the program says it runs (bounded).
  bool WaitStarted(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void Signal(int signal);
  bool WaitFinished(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  bool Running() const { return process_.state() != QProcess::NotRunning; }
  qint64 Pid() const { return process_.processId(); }
  const QByteArray &Errors() const { return errors_; }

private:
  QProcess process_;
  QByteArray errors_;
};

} // namespace soak
