#pragma once
// The state one device class shares among its instances: the instance count,
// the instance table (100 entries unless the class asks otherwise), the
// library family's init/uninit around the first and last instance, and the
// class dispatcher, a QObject on the owner's thread through which posted
// messages and timer ticks reach the instances (created with the first
// instance, destroyed with the last).
//
// Every device class keeps exactly one, as a function-local static:
//
//   TDeviceClass &TKbDowlCustom::Class() {
//     static TDeviceClass cls("TKbDowl", qvdowtty_init, qvdowtty_uninit);
//     return cls;
//   }
//
// Instances register through TDeviceObject's constructor; a class uses
// TDeviceClass directly only in its library callbacks (WithInstance).
//
// Safety of late deliveries: every registration gets a fresh generation
// number for its entry. Callback tokens, posted messages and timers carry
// (entry, generation); a stale pair (instance destroyed, or another instance
// now in the same entry, even at the same address) is never delivered.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class QEvent;
class QThread;

namespace qvxapi {

class TDeviceObject;
class TDeviceDispatcher;

class TDeviceClass {
public:
  using FamilyCall = int (*)();
  static constexpr int DefaultCapacity = 100;

  // `name` is the device class name ("TKbDowl"); it names the dispatcher
  // (name + "WndClass") and appears in the too-many-instances text.
  // `familyInit` / `familyUninit` (may be null) run before the first
  // instance registers and after the last one is gone. `capacity` 1..65535.
  explicit TDeviceClass(std::string name, FamilyCall familyInit = nullptr,
                        FamilyCall familyUninit = nullptr, int capacity = DefaultCapacity);
  ~TDeviceClass();
  TDeviceClass(const TDeviceClass &) = delete;
  TDeviceClass &operator=(const TDeviceClass &) = delete;

  const std::string &Name() const { return name_; }
  int Capacity() const { return capacity_; }
  int InstanceCount() const;    // any thread
  bool HasDispatcher() const;   // any thread
  QThread *OwnerThread() const; // the dispatcher's thread; nullptr without instances

  // Library-callback side (any thread). `token` is the CallbackToken() the
  // instance gave the library. When it still names a live instance that
  // accepts deliveries, runs f(T&) while holding that instance's callback
  // gate and returns true; otherwise false and f is not run. The gate keeps
  // the instance from being destroyed until f returns, so f must not wait
  // for anything its owner thread does (except through the class's own
  // wake-up, see TDeviceObject::StopDelivery).
  template <class T, class F> bool WithInstance(void *token, F &&f) {
    std::unique_lock<std::mutex> gate;
    TDeviceObject *obj = EnterGate(token, gate);
    if (obj == nullptr)
      return false;
    f(static_cast<T &>(*obj));
    return true;
  }

private:
  friend class TDeviceObject;
  friend class TDeviceDispatcher;
  struct Entry;

  // TDeviceObject's side. Register throws TSdkException when full.
  int Register(TDeviceObject *obj, uint32_t *generation);
  void Unregister(int entry);
  std::unique_lock<std::mutex> LockGate(int entry);
  uint32_t Retire(int entry); // stops deliveries; returns the dead generation
  bool PostEvent(int entry, uint32_t generation, std::unique_ptr<QEvent> event);
  TDeviceDispatcher *Dispatcher() const { return dispatcher_.get(); } // owner thread

  // Dispatcher's side (owner thread).
  TDeviceObject *Lookup(int entry, uint32_t generation) const;

  TDeviceObject *EnterGate(void *token, std::unique_lock<std::mutex> &gate);

  const std::string name_;
  const FamilyCall familyInit_;
  const FamilyCall familyUninit_;
  const int capacity_;
  std::recursive_mutex familyLock_; // registration, family init/uninit, dispatcher life
  mutable std::mutex lock_;         // count, table, dispatcher pointer
  int count_ = 0;
  std::unique_ptr<Entry[]> entries_;
  std::unique_ptr<TDeviceDispatcher> dispatcher_; // written on the owner thread under lock_
};

// Packs / unpacks the (entry, generation) pair given to the library as its
// opaque owner pointer.
void *EncodeDeviceToken(int entry, uint32_t generation);
bool DecodeDeviceToken(void *token, int *entry, uint32_t *generation);

} // namespace qvxapi
