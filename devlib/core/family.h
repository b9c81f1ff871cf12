#pragma once
// The machinery every protocol family shares: the reference count
// (init/uninit/count_ref2zero), the table of 100 handle slots (slot 0 for
// module-level errors, handles 1..100), one error record, mutex and run flag
// per slot, claiming a slot, the worker thread of a slot, and close.
//
// How a family uses it: it keeps one `static qv_family<MySession> g_family;`
// where MySession is its per-connection data, and writes its exported frame
// as one-liners:
//
//   int qvfoo_init() { return g_family.init(); }
//   int qvfoo_uninit() { return g_family.uninit(qvfoo_close); }
//   int qvfoo_count_ref2zero() { return g_family.count_ref2zero(); }
//   int qvfoo_error(int h, qv_error_record *r) { return g_family.error(h, r); }
//   int qvfoo_error_print(int h) { return g_family.error_print(h); }
//   int qvfoo_close(int h) { return g_family.close(h); }
//
// open: `int h = g_family.claim();` (-1 with code 18 in slot 0 when all 99
// slots are in use; nothing else is touched), fill `g_family.slot(h).session`,
// then `g_family.start_worker(h, [h] { worker(h); }, QV_ERR_THREAD0_CREATE)`.
// The slot is claimed atomically under the table lock before it is written,
// so no hand-off between the opener and the new worker is needed.
//
// The worker waits only through qv_select_rounds(slot.run, ...). When a wait
// returns QV_WAIT_STOPPED (close or uninit) it releases what it owns (its
// sockets, buffers) and returns. When it gives up on its own it calls
// `g_family.worker_gave_up(h)` (clears the run flag; true unless a close is
// already under way, i.e. whether to report the end through the family's stop
// callback), releases what it owns, and returns. Either way the last thing
// it does is `g_family.worker_exit(h)`, which frees the slot unless a close
// is joining it (close frees it then). The slot's session must not be touched
// after worker_exit. `close` clears the run flag (waking the worker's wait at
// once), joins the worker for at most 3000 ms (code 39 and -1 when it does not
// end; the slot then stays claimed and a later close joins again) and frees
// the slot. Called from the slot's own worker (for example from a callback),
// close only clears the run flag; the worker then ends as after a stop.
#include "devlib/core/error.h"
#include "devlib/core/socket.h"
#include "devlib/core/sync.h"
#include "devlib/core/thread.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>

// Slot 0: module-level errors; handles 1..100, one for each of the 100 device
// objects a class allows, so every channel can hold a link at the same time.
constexpr int QV_SLOTS = 101;
constexpr int QV_HANDLES = QV_SLOTS - 1;

// What every slot has, whatever the family.
struct qv_slot_base {
  qv_thread_mutex mutex; // guards `error` and the flags the caller changes while the worker runs
  qv_error_record error; // last error of this handle (slot 0: of the module)
  qv_run_flag run;       // the worker's "active" flag
  bool in_use = false;   // claimed by open until freed (table lock)
  bool closing = false;  // a close is joining the worker (table lock)
  bool close_gave_up = false; // that close timed out; the worker frees the slot itself
  qv_thread thread;           // the worker (table lock)
};

