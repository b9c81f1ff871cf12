#pragma once
// The command-line form of the KB2 simulator, as the devsim program offers it.
#include "sim/kb2/kb2_device.h"

#include <string>
#include <vector>

namespace sim {

// Option help, one option per line.
const char *kb2_usage();
// Fills `cfg` from the options; false with a message in `error`.
bool kb2_parse_args(const std::vector<std::string> &args, Kb2Config &cfg, std::string &error);

} // namespace sim
