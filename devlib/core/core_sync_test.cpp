/*
 * Tests the sync and thread wrappers. qv_sem must act as a binary semaphore that refuses a second
 * post and any post after destroy, and qv_thread_mutex must be recursive. qv_thread_join can wait
 * with a time limit and keeps the handle when that limit runs out, and detach empties the handle.
 * A thread can recognise its own handle but cannot join itself.
 */
#include "devlib/core/sync.h"
#include "devlib/core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace std::chrono_literals;

TEST(Semaphore, IsBinary) {
  qv_sem sem;
  ASSERT_EQ(qv_sem_init(&sem), 0);
  EXPECT_EQ(qv_sem_timedwait(&sem, 10ms), -1); // starts at 0
  EXPECT_EQ(qv_sem_post(&sem), 0);
  // A post on a semaphore already at 1 fails instead of counting up.
  EXPECT_EQ(qv_sem_post(&sem), -1); // already 1
  EXPECT_EQ(qv_sem_wait(&sem), 0);
  EXPECT_EQ(qv_sem_timedwait(&sem, 10ms), -1);
  qv_sem_destroy(&sem);
  // Posting to a destroyed semaphore returns -1.
  EXPECT_EQ(qv_sem_post(&sem), -1);
}

TEST(Semaphore, WakesAWaiterOnAnotherThread) {
  qv_sem sem;
  qv_sem_init(&sem);
  std::atomic<int> result{99};
  qv_thread t = qv_thread_start([&] { result = qv_sem_wait(&sem); });
  // A qv_thread converts to true while it holds a thread; the join below empties it.
  ASSERT_TRUE(t);
  EXPECT_EQ(qv_sem_post(&sem), 0);
  EXPECT_EQ(qv_thread_join(t), 0);
  EXPECT_FALSE(t);
  EXPECT_EQ(result, 0);
  qv_sem_destroy(&sem);
}

TEST(Mutex, IsRecursive) {
  qv_thread_mutex m;
  EXPECT_EQ(qv_thread_mutex_init(&m), 0);
  EXPECT_EQ(qv_thread_mutex_lock(&m), 0);
  EXPECT_EQ(qv_thread_mutex_lock(&m), 0);
  EXPECT_EQ(qv_thread_mutex_unlock(&m), 0);
  EXPECT_EQ(qv_thread_mutex_unlock(&m), 0);
  qv_thread_mutex_destroy(&m);
}

TEST(Thread, JoinWaitsAtMostTheLimit) {
  std::atomic<bool> release{false};
  qv_thread t = qv_thread_start([&] {
    while (!release)
      std::this_thread::sleep_for(1ms);
  });
  const auto start = std::chrono::steady_clock::now();
  // With a 200 ms limit, join returns -1 no sooner than the limit and leaves t valid for a later
  // join.
  EXPECT_EQ(qv_thread_join(t, 200), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_TRUE(t); // kept
  release = true;
  EXPECT_EQ(qv_thread_join(t), 0);
  EXPECT_EQ(qv_thread_join(t), 0); // empty handle
}

TEST(Thread, DetachReleasesTheHandle) {
  std::atomic<bool> done{false};
  qv_thread t = qv_thread_start([&] { done = true; });
  EXPECT_EQ(qv_thread_detach(t), 0);
  EXPECT_FALSE(t);
  while (!done)
    std::this_thread::sleep_for(1ms);
}

TEST(Thread, KnowsTheCurrentThreadAndWillNotJoinItself) {
  qv_thread self;
  std::atomic<int> joinSelf{99};
  std::atomic<bool> ready{false};
  std::atomic<bool> isCurrent{false};
  qv_thread t = qv_thread_start([&] {
    while (!ready)
      std::this_thread::sleep_for(1ms);
    isCurrent = qv_thread_is_current(self);
    joinSelf = qv_thread_join(self, 10);
  });
  // self is assigned only after start returns, so the thread spins on ready before reading it.
  self = t;
  ready = true;
  EXPECT_EQ(qv_thread_join(t), 0);
  EXPECT_TRUE(isCurrent);
  EXPECT_EQ(joinSelf, -1);
  // On the test thread, the copied handle is not current.
  EXPECT_FALSE(qv_thread_is_current(self));
}
