// SIGINT and SIGTERM as an event on the Qt event loop: the handler only
// writes a byte to a pipe, and a socket notifier on the pipe calls OnStop on
// the thread that created the object. The signals' previous handlers come
// back when the object goes. At most one object at a time.
//
// The handler is installed without SA_RESTART, so a blocking read (the
// password prompt) returns at Ctrl+C instead of swallowing it.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <signal.h>

namespace ctl {

class TStopSignals {
public:
  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals &) = delete;
  TStopSignals &operator=(const TStopSignals &) = delete;

  std::function<void()> OnStop;

private:
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

} // namespace ctl
