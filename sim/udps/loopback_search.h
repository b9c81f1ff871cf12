#pragma once
// Tests only (header only): discovery settings that send every search and
// setup datagram to a simulator on 127.0.0.1 instead of the broadcast
// address, from any free local port. Users link devlib_udps.
#include "devlib/udps/udps_config.h"

namespace sim {

inline qvudps_config LoopbackSearchConfig(int simulatorPort) {
  qvudps_config cfg = qvudps_default_config();
  cfg.destination = "127.0.0.1";
  cfg.destination_port = uint16_t(simulatorPort);
  cfg.local_port_first = 0;
  cfg.local_port_last = 0;
  return cfg;
}

} // namespace sim
