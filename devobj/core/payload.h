#pragma once
// Base of the heap payloads that travel with a posted device message. The
// poster allocates one (on any thread); the dispatcher owns it from the post
// on and frees it after the instance has handled the message, or when the
// message is discarded (instance or dispatcher gone).
#include <memory>

namespace qvxapi {

struct TPayload {
  virtual ~TPayload() = default;
};

// The payload as the type the message kind promises, or nullptr.
template <class P> const P *PayloadAs(const TPayload *payload) {
  return dynamic_cast<const P *>(payload);
}

} // namespace qvxapi
