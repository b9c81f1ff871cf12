/*
 * Hands posted messages, cross-thread timer requests and Qt timer ticks to device instances on the
 * dispatcher's thread. Every delivery resolves its (entry, generation) through the class's Lookup
 * at delivery time, so an instance retired or replaced since the post or since Bind is skipped.
 * bindings_ maps Qt timer ids to their instance pair and timer number: Bind adds to it, while
 * Unbind and stale ticks remove from it.
 */
#include "devobj/core/device_dispatcher.h"
#include "devlib/core/handover.h"

#include "devobj/core/device_class.h"
#include "devobj/core/device_object.h"

#include <QTimerEvent>

namespace qvxapi {

QEvent::Type TDeviceMessageEvent::Kind() {
  // A function-local static registers one event type per process for each kind, so messages and
  // timer requests never share a type.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QEvent::Type TDeviceTimerEvent::Kind() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

TDeviceDispatcher::TDeviceDispatcher(TDeviceClass &cls) : cls_(cls) {
  setObjectName(QString::fromStdString(cls.Name() + "WndClass"));
}

TDeviceDispatcher::~TDeviceDispatcher() {
  // Kills every timer still bound when the dispatcher goes away with the last instance.
  for (const auto &b : bindings_)
    killTimer(b.first);
}

int TDeviceDispatcher::Bind(int entry, uint32_t generation, int timer, int ms) {
  const int id = startTimer(ms, Qt::PreciseTimer);
  // A failed startTimer returns 0, which records nothing and matches the value ApplyTimer stores
  // for a stopped timer.
  if (id != 0)
    bindings_[id] = Binding{entry, generation, timer};
  return id;
}

void TDeviceDispatcher::Unbind(int qtId) {
  if (bindings_.erase(qtId) != 0)
    killTimer(qtId);
}

// The instance may destroy itself, and with the last instance this
// dispatcher, inside HandleMessage / TimerTick: nothing here touches `this`
// after those calls.
bool TDeviceDispatcher::event(QEvent *e) {
  qv_handover_receive(e);
  if (e->type() == TDeviceMessageEvent::Kind()) {
    auto *m = static_cast<TDeviceMessageEvent *>(e);
    if (TDeviceObject *obj = cls_.Lookup(m->Entry, m->Generation))
      obj->HandleMessage(m->Message, m->Value, m->Payload.get());
    // Returning true even for a stale pair consumes the event, so Qt frees it along with its
    // payload.
    return true;
  }
  if (e->type() == TDeviceTimerEvent::Kind()) {
    auto *t = static_cast<TDeviceTimerEvent *>(e);
    if (TDeviceObject *obj = cls_.Lookup(t->Entry, t->Generation))
      obj->ApplyTimer(t->Timer, t->Ms, false, t->Epoch);
    return true;
  }
  return QObject::event(e);
}

void TDeviceDispatcher::timerEvent(QTimerEvent *e) {
  const int id = e->timerId();
  const auto it = bindings_.find(id);
  if (it == bindings_.end()) {
    killTimer(id); // not one of ours (any more): stop it, nothing else
    return;
  }
  // The binding is copied because TimerTick may destroy the instance, or even this dispatcher,
  // which would leave the iterator dangling.
  const Binding b = it->second;
  TDeviceObject *obj = cls_.Lookup(b.entry, b.generation);
  if (obj == nullptr) {
    // A tick whose pair no longer resolves kills its timer, so it fires no more.
    Unbind(id);
    return;
  }
  obj->TimerTick(b.timer);
}

} // namespace qvxapi
