#pragma once
// The command-line form of the NVT device simulator, as the devsim program
// offers it.
#include "sim/nvt/nvt_device.h"

#include <string>
#include <vector>

namespace nvtsim {

// Option help, one option per line.
const char *nvt_usage();
// Fills `options` from the command line; false with a message in `error`.
bool nvt_parse_args(const std::vector<std::string> &args, NvtDevice::Options &options,
                    std::string &error);

} // namespace nvtsim
