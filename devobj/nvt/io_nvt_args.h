#pragma once
// Event argument records of the NVT object.
#include "devobj/core/event_args.h"

#include <cstdint>
#include <string>

namespace qvxapi {

struct TIoNvtDeviceEventArgs : TEventArgs {
  TIoNvtDeviceEventArgs(TSdkObject *sender, std::string address, int32_t port)
      : TEventArgs(sender), Address(std::move(address)), Port(port) {}
  std::string Address; // the object's Address property
  int32_t Port;        // the object's Port property
};

struct TIoNvtReceiveEventArgs : TEventArgs {
  TIoNvtReceiveEventArgs(TSdkObject *sender, int32_t length) : TEventArgs(sender), Length(length) {}
  int32_t Length; // bytes added to the receive buffer
};

// The six values of the library's inputs cache entry (qvnvt_inputs).
struct TIoNvtInputEventArgs : TEventArgs {
  using TEventArgs::TEventArgs;
  int32_t Time = 0;    // seconds since the epoch of the notice
  int32_t Value = 0;   // the inputs as one value, active-high (two-byte inputs: 16 bits)
  int32_t Width = 0;   // 8 or 12 inputs
  int32_t Flags = 0;   // bit i: input i
  int32_t Changes = 0; // notices so far on this connection
  int32_t Changed = 0; // inputs that changed with this notice
};

} // namespace qvxapi
