#include "devlib/core/thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

struct qv_thread_state {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread thread;
  ~qv_thread_state() {
    // A handle dropped without join or detach must not terminate the process.
    if (thread.joinable())
      thread.detach();
  }
};

qv_thread qv_thread_start(std::function<void()> entry) {
  auto state = std::make_shared<qv_thread_state>();
  try {
    // The thread holds its state while it runs, so a detached thread can
    // still mark itself done.
    std::lock_guard lock(state->m);
    state->thread = std::thread([state, entry = std::move(entry)]() mutable {
      entry();
      entry = nullptr; // release what the entry captured before reporting the end
      {
        std::lock_guard l(state->m);
        state->done = true;
      }
      state->cv.notify_all();
    });
  } catch (const std::system_error &) {
    return {};
  }
  return state;
}

int qv_thread_join(qv_thread &thread, int timeout_ms) {
  if (!thread)
    return 0;
  std::unique_lock lock(thread->m);
  if (thread->thread.get_id() == std::this_thread::get_id())
    return -1;
  if (!thread->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return thread->done; }))
    return -1;
  if (thread->thread.joinable())
    thread->thread.join(); // it has finished its entry; this only reaps it
  lock.unlock();
  thread.reset();
  return 0;
}

int qv_thread_detach(qv_thread &thread) {
  if (thread) {
    std::lock_guard lock(thread->m);
    if (thread->thread.joinable())
      thread->thread.detach();
  }
  thread.reset();
  return 0;
}

bool qv_thread_is_current(const qv_thread &thread) {
  if (!thread)
    return false;
  std::lock_guard lock(thread->m);
  return thread->thread.get_id() == std::this_thread::get_id();
}
