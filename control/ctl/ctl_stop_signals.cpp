/*
 * Turns SIGINT and SIGTERM into an OnStop call on the event loop. The constructor opens the pipe,
 * publishes its write end in gWriteFd for the handler, watches the read end and then installs the
 * handler. The destructor puts the saved handlers back before clearing gWriteFd and closing the
 * pipe.
 */
#include "control/ctl/ctl_stop_signals.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ctl {

namespace {

volatile sig_atomic_t gWriteFd = -1;

void OnSignal(int) {
  // write may change errno, and the interrupted code may still be about to read it.
  const int saved = errno;
  if (gWriteFd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gWriteFd, &byte, 1);
  }
  errno = saved;
}

} // namespace

TStopSignals::TStopSignals() {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  gWriteFd = pipe_[1];
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    char bytes[16];
    // Drains every byte, so several signals that arrive before the notifier fires end in one
    // OnStop call.
    while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
    }
    if (OnStop)
      OnStop();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: see the header
  ::sigaction(SIGINT, &action, &oldInt_);
  ::sigaction(SIGTERM, &action, &oldTerm_);
}

TStopSignals::~TStopSignals() {
  if (pipe_[0] < 0)
    return;
  ::sigaction(SIGINT, &oldInt_, nullptr);
  ::sigaction(SIGTERM, &oldTerm_, nullptr);
  gWriteFd = -1;
  notifier_.reset();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

} // namespace ctl
