/*
 * Runs the engine program with a fixed argument list and gathers its standard error into errors_
 * through Qt's readyRead signal. Readiness means "running;" has appeared there, and the gathered
 * text is printed when the test has failed.
 */
#include "tests/soak/engine_process.h"

#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <iostream>

namespace soak {

TEngineProcess::TEngineProcess(const QString &program, const QString &ini, const QString &log) {
  // Connected before start() so that early output is not lost. errors_ grows only while Qt events
  // are being processed.
  QObject::connect(&process_, &QProcess::readyReadStandardError, &process_,
                   [this] { errors_ += process_.readAllStandardError(); });
  process_.start(program, QStringList{"--ini", ini, "--log", log, "--listen", "127.0.0.1"});
}

TEngineProcess::~TEngineProcess() {
  // A still-running child is killed so that the next run finds nothing left over.
  if (Running()) {
    process_.kill();
    process_.waitForFinished(10000);
  }
  if (::testing::Test::HasFailure())
    std::cerr << "  engine stderr:\n" << errors_.toStdString();
}

bool TEngineProcess::WaitStarted(std::chrono::milliseconds timeout) {
  return testsupport::waitUntil([this] { return errors_.contains("running;"); }, timeout);
}

void TEngineProcess::Signal(int signal) {
  // Sent only while QProcess still reports the child as running.
  if (Running())
    ::kill(pid_t(process_.processId()), signal);
}

bool TEngineProcess::WaitFinished(std::chrono::milliseconds timeout) {
  return testsupport::waitUntil([this] { return !Running(); }, timeout);
}

} // namespace soak
