#pragma once
// Small option-value parsers for the simulators' command lines.
#include <string>

namespace simcli {

// A whole decimal integer; false for anything else.
bool parseInteger(const std::string &text, int &out);
// "HOST:PORT" with a port 0..65535.
bool parseHostPort(const std::string &text, std::string &host, int &port);

} // namespace simcli
