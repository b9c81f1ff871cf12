#pragma once
// Threads of the device access library: start, join with a 3000 ms limit,
// detach.
//
// How a family uses it: qv_family::start_worker (family.h) starts a slot's
// worker with qv_thread_start and keeps the handle in the slot; close joins it
// through qv_family::close. A family's module thread (NVT, quiet configuration)
// is a plain qv_thread kept by the family and joined by its last uninit.
#include <functional>
#include <memory>

struct qv_thread_state;
// Empty pointer = no thread. Copies refer to the same thread.
using qv_thread = std::shared_ptr<qv_thread_state>;

constexpr int QV_THREAD_JOIN_MS = 3000;

// Starts a thread with the default stack that runs `entry`. Returns the
// handle, or an empty handle when the thread cannot be started.
qv_thread qv_thread_start(std::function<void()> entry);

// Waits at most `timeout_ms` for the thread to end. On time releases the
// handle (empties `thread`) and returns 0; else returns -1 and keeps it. An
// empty handle gives 0. Joining the calling thread itself gives -1.
int qv_thread_join(qv_thread &thread, int timeout_ms = QV_THREAD_JOIN_MS);

// Releases the handle without waiting; the thread runs on. 0.
int qv_thread_detach(qv_thread &thread);

// True when `thread` is the calling thread.
bool qv_thread_is_current(const qv_thread &thread);
