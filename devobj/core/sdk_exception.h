#pragma once
// The one exception of the device object layer: thrown by a device object's
// constructor when its class already has as many instances as it allows.
// Library failures are never thrown; they arrive as error events or negative
// results.
#include <cstdint>
#include <exception>
#include <string>

namespace qvxapi {

class TSdkObject;

class TSdkException : public std::exception {
public:
  TSdkException(TSdkObject *sender, int32_t code, std::string message)
      : Sender(sender), Code(code), Message(std::move(message)) {}
  const char *what() const noexcept override { return Message.c_str(); }

  // The object whose construction failed; it no longer exists when the
  // exception is caught, so this is for identification only.
  TSdkObject *Sender;
  int32_t Code; // 0 when no library code applies
  std::string Message;
};

} // namespace qvxapi
