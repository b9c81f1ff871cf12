#include "control/server/log_throttle.h"

namespace control {

TLogThrottle::TLogThrottle(std::function<void(const QString &)> log,
                           std::function<QString(int)> summary)
    : log_(std::move(log)), summary_(std::move(summary)) {
  timer_.setInterval(std::chrono::seconds(5));
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { IntervalEnded(); });
}

void TLogThrottle::Line(const QString &text) {
  if (timer_.isActive()) {
    ++held_;
    return;
  }
  // Started first: logging may come back here (a log line is sent to the
  // clients, which may fail and be logged).
  timer_.start();
  log_(text);
}

void TLogThrottle::IntervalEnded() {
  if (held_ == 0) {
    timer_.stop();
    return;
  }
  const int held = held_;
  held_ = 0;
  // The interval goes on: a steady flood gives one line per interval.
  log_(summary_(held));
}

} // namespace control
