#pragma once
// Internal state of the quiet configuration family, shared by the exported
// operations (quiet_conf.cpp), the session thread (quiet_session.cpp) and the
// monitor thread.
//
// Locking: the slot mutex (qv_slot_base::mutex) guards the error record and
// every field of quiet_session. The callback lock of a slot is held while a
// callback runs and while close clears the run flag, so that no callback
// starts once close has cleared it.
#include "devlib/core/family.h"
#include "devlib/core/sync.h"
#include "devlib/core/thread.h"
#include "devlib/quiet/quiet_conf.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// Per module; reset by claim when the module is opened.
struct quiet_session {
  char host[QVQUIET_HOST_MAX] = {};
  int port = 0;
  char ip[QV_IP_TEXT] = {}; // resolved address, empty until a session resolved it
  bool pending = false;     // a request waits for its session thread
  bool finished = true;     // no request is running
  bool failed = false;      // the last request failed (module refuses more)
  int action = 0;           // qvquiet_action of the last request
  qvquiet_config record{};  // zeros until a read or write fills it
  char command[QVQUIET_COMMAND_TEXT] = {};
  qvquiet_conf_settings settings{};
  int fd = -1;                  // connection a command request left open
  qv_thread thread;             // the current (or last) session thread
  bool release_on_exit = false; // a close gave up joining: the session frees the slot
};

// Per slot; lives as long as the process (not reset by claim).
struct quiet_slot_sync {
  std::recursive_mutex callback_lock;
  qv_sem sem;                             // wakes qvquiet_conf_wait_finish
  std::atomic<bool> waiting{false};       // someone is in qvquiet_conf_wait_finish
  std::atomic<int64_t> wait_deadline{0};  // ms on the steady clock; 0: none
  std::atomic<int64_t> reply_deadline{0}; // ms on the steady clock; 0: none
  std::atomic<bool> reply_passed{false};  // the monitor saw the reply deadline pass
};

extern qv_family<quiet_session> g_quiet;
extern quiet_slot_sync g_quiet_sync[QV_SLOTS];

constexpr int QVQUIET_QUIET_WINDOW_MS = 1000; // a reply is complete after this without data
constexpr int QVQUIET_MONITOR_TICK_MS = 1000;

int64_t qvquiet_now_ms();

// Body of a session thread for module h.
void qvquiet_session_run(int h);
