#pragma once
// TStopSignals: SIGTERM and SIGINT as an orderly stop request on the engine
// thread.
//
// Block() runs first thing in main, before any thread exists, so that both
// signals are blocked in every thread of the process: they never interrupt
// a system call or a file write, and they never end the process by their
// default action. A TStopSignals on the engine thread then reads them from a
// signalfd through the event loop and calls OnStop for the first one. Later
// signals (a second Ctrl+C, systemd repeating its request) only count: the
// stop under way is not disturbed, and signals that arrive after the event
// loop has ended stay pending until the process exits.
//
// A SIGINT that the parent set to be ignored (a shell does so for
// background commands) stays ignored.
//
// Engine thread only (after the QCoreApplication exists).
#include <functional>
#include <memory>

class QSocketNotifier;

class TStopSignals {
public:
  // Blocks the stop signals for the calling thread and every thread created
  // from it later. false when the system refuses.
  static bool Block();

  // Starts watching; IsValid() tells whether that worked (Block() first).
  TStopSignals();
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

  int fd_ = -1;
  int received_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
};
