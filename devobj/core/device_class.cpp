/*
 * Keeps a fixed table of instance entries for one device class, each holding an occupant, a
 * generation number and a callback gate, and packs (entry, generation) into the opaque token given
 * to the library. Register and Unregister, serialised by familyLock_, fill and free entries and
 * bring the family and dispatcher up with the first instance and down with the last. PostEvent,
 * Lookup and EnterGate accept a pair only while its generation still matches the entry, so a
 * retired or reused entry turns away old tokens, messages and ticks.
 */
#include "devobj/core/device_class.h"
#include "devlib/core/handover.h"

#include "devobj/core/device_dispatcher.h"
#include "devobj/core/device_object.h"
#include "devobj/core/sdk_exception.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

namespace qvxapi {

struct TDeviceClass::Entry {
  TDeviceObject *object = nullptr; // occupant, nullptr when free
  uint32_t generation = 0;         // changes at every registration and retirement
  std::mutex gate;                 // held while a library callback runs for the occupant
};

namespace {

// The low 16 bits hold the entry index and the generation sits above them. For example, entry 3
// with generation 2 encodes as 0x20003.
constexpr int kEntryBits = 16;
constexpr uintptr_t kEntryMask = (uintptr_t{1} << kEntryBits) - 1;
static_assert(sizeof(uintptr_t) >= 8, "token packs a 32-bit generation above the entry");

// DecodeDeviceToken refuses generation 0, so skipping it on wrap-around keeps a live instance from
// getting a token that decodes as invalid.
uint32_t nextGeneration(uint32_t g) {
  return g == UINT32_MAX ? 1 : g + 1; // 0 never names a live instance
}

} // namespace

void *EncodeDeviceToken(int entry, uint32_t generation) {
  return reinterpret_cast<void *>((uintptr_t{generation} << kEntryBits) |
                                  static_cast<uintptr_t>(entry));
}

bool DecodeDeviceToken(void *token, int *entry, uint32_t *generation) {
  const auto v = reinterpret_cast<uintptr_t>(token);
  *entry = static_cast<int>(v & kEntryMask);
  *generation = static_cast<uint32_t>(v >> kEntryBits);
  // The entry is not bounds-checked here; callers compare it with their capacity. A null token
  // decodes to generation 0 and is refused.
  return *generation != 0;
}

TDeviceClass::TDeviceClass(std::string name, FamilyCall familyInit, FamilyCall familyUninit,
                           int capacity)
    : name_(std::move(name)), familyInit_(familyInit), familyUninit_(familyUninit),
      capacity_(std::clamp(capacity, 1, static_cast<int>(kEntryMask))),
      entries_(std::make_unique<Entry[]>(capacity_)) {}

TDeviceClass::~TDeviceClass() = default;

int TDeviceClass::InstanceCount() const {
  std::lock_guard lock(lock_);
  return count_;
}

bool TDeviceClass::HasDispatcher() const {
  std::lock_guard lock(lock_);
  return dispatcher_ != nullptr;
}

QThread *TDeviceClass::OwnerThread() const {
  std::lock_guard lock(lock_);
  return dispatcher_ ? dispatcher_->thread() : nullptr;
}

int TDeviceClass::Register(TDeviceObject *obj, uint32_t *generation) {
  std::lock_guard family(familyLock_);
  {
    std::lock_guard lock(lock_);
    if (count_ >= capacity_)
      throw TSdkException(static_cast<TSdkObject *>(obj), 0,
                          "Too many instaces of class " + name_ + ".");
  }
  // count_ is read outside lock_ here, which works because its only writers, Register and
  // Unregister, both hold familyLock_.
  if (count_ == 0) {
    // The library's own result is its business: a failed start shows up as
    // refused opens with the reason in its module-level record.
    if (familyInit_ != nullptr)
      familyInit_();
    // The dispatcher is built outside lock_ and published under it, so OwnerThread and PostEvent
    // never see it half-constructed.
    auto dispatcher = std::make_unique<TDeviceDispatcher>(*this);
    std::lock_guard lock(lock_);
    dispatcher_ = std::move(dispatcher);
  }
  std::lock_guard lock(lock_);
  for (int i = 0; i < capacity_; ++i) {
    Entry &e = entries_[i];
    if (e.object != nullptr)
      continue;
    e.object = obj;
    // Each registration bumps the generation, so a new occupant's token differs from its
    // predecessor's even when both share an address.
    e.generation = nextGeneration(e.generation);
    *generation = e.generation;
    ++count_;
    return i;
  }
  return -1; // not reached: count_ < capacity_ guarantees a free entry
}

void TDeviceClass::Unregister(int entry) {
  std::lock_guard family(familyLock_);
  // The dispatcher is detached under lock_, so PostEvent finds none from then on. It is destroyed
  // only after lock_ is released.
  std::unique_ptr<TDeviceDispatcher> dead;
  bool last = false;
  {
    std::lock_guard lock(lock_);
    Entry &e = entries_[entry];
    e.object = nullptr;
    // Bumping here as well makes the departed instance's pairs fail at once, before the entry is
    // reused.
    e.generation = nextGeneration(e.generation);
    last = --count_ == 0;
    if (last)
      dead = std::move(dispatcher_);
  }
  dead.reset(); // its queued messages and timers go with it
  // Uninit runs after the dispatcher is gone, and familyLock_ keeps a concurrent Register from
  // running familyInit_ in between.
  if (last && familyUninit_ != nullptr)
    familyUninit_();
}

std::unique_lock<std::mutex> TDeviceClass::LockGate(int entry) {
  return std::unique_lock<std::mutex>(entries_[entry].gate);
}

// Only the generation changes; the occupant and count_ stay until Unregister. From now on Lookup
// and PostEvent refuse the old pair.
uint32_t TDeviceClass::Retire(int entry) {
  std::lock_guard lock(lock_);
  Entry &e = entries_[entry];
  const uint32_t old = e.generation;
  e.generation = nextGeneration(e.generation);
  return old;
}

bool TDeviceClass::PostEvent(int entry, uint32_t generation, std::unique_ptr<QEvent> event) {
  std::lock_guard lock(lock_);
  // On refusal the event is freed together with its payload when the unique_ptr goes out of scope.
  if (entry < 0 || entry >= capacity_ || entries_[entry].object == nullptr ||
      entries_[entry].generation != generation || !dispatcher_)
    return false;
  // Under the lock, so the dispatcher cannot be deleted during the post.
  qv_handover_send(event.get());
  // From here on, Qt's queue owns the event.
  QCoreApplication::postEvent(dispatcher_.get(), event.release());
  return true;
}

TDeviceObject *TDeviceClass::Lookup(int entry, uint32_t generation) const {
  std::lock_guard lock(lock_);
  if (entry < 0 || entry >= capacity_)
    return nullptr;
  const Entry &e = entries_[entry];
  return e.generation == generation ? e.object : nullptr;
}

// Takes the entry's gate before checking the pair. StopDelivery needs that same gate before it
// calls Retire, so once Lookup succeeds the instance cannot be retired until the caller drops
// `gate`. A stale pair releases the gate at once.
TDeviceObject *TDeviceClass::EnterGate(void *token, std::unique_lock<std::mutex> &gate) {
  int entry = 0;
  uint32_t generation = 0;
  // The masked entry is never negative, so only the upper bound needs a check.
  if (!DecodeDeviceToken(token, &entry, &generation) || entry >= capacity_)
    return nullptr;
  gate = std::unique_lock<std::mutex>(entries_[entry].gate);
  TDeviceObject *obj = Lookup(entry, generation);
  if (obj == nullptr)
    gate.unlock();
  return obj;
}

} // namespace qvxapi
