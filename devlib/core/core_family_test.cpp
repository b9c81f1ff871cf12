/*
 * Tests qv_family, a table of handle slots. Each slot holds a Session, a run flag, an error record
 * and an optional worker thread, and slot 0 holds module-wide errors. The fixture's open() claims
 * a slot, fills its session and starts idleWorker. That worker waits on the slot's run flag until
 * it is stopped, marks its session ended and calls worker_exit. The tests cover init/uninit
 * reference counting, error reporting, the order in which handles are claimed, and closing
 * running, stuck, self-closing and failing workers. TearDown forces a final uninit that closes
 * every handle, so no worker outlives a test.
 */
#include "devlib/core/family.h"

#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

namespace {

using namespace std::chrono_literals;

// Per-handle payload: value lets checks tell handles apart, and ended, when given, is set by the
// worker as it leaves.
struct Session {
  int value = 0;
  std::atomic<bool> *ended = nullptr;
};

// A family whose workers wait on their run flag until stopped, like a real
// protocol worker waiting for its socket.
class FamilyTest : public testing::Test {
protected:
  qv_family<Session> fam;

  // Returns the claimed handle, or -1 when claim fails or the worker cannot be started.
  int open(int value, std::atomic<bool> *ended = nullptr) {
    const int h = fam.claim();
    if (h < 0)
      return -1;
    fam.slot(h).session.value = value;
    fam.slot(h).session.ended = ended;
    if (fam.start_worker(
            h, [this, h] { idleWorker(h); }, QV_ERR_THREAD0_CREATE) != 0)
      return -1;
    return h;
  }

  void idleWorker(int h) {
    auto &s = fam.slot(h);
    // Rounds longer than the close's join: a worker that slept through its
    // wake-up would make the close fail instead of ending a round in time.
    while (qv_select_rounds(s.run, nullptr, 0, 1000, 10000) != QV_WAIT_STOPPED) {
    }
    // ended is set before worker_exit, so the close test can check it as soon as close returns.
    if (s.session.ended != nullptr)
      *s.session.ended = true;
    fam.worker_exit(h);
  }

  // count_ref2zero makes the next uninit the final one whatever the number of init calls, and its
  // callback closes each open handle.
  void TearDown() override {
    fam.count_ref2zero();
    fam.uninit([this](int h) { return fam.close(h); });
  }
};

} // namespace

// A second init returns -1 and records 80 on slot 0. The first uninit then returns -1 because a
// reference remains, and only the second one tears the module down.
TEST_F(FamilyTest, InitTwiceThenUninitTwice) {
  EXPECT_EQ(fam.init(), 0);
  EXPECT_EQ(fam.init(), -1);
  qv_error_record rec;
  EXPECT_EQ(fam.error(0, &rec), -1);
  EXPECT_EQ(rec.code, 80);
  EXPECT_STREQ(rec.text, "Modul use more somewhere");

  // Clearing slot 0 shows that the refused uninit records 80 afresh.
  fam.set_error(0, 0);
  EXPECT_EQ(fam.uninit([](int) { return 0; }), -1);
  EXPECT_EQ(fam.error(0, &rec), -1);
  EXPECT_EQ(rec.code, 80);
  EXPECT_TRUE(fam.initialised());
  EXPECT_EQ(fam.uninit([](int) { return 0; }), 0);
  EXPECT_FALSE(fam.initialised());
}

TEST_F(FamilyTest, UninitOfAModuleNeverInitialised) {
  EXPECT_EQ(fam.uninit([](int) { return 0; }), 0);
}

// Three inits, yet after count_ref2zero a single uninit runs the teardown callback.
TEST_F(FamilyTest, CountRefToZeroMakesTheNextUninitTearDown) {
  fam.init();
  fam.init();
  fam.init();
  fam.count_ref2zero();
  bool tornDown = false;
  EXPECT_EQ(fam.uninit([](int) { return 0; }, [&] { tornDown = true; }), 0);
  EXPECT_TRUE(tornDown);
  EXPECT_FALSE(fam.initialised());
}

// A setup callback returning -1 makes init fail without leaving the module initialised, so the
// next init succeeds.
TEST_F(FamilyTest, FailingSetupLeavesTheModuleUninitialised) {
  EXPECT_EQ(fam.init([this] {
    fam.set_error(0, QV_ERR_THREAD0_CREATE);
    return -1;
  }),
            -1);
  EXPECT_FALSE(fam.initialised());
  EXPECT_EQ(fam.init(), 0);
}

// Code 1 makes error() return 0 while still filling the record; code 34 makes it return -1.
TEST_F(FamilyTest, ErrorCodeOneCountsAsNoErrorButIsCopied) {
  fam.set_error(5, QV_ERR_ACTION_NOT_FINISH);
  qv_error_record rec;
  EXPECT_EQ(fam.error(5, &rec), 0);
  EXPECT_EQ(rec.code, 1);
  EXPECT_STREQ(rec.text, "Action not finish");
  fam.set_error(5, QV_ERR_RECV);
  EXPECT_EQ(fam.error(5, &rec), -1);
  EXPECT_EQ(rec.code, 34);
}

// A slot never set reports code 0 with errno 0.
TEST_F(FamilyTest, ErrorPrintOfAFreshSlot) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(fam.error_print(7), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string("NULL (0): ") + std::strerror(0) + " (0)\n");
}

// QV_SLOTS and -1 are out of range: error() returns -1 and the record gets code 4.
TEST_F(FamilyTest, ErrorOnAHandleOutsideTheTable) {
  qv_error_record rec;
  EXPECT_EQ(fam.error(QV_SLOTS, &rec), -1);
  EXPECT_EQ(rec.code, 4);
  EXPECT_EQ(fam.error(-1, &rec), -1);
}