template <class Session> class qv_family {
public:
  struct Slot : qv_slot_base {
    Session session{};
  };

  qv_family() {
    for (auto &s : slots_)
      qv_error_fill(&s.error, 0, 0);
  }
  qv_family(const qv_family &) = delete;
  qv_family &operator=(const qv_family &) = delete;

  // ---- reference count --------------------------------------------------
  // First init: clears the stop flag and runs `setup` (family hand-off
  // objects, module thread); a failing setup (-1, code already set in slot 0)
  // leaves the module uninitialised. Any further init: code 80, -1, counted.
  int init(const std::function<int()> &setup = nullptr) {
    std::lock_guard lock(ref_lock_);
    if (++counter_ == 0) {
      stop_ = false;
      if (setup && setup() != 0) {
        counter_ = -1;
        return -1;
      }
      return 0;
    }
    set_error(0, QV_ERR_MODULE_IN_USE);
    return -1;
  }

  // At -1: 0, nothing. Above 0: one reference released, code 80, -1. At 0:
  // stop flag, every claimed slot closed with `close_handle` (the family's
  // close), then `teardown` (module thread etc.), counter -1, 0.
  int uninit(const std::function<int(int)> &close_handle,
             const std::function<void()> &teardown = nullptr) {
    std::lock_guard lock(ref_lock_);
    if (counter_ < 0)
      return 0;
    if (counter_ > 0) {
      --counter_;
      set_error(0, QV_ERR_MODULE_IN_USE);
      return -1;
    }
    stop_ = true;
    for (int h = 1; h < QV_SLOTS; ++h) // stop all first, so the workers end together
      if (claimed(h))
        slots_[h].run.stop();
    for (int h = 1; h < QV_SLOTS; ++h)
      if (claimed(h))
        close_handle(h);
    if (teardown)
      teardown();
    counter_ = -1;
    return 0;
  }

  int count_ref2zero() {
    std::lock_guard lock(ref_lock_);
    if (counter_ > 0)
      counter_ = 0;
    return 0;
  }

  bool initialised() const { return counter_.load() >= 0; }
  // Set by the last uninit; a family's module thread ends when it sees it.
  bool stopping() const { return stop_.load(); }

  // ---- error records ----------------------------------------------------
  static bool valid_handle(int h) { return h >= 1 && h < QV_SLOTS; }

  // Sets `code` on slot h (slot 0 when h is not a slot number), with the
  // caller's current errno.
  void set_error(int h, int code) {
    const int sys = errno;
    Slot &s = slots_[(h >= 0 && h < QV_SLOTS) ? h : 0];
    std::lock_guard lock(s.mutex.m);
    qv_error_fill(&s.error, code, sys);
  }
  void set_error_record(int h, const qv_error_record &rec) {
    Slot &s = slots_[(h >= 0 && h < QV_SLOTS) ? h : 0];
    std::lock_guard lock(s.mutex.m);
    s.error = rec;
  }

  // Copies the record of h (0 = module) into *out; 0 when its code is 0 or 1,
  // else -1. A handle outside 0..99: code 4 in slot 0, -1.
  int error(int h, qv_error_record *out) {
    if (h < 0 || h >= QV_SLOTS) {
      set_error(0, QV_ERR_INDEX_NOT_VALID);
      h = 0;
    }
    qv_error_record rec = error_copy(h);
    if (out != nullptr)
      *out = rec;
    return rec.code == 0 || rec.code == 1 ? 0 : -1;
  }
  qv_error_record error_copy(int h) {
    Slot &s = slots_[(h >= 0 && h < QV_SLOTS) ? h : 0];
    std::lock_guard lock(s.mutex.m);
    return s.error;
  }
  int error_print(int h) {
    qv_error_record rec;
    const int r = error(h, &rec);
    qv_error_print_record(rec);
    return r;
  }

  // ---- slots ------------------------------------------------------------
  Slot &slot(int h) { return slots_[h]; }

  // Claims a free slot: the one at the cursor (initially 1) when free, else
  // the lowest free one; the cursor then moves past it. The slot is marked in
  // use, its run flag set, its error record cleared and its session reset
  // before the table lock is released. -1 with code 18 in slot 0 when all 99
  // are in use.
  int claim() {
    int h = -1;
    {
      std::lock_guard lock(table_lock_);
      if (valid_handle(cursor_) && !slots_[cursor_].in_use)
        h = cursor_;
      for (int i = 1; h < 0 && i < QV_SLOTS; ++i)
        if (!slots_[i].in_use)
          h = i;
      if (h > 0) {
        Slot &s = slots_[h];
        s.in_use = true;
        s.closing = false;
        s.close_gave_up = false;
        s.run.arm();
        cursor_ = h + 1 < QV_SLOTS ? h + 1 : 1;
      }
    }
    if (h < 0) {
      set_error(0, QV_ERR_NO_FREE_SLOT);
      return -1;
    }
    Slot &s = slots_[h];
    std::lock_guard lock(s.mutex.m);
    qv_error_fill(&s.error, 0, 0);
    s.session = Session{};
    return h;
  }

  bool claimed(int h) {
    std::lock_guard lock(table_lock_);
    return valid_handle(h) && slots_[h].in_use;
  }

  // Starts the worker of a claimed slot. On failure the slot is freed, `code`
  // set in slot 0 and -1 returned.
  int start_worker(int h, std::function<void()> body, int code) {
    std::lock_guard lock(table_lock_);
    Slot &s = slots_[h];
    s.thread = qv_thread_start(std::move(body));
    if (!s.thread) {
      free_locked(s);
      set_error(0, code);
      return -1;
    }
    return 0;
  }

  // Frees a claimed slot that has no worker (an open that failed after claim).
  void release(int h) {
    std::lock_guard lock(table_lock_);
    free_locked(slots_[h]);
  }

  // The worker gives up on its own: run flag cleared. true when no close is
  // joining it, i.e. the end is to be reported by the family's callback.
  bool worker_gave_up(int h) {
    std::lock_guard lock(table_lock_);
    Slot &s = slots_[h];
    s.run.stop();
    return !s.closing;
  }

  // Last call of a worker. Frees the slot unless a close is joining it.
  void worker_exit(int h) {
    std::lock_guard lock(table_lock_);
    Slot &s = slots_[h];
    if (s.closing && !s.close_gave_up)
      return;
    qv_thread_detach(s.thread);
    free_locked(s);
  }

  // Stops and joins the worker (3000 ms), then frees the slot. 0; -1 with
  // code 39 on the handle when the worker does not end in time; -1 with code
  // 4 in slot 0 for a handle outside 1..100. A slot not in use gives 0.
  int close(int h) {
    if (!valid_handle(h)) {
      set_error(0, QV_ERR_INDEX_NOT_VALID);
      return -1;
    }
    qv_thread th;
    {
      std::lock_guard lock(table_lock_);
      Slot &s = slots_[h];
      if (!s.in_use)
        return 0;
      if (qv_thread_is_current(s.thread)) {
        s.run.stop();
        return 0;
      }
      s.closing = true;
      s.close_gave_up = false;
      s.run.stop();
      th = s.thread;
    }
    qv_thread waiter = th; // join empties the handle it is given
    const bool ended = qv_thread_join(waiter) == 0;
    std::lock_guard lock(table_lock_);
    Slot &s = slots_[h];
    if (!s.in_use || !s.closing || s.thread != th)
      return 0; // freed meanwhile (its worker ended after a timed-out close)
    // The worker may have ended just after the time-out: look once more.
    waiter = th;
    if (!ended && qv_thread_join(waiter, 0) != 0) {
      s.close_gave_up = true;
      set_error(h, QV_ERR_THREAD_NOT_EXIT);
      return -1;
    }
    s.thread.reset();
    free_locked(s);
    return 0;
  }

private:
  void free_locked(Slot &s) {
    s.run.stop();
    s.in_use = false;
    s.closing = false;
    s.close_gave_up = false;
  }

  std::recursive_mutex ref_lock_;
  std::mutex table_lock_;
  std::atomic<int> counter_{-1};
  std::atomic<bool> stop_{false};
  int cursor_ = 1;
  std::array<Slot, QV_SLOTS> slots_;
};
