/*
 * Checks that TStopSignals delivers stop signals through its OnStop and OnRepeat callbacks from
 * the Qt event loop, in both modes. In Interrupting mode it takes over SIGTERM's handler while it
 * exists and puts the earlier handler back when destroyed. In Blocked mode the signals must be
 * blocked first; they then stay pending until the object reads them.
 */
#include "engine/base/stop_signals.h"

#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

// Set only by Before, the handler installed ahead of TStopSignals: it stays 0 while TStopSignals
// owns SIGTERM and turns 1 once the old handler is back.
volatile sig_atomic_t gBefore = 0;
void Before(int) {
  gBefore = 1;
}

struct Seen {
  std::vector<int> stops, repeats;
  // Must be called before any signal is raised; the lambdas capture this, so the Seen must live as
  // long as the signals object can call them.
  void Watch(TStopSignals &signals) {
    signals.OnStop = [this](int s) { stops.push_back(s); };
    signals.OnRepeat = [this](int s) { repeats.push_back(s); };
  }
};

TEST(StopSignals, InterruptingModeReportsOnTheEventLoopAndRestoresTheHandlers) {
  testsupport::qtApp();
  struct sigaction mine {};
  mine.sa_handler = Before;
  sigemptyset(&mine.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGTERM, &mine, &saved), 0);
  {
    TStopSignals signals(TStopSignals::TMode::Interrupting);
    ASSERT_TRUE(signals.IsValid());
    Seen seen;
    seen.Watch(signals);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(seen.stops.empty()); // not in the handler: on the loop
    ASSERT_TRUE(testsupport::waitUntil([&] { return seen.stops.size() == 1; }));
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return seen.repeats.size() == 1; }));
    EXPECT_EQ(seen.stops, std::vector<int>{SIGTERM});
    EXPECT_EQ(seen.repeats, std::vector<int>{SIGINT});
    // Both signals count, though the second one goes to OnRepeat and not to OnStop.
    EXPECT_EQ(signals.Received(), 2);
    EXPECT_EQ(gBefore, 0);
  }
  ASSERT_EQ(::raise(SIGTERM), 0); // the handler from before is back
  EXPECT_EQ(gBefore, 1);
  ::sigaction(SIGTERM, &saved, nullptr);
}

TEST(StopSignals, BlockedModeTakesPendingSignalsFromTheSignalDescriptor) {
  testsupport::qtApp();
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  // Blocks the signals before the Blocked-mode object is built, so the raised SIGTERM stays
  // pending for it to read.
  ASSERT_TRUE(TStopSignals::Block());
  {
    TStopSignals signals(TStopSignals::TMode::Blocked);
    ASSERT_TRUE(signals.IsValid());
    Seen seen;
    seen.Watch(signals);
    // Blocked in this thread, the signal waits for the descriptor. (SIGTERM
    // only: a SIGINT the parent ignores stays ignored.)
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return seen.stops.size() == 1; }));
    // The same signal a second time is a repeat: stops stays at one.
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return seen.repeats.size() == 1; }));
    EXPECT_EQ(seen.stops.size(), 1u);
    EXPECT_EQ(signals.Received(), 2);
  }
  // Puts back the mask saved before Block, so later tests see the thread as it was.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace
