#pragma once
// Marks an object handed from one thread to another through a queue the race
// detector cannot see into: Qt's posted events and queued calls (Qt is not
// built with ThreadSanitizer, so the mutex its queue takes is invisible).
// The sender marks the object after its last write, the receiver before its
// first read; outside a ThreadSanitizer build both are nothing.
#include <utility>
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

// A callable queued to another thread (QMetaObject::invokeMethod with a
// functor): Qt copies it into its own call object before queueing, so each
// copy marks itself when made, and the call and the destruction take it over.
template <class F> class qv_handed_over {
public:
  explicit qv_handed_over(F f) : f_(std::move(f)) { qv_handover_send(this); }
  qv_handed_over(qv_handed_over &&other) : f_(std::move(other.f_)) { qv_handover_send(this); }
  qv_handed_over(const qv_handed_over &other) : f_(other.f_) { qv_handover_send(this); }
  qv_handed_over &operator=(const qv_handed_over &) = delete;
  ~qv_handed_over() { qv_handover_receive(this); }

  void operator()() const {
    qv_handover_receive(this);
    f_();
  }

private:
  mutable F f_;
};
