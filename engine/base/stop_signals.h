#pragma once
// TStopSignals: SIGTERM and SIGINT as a stop request on the Qt event loop of
// the thread that creates the object (Orlix_srv's engine thread, Orlix_ctl's
// main thread). OnStop is called for the first signal, OnRepeat for each
// later one. At most one object at a time.
//
// Two ways to take the signals:
// - Blocked (a service): Block() runs first thing in main, before any thread
//   exists, so both signals are blocked in every thread of the process. They
//   never interrupt a system call or a file write and never end the process
//   by their default action; the object reads them from a signalfd. Signals
//   that arrive after the event loop has ended stay pending until exit. A
//   SIGINT the parent set to be ignored (a shell does so for background
//   commands) stays ignored.
// - Interrupting (a command-line tool): a handler installed without
//   SA_RESTART writes the signal to a pipe, so a blocking read (a password
//   prompt) returns at Ctrl+C instead of swallowing it. The previous handlers
//   come back when the object goes.
#include <functional>
#include <memory>
#include <signal.h>

class QSocketNotifier;

class TStopSignals {
public:
  enum class TMode { Blocked, Interrupting };

  // Blocks the stop signals for the calling thread and every thread created
  // from it later (Blocked mode). false when the system refuses.
  static bool Block();

  // Starts watching; IsValid() tells whether that worked.
  explicit TStopSignals(TMode mode);
  ~TStopSignals();
  TStopSignals(const TStopSignals &) = delete;
  TStopSignals &operator=(const TStopSignals &) = delete;

  bool IsValid() const { return fd_ >= 0; }

  // Called once, with the number of the first stop signal.
  std::function<void(int signal)> OnStop;
  // Called for each later signal.
  std::function<void(int signal)> OnRepeat;

  int Received() const { return received_; }

private:
  void Read();
  void Deliver(int signal);

  const TMode mode_;
  int fd_ = -1;      // signalfd, or the pipe's read end
  int writeFd_ = -1; // the pipe's write end (Interrupting)
  int received_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};
