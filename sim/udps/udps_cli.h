#pragma once
// The command-line form of the search simulator, as the devsim program offers
// it: a UDP port that answers searches and takes setups for a few devices,
// each with its own web server.
#include <memory>
#include <string>
#include <vector>

namespace sim {

const char *udps_usage();
// Starts the devices; nullptr with a message in `error`. The result keeps
// them running until it is destroyed.
std::shared_ptr<void> udps_start(const std::vector<std::string> &args, std::string &error);

} // namespace sim
