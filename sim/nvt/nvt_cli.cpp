/*
 * Parses devsim-style options into NvtDevice::Options and supplies the matching help text. Options
 * are read left to right, and a later repeat overwrites an earlier one. Any unknown option, or a
 * value-taking option given last without its value, stops parsing with a message.
 */
#include "sim/nvt/nvt_cli.h"

#include "devlib/core/tea.h"

#include <cstdlib>

namespace nvtsim {

const char *nvt_usage() {
  return "  --listen HOST:PORT      wait for the PC (default 127.0.0.1:9123)\n"
         "  --tea                   challenge the PC before serving it\n"
         "  --key TEXT              TEA key text (default 9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6)\n"
         "  --banner TEXT           answer to AYT\n"
         "  --wide-inputs           inputs are two bytes\n"
         "  --echo                  send received data back\n"
         "  --silent-comport        leave COM-PORT requests unanswered\n";
}

namespace {

// Accepts only when the whole text is a base-10 number in [lo, hi]. "70000" fails the range
// 0..65535, "9x" leaves *end at 'x', and an empty text is refused outright.
bool number(const std::string &text, long lo, long hi, long &out) {
  char *end = nullptr;
  out = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && end != nullptr && *end == '\0' && out >= lo && out <= hi;
}

} // namespace

bool nvt_parse_args(const std::vector<std::string> &args, NvtDevice::Options &o,
                    std::string &error) {
  // Only the port gets a default here; the host keeps whatever Options already holds.
  o.port = 9123;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--listen" && hasValue) {
      const std::string v = args[++i];
      const size_t colon = v.rfind(':');
      long port = 0;
      if (colon == std::string::npos || !number(v.substr(colon + 1), 0, 65535, port)) {
        error = "bad --listen " + v;
        return false;
      }
      o.host = v.substr(0, colon);
      o.port = int(port);
    } else if (a == "--tea") {
      o.tea = true;
    } else if (a == "--key" && hasValue) {
      o.teaKey = args[++i];
      if (!qv_tea_key_text_valid(o.teaKey.c_str())) {
        error = "bad --key " + o.teaKey;
        return false;
      }
    } else if (a == "--banner" && hasValue) {
      o.banner = args[++i];
    } else if (a == "--wide-inputs") {
      // The device answers input reads in two bytes for any width other than 8.
      o.inputWidth = 12;
    } else if (a == "--echo") {
      o.echo = true;
    } else if (a == "--silent-comport") {
      o.answerComPort = false;
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

} // namespace nvtsim
