/*
 * Routes SIGTERM and SIGINT to the creating thread's event loop: in Blocked mode a signalfd
 * carries them, in Interrupting mode a handler writes each signal number as one byte to a
 * nonblocking pipe. A QSocketNotifier on either descriptor drains it through Read, and Deliver
 * counts signals to split OnStop from OnRepeat.
 */
#include "engine/base/stop_signals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// The pipe the Interrupting handler writes to.
volatile sig_atomic_t gWriteFd = -1;

void OnSignal(int signal) {
  // errno is saved and restored so the write cannot disturb the interrupted code; a full pipe just
  // drops the byte.
  const int saved = errno;
  if (gWriteFd >= 0) {
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(gWriteFd, &byte, 1);
  }
  errno = saved;
}

bool SigintIgnored() {
  struct sigaction current {};
  return ::sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// A SIGINT the parent ignores is left out, so it is neither blocked nor read from the signalfd.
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

TStopSignals::TStopSignals(TMode mode) : mode_(mode) {
  if (mode_ == TMode::Blocked) {
    const sigset_t set = StopSet();
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  } else {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
      return;
    fd_ = fds[0];
    writeFd_ = fds[1];
    // The handler reaches the pipe only through this global, so a second object would take it
    // over.
    gWriteFd = writeFd_;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: see the header
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
  }
  if (fd_ < 0)
    return;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [this] { Read(); });
}

TStopSignals::~TStopSignals() {
  notifier_.reset();
  if (writeFd_ >= 0) {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    gWriteFd = -1;
    ::close(writeFd_);
  }
  if (fd_ >= 0)
    ::close(fd_);
}

void TStopSignals::Read() {
  for (;;) {
    if (mode_ == TMode::Blocked) {
      signalfd_siginfo info{};
      if (::read(fd_, &info, sizeof info) != ssize_t(sizeof info))
        return; // drained (EAGAIN) or interrupted; the notifier fires again if needed
      Deliver(int(info.ssi_signo));
    } else {
      char signal = 0;
      if (::read(fd_, &signal, 1) != 1)
        return;
      Deliver(int(static_cast<unsigned char>(signal)));
    }
  }
}

void TStopSignals::Deliver(int signal) {
  // The count rises before the call, so any signal delivered during or after OnStop goes to
  // OnRepeat.
  if (++received_ == 1) {
    if (OnStop)
      OnStop(signal);
  } else if (OnRepeat) {
    OnRepeat(signal);
  }
}
