/*
 * Implements the per-instance side. The constructor takes an entry and a generation from the
 * class, and Post and cross-thread StartTimer send that pair through the class's PostEvent. Timers
 * live in timers_, keyed by the class-chosen number. Destruction runs StopDelivery, which retires
 * the generation under the gate and unbinds timers, before Unregister frees the entry.
 */
#include "devobj/core/device_object.h"

#include "devobj/core/device_dispatcher.h"

#include <QThread>

namespace qvxapi {

TDeviceObject::TDeviceObject(TDeviceClass &cls, void *owner)
    : TSdkObject(owner), cls_(cls), life_(std::make_shared<char>(0)) {
  entry_ = cls_.Register(this, &generation_);
}

TDeviceObject::~TDeviceObject() {
  StopDelivery();
  cls_.Unregister(entry_);
}

void *TDeviceObject::CallbackToken() const {
  return EncodeDeviceToken(entry_, generation_);
}

std::unique_lock<std::mutex> TDeviceObject::LockCallbacks() {
  return cls_.LockGate(entry_);
}

void TDeviceObject::StopDelivery() {
  if (!delivering_)
    return;
  {
    // The gate is held only around Retire; timers are unbound after it is released.
    auto gate = cls_.LockGate(entry_); // a callback still running finishes first
    cls_.Retire(entry_);
  }
  // With delivering_ false, ApplyTimer ignores any timer event that arrives later.
  delivering_ = false;
  std::lock_guard lock(timerLock_);
  if (TDeviceDispatcher *d = cls_.Dispatcher())
    for (auto &t : timers_)
      if (t.second.qtId != 0)
        d->Unbind(t.second.qtId);
  timers_.clear();
}

bool TDeviceObject::Post(int message, intptr_t value, std::unique_ptr<TPayload> payload) {
  return cls_.PostEvent(entry_, generation_,
                        std::make_unique<TDeviceMessageEvent>(entry_, generation_, message, value,
                                                              std::move(payload)));
}

bool TDeviceObject::OnOwnerThread() const {
  // Without a dispatcher, OwnerThread is nullptr, so this returns false.
  return QThread::currentThread() == cls_.OwnerThread();
}

void TDeviceObject::StartTimer(int timer, int ms) {
  if (OnOwnerThread()) {
    ApplyTimer(timer, ms, true, 0);
    return;
  }
  uint32_t epoch = 0;
  {
    std::lock_guard lock(timerLock_);
    // The epoch snapshot travels with the request. For example, a worker posts with epoch 4, the
    // owner stops the timer and the epoch becomes 5, so ApplyTimer later drops the request.
    epoch = timers_[timer].epoch;
  }
  cls_.PostEvent(entry_, generation_,
                 std::make_unique<TDeviceTimerEvent>(entry_, generation_, timer, ms, epoch));
}

void TDeviceObject::StopTimer(int timer) {
  StartTimer(timer, 0);
}

bool TDeviceObject::TimerActive(int timer) const {
  std::lock_guard lock(timerLock_);
  const auto it = timers_.find(timer);
  return it != timers_.end() && it->second.qtId != 0;
}

void TDeviceObject::ApplyTimer(int timer, int ms, bool fromOwner, uint32_t epoch) {
  if (!delivering_)
    return;
  TDeviceDispatcher *d = cls_.Dispatcher();
  std::lock_guard lock(timerLock_);
  TimerState &t = timers_[timer];
  if (fromOwner)
    ++t.epoch;
  else if (epoch != t.epoch)
    return; // overtaken by an action of the owner
  if (t.qtId != 0 && d != nullptr)
    d->Unbind(t.qtId);
  // If ms is 0 or less, the dispatcher is missing, or Bind fails, qtId ends up 0, which
  // TimerActive reports as stopped.
  t.qtId = (ms > 0 && d != nullptr) ? d->Bind(entry_, generation_, timer, ms) : 0;
}

void TDeviceObject::HandleMessage(int, intptr_t, TPayload *) {}

void TDeviceObject::TimerTick(int) {}

} // namespace qvxapi
