#pragma once
// Base of every device class (TKbDowl, TIoNvt, TTcps, TUdps): registration in
// the class's instance table, the thread-safe posting of library callbacks to
// the owner's thread, per-instance timers, and the guard that keeps late
// callbacks, messages and timer ticks away from a destroyed instance.
//
// Threads: construct, use and destroy every instance of a class on one thread
// that runs a Qt event loop (the owner thread; the class dispatcher lives
// there). Other threads reach an instance only inside
// TDeviceClass::WithInstance (which keeps it alive meanwhile); there they may
// call Post and StartTimer/StopTimer.
//
// How a device class uses it (TKbDowl in devobj/kbdowl is the full example):
//
//   class TThing : public TDeviceObject {
//   public:
//     explicit TThing(void *owner) : TDeviceObject(Class(), owner) {}
//     ~TThing() override {
//       wake any worker waiting inside a callback;  // then:
//       StopDelivery();              // no callback, message or tick gets in any more
//       if (handle_ != -1) qvthing_close(handle_);   // join the worker
//     }
//     static TDeviceClass &Class();  // the function-local static, see device_class.h
//     TEventSlot<TThingReceiveEventArgs> OnReceive;
//
//   protected:
//     // owner thread: build the record, fire; do not touch `this` after a
//     // Fire unless LifeToken() says the object still exists.
//     void HandleMessage(int message, intptr_t value, TPayload *payload) override {
//       if (message == kMsgData) OnReceive.Fire(TThingReceiveEventArgs(this, value));
//     }
//     void TimerTick(int timer) override { Close(); }
//
//   private:
//     void DoData(int n) { StartTimer(0, 5000); Post(kMsgData, n); } // worker thread
//   };
//
//   // settings.owner = CallbackToken(); the library's callbacks then do
//   static void on_data(int h, void *owner, const uint8_t *p, int n) {
//     TThing::Class().WithInstance<TThing>(owner, [&](TThing &t) { t.DoData(n); });
//   }
#include "devobj/core/device_class.h"
#include "devobj/core/payload.h"
#include "devobj/core/sdk_object.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qvxapi {

class TDeviceObject : public TSdkObject {
public:
  // Registers in `cls` (starting its family and dispatcher for the first
  // instance). Throws TSdkException(Code 0, "Too many instaces of class
  // <name>.") when the class is full; nothing is changed then.
  TDeviceObject(TDeviceClass &cls, void *owner);
  // Stops deliveries (if the derived class has not), stops the timers, frees
  // the entry; the last instance takes the dispatcher and the family down.
  ~TDeviceObject() override;

  TDeviceClass &DeviceClass() const { return cls_; }
  int Entry() const { return entry_; } // 0..capacity-1, fixed for the life of the object

  // Expires when the object is destroyed; lets code that fired an event find
  // out whether the handler destroyed the object.
  std::weak_ptr<const void> LifeToken() const { return life_; }

protected:
  // The opaque owner pointer to give the library (see WithInstance).
  void *CallbackToken() const;

  // Holds this instance's callback gate: library callbacks for it wait until
  // the lock is released (for example while an operation stores the handle a
  // new worker will call back with). Owner thread only; never fire events or
  // wait for a worker while holding it.
  std::unique_lock<std::mutex> LockCallbacks();

  // The first thing a derived destructor does, once it has woken any worker
  // blocked inside one of its callbacks: waits for a running callback to
  // leave, then refuses all further callbacks, discards this instance's
  // queued messages and stops its timers. Owner thread; idempotent.
  void StopDelivery();

  // Posts `message` (class-defined number) with a plain value and an optional
  // payload to the owner thread, where HandleMessage receives it in posting
  // order. Any thread. false (payload freed) when deliveries have stopped.
  bool Post(int message, intptr_t value = 0, std::unique_ptr<TPayload> payload = nullptr);

  // Per-instance timers, numbered by the class (0, 1, ...). StartTimer starts
  // or restarts timer `timer` to tick every `ms` milliseconds (ms <= 0 stops
  // it); StopTimer stops it. Any thread: on the owner thread they act at once,
  // elsewhere they are posted and act in order with the messages. An action
  // on the owner thread cancels requests posted earlier from other threads
  // that have not acted yet, so a worker's late restart cannot revive a timer
  // the owner has stopped.
  void StartTimer(int timer, int ms);
  void StopTimer(int timer);
  bool TimerActive(int timer) const; // owner thread

  bool OnOwnerThread() const;

  // Owner thread. `payload` belongs to the dispatcher and is freed after the
  // call. The object may destroy itself (through its handlers) in here.
  virtual void HandleMessage(int message, intptr_t value, TPayload *payload);
  virtual void TimerTick(int timer);

private:
  friend class TDeviceDispatcher;
  struct TimerState {
    int qtId = 0;       // the dispatcher's timer, 0 when stopped
    uint32_t epoch = 0; // bumped by every owner-thread action
  };
  void ApplyTimer(int timer, int ms, bool fromOwner, uint32_t epoch);

  TDeviceClass &cls_;
  int entry_ = -1;
  uint32_t generation_ = 0;
  bool delivering_ = true; // owner thread
  std::shared_ptr<const void> life_;
  mutable std::mutex timerLock_;
  std::map<int, TimerState> timers_;
};

} // namespace qvxapi
