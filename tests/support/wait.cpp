/*
 * Polls or idles against a steady-clock deadline, processing Qt events in slices of up to 5 ms and
 * sleeping 1 ms between passes.
 */
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <thread>

namespace testsupport {

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The condition is checked before the deadline, so even a zero time-out evaluates it once.
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    // Without an application the loop only sleeps.
    if (QCoreApplication::instance() != nullptr)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void pumpEvents(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) {
    if (QCoreApplication::instance() != nullptr)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

} // namespace testsupport
