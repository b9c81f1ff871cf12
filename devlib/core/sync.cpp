/*
 * Wraps a recursive mutex, and builds a binary semaphore from a mutex, a condition variable, a
 * count and a valid flag. Init sets the count to 0 and marks the semaphore valid. Post raises the
 * count to 1 and wakes one waiter. Wait and timedwait block until the count is 1 or the semaphore
 * is destroyed, then set it back to 0. Destroy clears the valid flag and wakes every waiter.
 */
#include "devlib/core/sync.h"

int qv_thread_mutex_init(qv_thread_mutex *) {
  return 0;
}

int qv_thread_mutex_lock(qv_thread_mutex *mutex) {
  mutex->m.lock();
  return 0;
}

int qv_thread_mutex_unlock(qv_thread_mutex *mutex) {
  mutex->m.unlock();
  return 0;
}

void qv_thread_mutex_destroy(qv_thread_mutex *) {}

int qv_sem_init(qv_sem *sem) {
  if (sem == nullptr)
    return -1;
  std::lock_guard lock(sem->m);
  sem->count = 0;
  sem->valid = true;
  return 0;
}

int qv_sem_post(qv_sem *sem) {
  {
    std::lock_guard lock(sem->m);
    // A second post before any wait fails instead of counting to 2, which keeps the semaphore
    // binary.
    if (!sem->valid || sem->count == 1)
      return -1;
    sem->count = 1;
  }
  sem->cv.notify_one();
  return 0;
}

int qv_sem_wait(qv_sem *sem) {
  std::unique_lock lock(sem->m);
  sem->cv.wait(lock, [sem] { return !sem->valid || sem->count == 1; });
  if (!sem->valid)
    return -1;
  sem->count = 0;
  return 0;
}

int qv_sem_timedwait(qv_sem *sem, std::chrono::milliseconds timeout) {
  std::unique_lock lock(sem->m);
  if (!sem->cv.wait_for(lock, timeout, [sem] { return !sem->valid || sem->count == 1; }))
    return -1;
  if (!sem->valid)
    return -1;
  sem->count = 0;
  return 0;
}

void qv_sem_destroy(qv_sem *sem) {
  {
    std::lock_guard lock(sem->m);
    sem->valid = false;
    sem->count = 0;
  }
  sem->cv.notify_all(); // a waiter left behind returns -1 instead of hanging
}
