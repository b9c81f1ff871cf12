#pragma once
// Delegates and event slots.
//
// An event of a device object is a TEventSlot<Args> member; the owner assigns
// a handler with the object's setter and the slot owns it from then on:
//
//   kb->SetOnReceive(MakeHandler(this, &TConnection::KbReceive));
//   kb->SetOnError(MakeHandler<TSdkErrorEventArgs>([](const TSdkErrorEventArgs &e) { ... }));
//
// Assigning another handler destroys the previous one; an empty slot fires
// nothing. A handler may reassign its own slot or destroy the firing object
// while it runs: the slot keeps the running handler alive until it returns.
#include "devobj/core/event_args.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace qvxapi {

// Abstract delegate. Invoke with a record of the type the concrete handler
// was made for (the typed slots below make sure of that).
class TEventCustom {
public:
  virtual ~TEventCustom() = default;
  virtual void Invoke(const TEventArgs &args) = 0;
};

// A delegate for records of type Args.
template <class Args> class TEventHandlerOf : public TEventCustom {
public:
  void Invoke(const TEventArgs &args) final { InvokeWith(static_cast<const Args &>(args)); }
  virtual void InvokeWith(const Args &args) = 0;
};

// An owner object and one of its member operations taking the record.
template <class Owner, class Args> class EventHandler : public TEventHandlerOf<Args> {
public:
  using Method = void (Owner::*)(const Args &);
  EventHandler(Owner *owner, Method method) : owner_(owner), method_(method) {}
  void InvokeWith(const Args &args) override { (owner_->*method_)(args); }

private:
  Owner *owner_;
  Method method_;
};

// Any callable taking the record (handy for forms and tests).
template <class Args> class TFunctionHandler : public TEventHandlerOf<Args> {
public:
  explicit TFunctionHandler(std::function<void(const Args &)> fn) : fn_(std::move(fn)) {}
  void InvokeWith(const Args &args) override {
    if (fn_)
      fn_(args);
  }

private:
  std::function<void(const Args &)> fn_;
};

template <class Owner, class Args>
std::unique_ptr<TEventHandlerOf<Args>> MakeHandler(Owner *owner,
                                                   void (Owner::*method)(const Args &)) {
  return std::make_unique<EventHandler<Owner, Args>>(owner, method);
}

template <class Args, class Fn> std::unique_ptr<TEventHandlerOf<Args>> MakeHandler(Fn &&fn) {
  return std::make_unique<TFunctionHandler<Args>>(std::forward<Fn>(fn));
}

// One event of a device object: owns at most one handler.
template <class Args> class TEventSlot {
public:
  using Handler = TEventHandlerOf<Args>;

  // Takes ownership; destroys the handler held before (after it returns, if
  // it is the one running). nullptr empties the slot.
  void Assign(std::unique_ptr<Handler> handler) { handler_ = std::move(handler); }
  bool Assigned() const { return handler_ != nullptr; }

  // Calls the handler, if any. The slot and the object that owns it may be
  // gone when this returns; callers must not touch them afterwards unless
  // they checked (TDeviceObject::LifeToken).
  void Fire(const Args &args) const {
    std::shared_ptr<Handler> keep = handler_;
    if (keep)
      keep->InvokeWith(args);
  }

private:
  std::shared_ptr<Handler> handler_;
};

} // namespace qvxapi
