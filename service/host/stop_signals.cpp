/*
 * Turns SIGTERM and SIGINT into callbacks on the Qt event loop. Block masks them; the constructor
 * opens a signalfd on the same set and lets a QSocketNotifier call Read. Read drains all queued
 * signals, giving the first to OnStop and the rest to OnRepeat.
 */
#include "service/host/stop_signals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

bool SigintIgnored() {
  struct sigaction current {};
  return sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// SIGINT joins the set only when it is not inherited as ignored.
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  if (!SigintIgnored())
    sigaddset(&set, SIGINT);
  return set;
}

} // namespace

bool TStopSignals::Block() {
  const sigset_t set = StopSet();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

TStopSignals::TStopSignals() {
  const sigset_t set = StopSet();
  // Non-blocking, so Read's loop ends on a short read instead of stalling the event loop.
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0)
    return;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [this] { Read(); });
}

TStopSignals::~TStopSignals() {
  // The notifier goes before the descriptor is closed.
  notifier_.reset();
  if (fd_ >= 0)
    close(fd_);
}

void TStopSignals::Read() {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t n = read(fd_, &info, sizeof info);
    if (n != ssize_t(sizeof info))
      return; // drained (EAGAIN) or interrupted; the notifier fires again if needed
    const int signal = int(info.ssi_signo);
    if (++received_ == 1) {
      if (OnStop)
        OnStop(signal);
    } else if (OnRepeat) {
      OnRepeat(signal);
    }
  }
}
