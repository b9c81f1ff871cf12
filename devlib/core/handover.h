#pragma once
// Marks an object handed from one thread to another through a queue the race
// detector cannot see into: Qt's posted events and queued calls (Qt is not
// built with ThreadSanitizer, so the mutex its queue takes is invisible).
// The sender marks the object after its last write, the receiver before its
// first read; outside a ThreadSanitizer build both are nothing.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

inline void qv_handover_send(const void *object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void *>(object));
#else
  (void)object;
#endif
}

inline void qv_handover_receive(const void *object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void *>(object));
#else
  (void)object;
#endif
}
