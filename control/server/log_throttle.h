// TLogThrottle: one kind of log line that an unauthenticated peer can
// cause at will (a failed login, a refused connection) is written at most
// once per interval; the lines held back meanwhile are summed up in one
// line when the interval ends. The log file and the clients' log lists thus
// cannot be flooded.
//
// Engine thread only; needs the thread's event loop for its timer.
#pragma once

#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

namespace control {

class TLogThrottle {
public:
  // summary(n): the line for n lines held back.
  TLogThrottle(std::function<void(const QString &)> log, std::function<QString(int)> summary);

  void SetInterval(std::chrono::milliseconds interval) { timer_.setInterval(interval); }
  // Logs the line, or counts it when a line of this kind was logged within
  // the interval.
  void Line(const QString &text);
  // Lines held back so far in this interval.
  int Held() const { return held_; }

private:
  void IntervalEnded();

  std::function<void(const QString &)> log_;
  std::function<QString(int)> summary_;
  QTimer timer_;
  int held_ = 0;
};

} // namespace control