// Handles come out as 1 through QV_HANDLES in order; one more claim fails, and code 18 lands on
// slot 0 while the open handles keep their sessions, run flags and clear errors.
TEST_F(FamilyTest, EveryHandleThenOneMoreIsRefused) {
  ASSERT_EQ(fam.init(), 0);
  int handles[QV_HANDLES];
  for (int i = 0; i < QV_HANDLES; ++i) {
    handles[i] = open(1000 + i);
    ASSERT_EQ(handles[i], i + 1);
  }
  EXPECT_EQ(open(5), -1);
  qv_error_record rec;
  fam.error(0, &rec);
  EXPECT_EQ(rec.code, 18);
  for (int i = 0; i < QV_HANDLES; ++i) { // nothing of an open handle was touched
    EXPECT_EQ(fam.slot(handles[i]).session.value, 1000 + i);
    EXPECT_TRUE(fam.slot(handles[i]).run.active());
    EXPECT_EQ(fam.error(handles[i], &rec), 0);
  }
  // A freed slot is handed out again.
  EXPECT_EQ(fam.close(42), 0);
  EXPECT_EQ(open(7), 42);
}

// After 1 is closed, the next claim gets 3, not 1, because the search goes on past the last handle
// given out.
TEST_F(FamilyTest, CursorMovesOnBeforeReusingLowerSlots) {
  fam.init();
  EXPECT_EQ(open(1), 1);
  EXPECT_EQ(open(2), 2);
  EXPECT_EQ(fam.close(1), 0);
  EXPECT_EQ(open(3), 3);
}

TEST_F(FamilyTest, CloseStopsTheWorkerAtOnceAndFreesTheSlot) {
  fam.init();
  std::atomic<bool> ended{false};
  const int h = open(1, &ended);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fam.close(h), 0);
  // A worker that missed the stop would hold the close for the 3 s join.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(fam.claimed(h));
  // Slot 0 and QV_SLOTS are rejected with -1.
  EXPECT_EQ(fam.close(h), 0); // closing a free slot does nothing
  EXPECT_EQ(fam.close(0), -1);
  EXPECT_EQ(fam.close(QV_SLOTS), -1);
}

// The worker ignores its run flag, so close gives up after its join, records 39 and leaves the
// slot claimed.
TEST_F(FamilyTest, WorkerThatIgnoresItsStopMakesCloseFailWith39) {
  fam.init();
  std::atomic<bool> release{false};
  const int h = fam.claim();
  ASSERT_GT(h, 0);
  fam.start_worker(
      h,
      [&, h] {
        testsupport::waitUntil([&] { return release.load(); }, 30s);
        fam.worker_exit(h);
      },
      QV_ERR_THREAD0_CREATE);
  EXPECT_EQ(fam.close(h), -1);
  qv_error_record rec;
  fam.error(h, &rec);
  EXPECT_EQ(rec.code, 39);
  EXPECT_TRUE(fam.claimed(h));
  release = true;
  // The late worker frees its slot itself.
  EXPECT_TRUE(testsupport::waitUntil([&] { return !fam.claimed(h); }, 5s));
}

// The code the worker set is replaced: worker_gave_up returns true and the slot later reports 87.
TEST_F(FamilyTest, WorkerThatGivesUpFreesItsSlotAndReportsTheEnd) {
  fam.init();
  std::atomic<bool> reported{false};
  const int h = fam.claim();
  fam.start_worker(
      h,
      [&, h] {
        fam.set_error(h, QV_ERR_CLIENT_CONNECT);
        if (fam.worker_gave_up(h))
          reported = true;
        fam.worker_exit(h);
      },
      QV_ERR_THREAD0_CREATE);
  EXPECT_TRUE(testsupport::waitUntil([&] { return !fam.claimed(h); }));
  EXPECT_TRUE(reported);
  qv_error_record rec;
  EXPECT_EQ(fam.error(h, &rec), -1);
  EXPECT_EQ(rec.code, 87);
}

// Called on the worker's own thread, close returns 0 and only stops the run flag; the worker's
// next wait then reports stopped, and it exits by itself.
TEST_F(FamilyTest, CloseFromTheWorkerItselfOnlyStopsIt) {
  fam.init();
  std::atomic<int> closeResult{99};
  const int h = fam.claim();
  fam.start_worker(
      h,
      [&, h] {
        closeResult = fam.close(h); // as a callback on the worker would
        EXPECT_EQ(qv_select_rounds(fam.slot(h).run, nullptr, 0, 5), QV_WAIT_STOPPED);
        fam.worker_exit(h);
      },
      QV_ERR_THREAD0_CREATE);
  EXPECT_TRUE(testsupport::waitUntil([&] { return !fam.claimed(h); }));
  EXPECT_EQ(closeResult, 0);
}

// The final uninit closes all five workers within the 2 s bound and leaves every slot from 1 up to
// QV_SLOTS-1 free.
TEST_F(FamilyTest, LastUninitClosesEveryOpenHandle) {
  fam.init();
  std::atomic<bool> ended[5] = {};
  for (auto &e : ended)
    ASSERT_GT(open(0, &e), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fam.uninit([this](int h) { return fam.close(h); }), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (auto &e : ended)
    EXPECT_TRUE(e);
  for (int h = 1; h < QV_SLOTS; ++h)
    EXPECT_FALSE(fam.claimed(h));
}
