#pragma once
// Argument records of the download object's events (Sender = the TKbDowl).
#include "devobj/core/event_args.h"

#include <cstdint>
#include <string>

namespace qvxapi {

struct TKbDowlDeviceEventArgs : TEventArgs {
  TKbDowlDeviceEventArgs(TSdkObject *sender, std::string address, int32_t port)
      : TEventArgs(sender), Address(std::move(address)), Port(port) {}
  std::string Address;
  int32_t Port;
};

struct TKbDowlDisconnectEventArgs : TKbDowlDeviceEventArgs {
  TKbDowlDisconnectEventArgs(TSdkObject *sender, std::string address, int32_t port, uint8_t state,
                             int32_t connected)
      : TKbDowlDeviceEventArgs(sender, std::move(address), port), State(state),
        Connected(connected) {}
  uint8_t State;     // the state before the link ended
  int32_t Connected; // 1 when a connection had been established
};

struct TKbDowlReceiveEventArgs : TEventArgs {
  TKbDowlReceiveEventArgs(TSdkObject *sender, int32_t length)
      : TEventArgs(sender), Length(length) {}
  int32_t Length; // bytes added to the receive buffer
};

struct TKbDowlAutoDetectEventArgs : TEventArgs {
  TKbDowlAutoDetectEventArgs(TSdkObject *sender, int32_t nvt, int32_t tea, int32_t repBuf)
      : TEventArgs(sender), Nvt(nvt), Tea(tea), RepBuf(repBuf) {}
  int32_t Nvt;
  int32_t Tea;
  int32_t RepBuf;
};

} // namespace qvxapi
