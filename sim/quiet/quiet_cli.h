#pragma once
// The command-line form of the quiet configuration port simulator, as the
// devsim program offers it.
#include "sim/quiet/quiet_device.h"

#include <string>
#include <utility>
#include <vector>

namespace quietsim {

struct QuietCliConfig {
  QuietConfigDevice::Options options;
  std::vector<std::pair<std::string, std::string>> values; // --set KEY=VALUE, in order
  std::string mac;                                         // empty: the default
  std::string rawDump;                                     // empty: built from the items
};

// Option help, one option per line.
const char *quiet_usage();
// Fills `cfg` from the options; false with a message in `error`.
bool quiet_parse_args(const std::vector<std::string> &args, QuietCliConfig &cfg,
                      std::string &error);

// Applies the values, MAC and dump of `cfg` to a started device.
void quiet_apply(const QuietCliConfig &cfg, QuietConfigDevice &device);

} // namespace quietsim
