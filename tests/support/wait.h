#pragma once
// Bounded waits for tests: poll a condition until it holds or the time-out
// passes. When a Qt application exists, its events are processed meanwhile so
// that posted events and socket notifications are delivered.
#include <chrono>
#include <functional>

namespace testsupport {

bool waitUntil(const std::function<bool()> &condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Process pending Qt events for at most the given time (no-op without Qt app).
void pumpEvents(std::chrono::milliseconds duration);

} // namespace testsupport
