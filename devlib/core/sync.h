#pragma once
// Mutex and binary semaphore of the device access library.
//
// How a family uses it: every slot of a family table (family.h) already owns a
// qv_thread_mutex that guards its error record and the flags the caller's
// thread changes while the worker runs; take it with qv_slot_lock. A family
// that needs a hand-off or a wake-up between a caller and its worker (for
// example a "wait until finished" operation) keeps a qv_sem.
#include <chrono>
#include <condition_variable>
#include <mutex>

// Recursive lock owned by one thread at a time.
struct qv_thread_mutex {
  std::recursive_mutex m;
};

int qv_thread_mutex_init(qv_thread_mutex *mutex);   // 0
int qv_thread_mutex_lock(qv_thread_mutex *mutex);   // 0, blocks
int qv_thread_mutex_unlock(qv_thread_mutex *mutex); // 0
void qv_thread_mutex_destroy(qv_thread_mutex *mutex);

// Binary semaphore: initial count 0, maximum count 1.
struct qv_sem {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  bool valid = false;
};

int qv_sem_init(qv_sem *sem);     // 0, or -1 when the semaphore cannot be created
int qv_sem_post(qv_sem *sem);     // 0, or -1 when the count is already 1 (or not created)
int qv_sem_wait(qv_sem *sem);     // waits without limit; 0, or -1 when not created
void qv_sem_destroy(qv_sem *sem); // releases it; later posts and waits fail
// Waits at most `timeout`; 0 when taken, -1 on time-out or when not created.
int qv_sem_timedwait(qv_sem *sem, std::chrono::milliseconds timeout);
