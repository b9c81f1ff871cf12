#pragma once
// Argument records of the configuration reader's events (Sender = the TTcps).
#include "devobj/core/event_args.h"

#include <cstdint>
#include <string>

namespace qvxapi {

struct TTcpsDeviceEventArgs : TEventArgs {
  TTcpsDeviceEventArgs(TSdkObject *sender, std::string host, int32_t port)
      : TEventArgs(sender), Host(std::move(host)), Port(port) {}
  std::string Host;
  int32_t Port;
};

struct TTcpsCloseEventArgs : TTcpsDeviceEventArgs {
  TTcpsCloseEventArgs(TSdkObject *sender, std::string host, int32_t port, uint8_t state)
      : TTcpsDeviceEventArgs(sender, std::move(host), port), State(state) {}
  uint8_t State;         // the state before the close
  int32_t Connected = 0; // always 0 for this class
};

} // namespace qvxapi
