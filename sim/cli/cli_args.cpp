/*
 * Parses option values for the simulators' command lines. parseInteger accepts only a whole
 * decimal int with nothing left over. parseHostPort splits at the last colon and checks the port
 * through parseInteger.
 */
#include "sim/cli/cli_args.h"

#include <charconv>

namespace simcli {

bool parseInteger(const std::string &text, int &out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool parseHostPort(const std::string &text, std::string &host, int &port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0)
    return false;
  host = text.substr(0, colon);
  return parseInteger(text.substr(colon + 1), port) && port >= 0 && port < 65536;
}

} // namespace simcli
