/*
 * Turns the quiet simulator's command-line words into a QuietCliConfig, and later pushes the
 * parsed item values onto a running device. quiet_parse_args walks the arguments once. It writes
 * device Options directly and collects the --set pairs, the MAC and a raw dump for quiet_apply.
 * quiet_apply runs only after the device is built, because those values go through the device's
 * setters rather than its Options.
 */
#include "sim/quiet/quiet_cli.h"

#include "sim/cli/cli_args.h"

#include <algorithm>
#include <charconv>

namespace quietsim {

const char *quiet_usage() {
  return "  --listen HOST:PORT      where to listen (default 127.0.0.1:9099)\n"
         "  --tea                   demand a TEA answer first\n"
         "  --key TEXT              TEA key text (default 9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6)\n"
         "  --set KEY=VALUE         an item of the configuration (e.g. &B=19200, %K0=ABCD)\n"
         "  --mac TEXT              the MAC text of the dump's first item\n"
         "  --dump TEXT             send TEXT verbatim as the dump\n"
         "  --silent                accept connections, never answer\n"
         "  --unexpected-challenge  greet with a 12-character challenge without --tea\n"
         "  --close-after N         close the connection when N lines arrived\n"
         "  --answer-lines N        answer N lines, then stay silent\n"
         "  --split                 send every reply in two pieces\n"
         "  --babble MS             after the greeting send \".\" every MS milliseconds\n";
}

namespace {

using simcli::parseHostPort;
using simcli::parseInteger;

} // namespace

bool quiet_parse_args(const std::vector<std::string> &args, QuietCliConfig &cfg,
                      std::string &error) {
  // Set before the loop so that a later --listen overrides it; the host keeps the Options default.
  cfg.options.port = 9099;
  const auto &keys = QuietConfigDevice::keys();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    std::string v;
    // Consumes the following argument into v and advances i past it; an option at the end with
    // nothing after it fails with a message.
    auto value = [&] {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    auto count = [&](int &out) {
      if (!value())
        return false;
      // Zero is accepted and negatives are not, so the -1 defaults meaning no limit can only be
      // kept by leaving the option out.
      if (!parseInteger(v, out) || out < 0) {
        error = a + ": not a count: " + v;
        return false;
      }
      return true;
    };
    if (a == "--listen") {
      if (!value())
        return false;
      if (!parseHostPort(v, cfg.options.host, cfg.options.port)) {
        error = "--listen needs HOST:PORT";
        return false;
      }
    } else if (a == "--tea") {
      cfg.options.tea = true;
    } else if (a == "--key") {
      if (!value())
        return false;
      cfg.options.teaKey = v;
    } else if (a == "--set") {
      if (!value())
        return false;
      // Splits at the first '=', so "%K0=AB=C" gives key "%K0" and value "AB=C"; without '=',
      // substr takes the whole text and the npos test rejects it.
      const size_t eq = v.find('=');
      const std::string key = v.substr(0, eq);
      if (eq == std::string::npos || std::find(keys.begin(), keys.end(), key) == keys.end()) {
        error = "--set needs KEY=VALUE with a known key: " + v;
        return false;
      }
      // Repeated keys are all kept in order and applied in that order, so the last one wins.
      cfg.values.emplace_back(key, v.substr(eq + 1));
    } else if (a == "--mac") {
      if (!value())
        return false;
      cfg.mac = v;
    } else if (a == "--dump") {
      if (!value())
        return false;
      cfg.rawDump = v;
    } else if (a == "--silent") {
      cfg.options.silent = true;
    } else if (a == "--unexpected-challenge") {
      cfg.options.unexpectedChallenge = true;
    } else if (a == "--close-after") {
      if (!count(cfg.options.closeAfterLines))
        return false;
    } else if (a == "--answer-lines") {
      if (!count(cfg.options.answerLines))
        return false;
    } else if (a == "--split") {
      cfg.options.splitReplies = true;
    } else if (a == "--babble") {
      if (!count(cfg.options.babbleMs))
        return false;
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

// An empty MAC or dump text leaves the device's own value, so neither can be cleared from the
// command line.
void quiet_apply(const QuietCliConfig &cfg, QuietConfigDevice &device) {
  for (const auto &[key, value] : cfg.values)
    device.setValue(key, value);
  if (!cfg.mac.empty())
    device.setMac(cfg.mac);
  if (!cfg.rawDump.empty())
    device.setRawDump(cfg.rawDump);
}

} // namespace quietsim
