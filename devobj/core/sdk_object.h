#pragma once
// Root of every device object: remembers who owns it.
namespace qvxapi {

class TSdkObject {
public:
  // `owner` is the object that owns this device object (a channel, a form);
  // it is only remembered, never dereferenced here.
  explicit TSdkObject(void *owner) : Owner(owner) {}
  virtual ~TSdkObject() = default;
  TSdkObject(const TSdkObject &) = delete;
  TSdkObject &operator=(const TSdkObject &) = delete;

  void *const Owner;
};

} // namespace qvxapi
