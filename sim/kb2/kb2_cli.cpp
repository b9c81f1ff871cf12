/*
 * Turns the KB2 simulator's command-line options into a Kb2Config and supplies their help text.
 * Options are read in order, and each one that takes a value consumes the following argument.
 * Numbers may be decimal or 0x-prefixed hex. Files named by --data and --ring-file are read whole
 * at parse time. The ring and page exponents are checked together after the loop, since they can
 * be given in either order.
 */
#include "sim/kb2/kb2_cli.h"

#include "devlib/core/tea.h"
#include "sim/cli/cli_args.h"

#include <charconv>
#include <fstream>
#include <iterator>

namespace sim {

const char *kb2_usage() {
  return "  --listen HOST:PORT      wait for the PC (default 127.0.0.1:9100)\n"
         "  --connect HOST:PORT     connect out to a PC that listens\n"
         "  --mode raw|repbuf       what the device serves (default raw)\n"
         "  --telnet                RAW: telnet framing (REPBUF always has it)\n"
         "  --nop MS                IAC NOP keep-alive period on a framed link\n"
         "  --demo                  RAW: a call record line every second\n"
         "  --data FILE             RAW: send the file's bytes on each connection\n"
         "  --repeat [BYTES]        RAW: send the data again and again (up to BYTES)\n"
         "  --ring-exp N            REPBUF ring size 2^N (default 16)\n"
         "  --page-exp N            REPBUF page size 2^N (default 12)\n"
         "  --ring-file FILE        REPBUF ring contents (default a pattern)\n"
         "  --read-ptr N            REPBUF read pointer (default 0)\n"
         "  --write-ptr N           REPBUF write pointer (default 0)\n"
         "  --third-ptr N           REPBUF third pointer (default 0)\n"
         "  --pages-per-pointer N   REPBUF: pause after N pages until the next SET-POINTER\n"
         "  --tea challenge|answer  TEA: challenge the PC, or answer its challenge\n"
         "  --key TEXT              TEA key text (default 9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6)\n"
         "  --banner TEXT           answer to AYT (empty: no answer)\n"
         "  --rate BYTES            send at most BYTES per second (default no limit)\n";
}

namespace {

using simcli::parseHostPort;

// Parses the whole text as a T, in base 16 after a 0x or 0X prefix and in base 10 otherwise.
// "0x1F" gives 31, while "0x" alone stays base 10 and fails at the x. Out-of-range values and
// trailing characters fail too.
template <class T> bool number(const std::string &text, T &out) {
  int base = 10;
  const char *b = text.data(), *e = text.data() + text.size();
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    b += 2;
  }
  auto r = std::from_chars(b, e, out, base);
  return r.ec == std::errc() && r.ptr == e;
}

// Reads the whole file as bytes. Fails only when the file cannot be opened, so an empty file gives
// an empty vector.
bool readFile(const std::string &path, std::vector<uint8_t> &out) {
  std::ifstream f(path, std::ios::binary);
  if (!f)
    return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

} // namespace

bool kb2_parse_args(const std::vector<std::string> &args, Kb2Config &cfg, std::string &error) {
  // The port starts at 9100, so a run without --listen or --connect gets the default. Later
  // options overwrite earlier ones.
  cfg.port = 9100;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // Takes the next argument as this option's value and moves i past it. At the end of the list
    // it sets the "needs a value" message and fails.
    auto value = [&](std::string &v) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--listen" || a == "--connect") {
      if (!value(v) || !parseHostPort(v, cfg.host, cfg.port))
        return error = error.empty() ? "bad HOST:PORT: " + v : error, false;
      cfg.role = a == "--listen" ? Kb2Config::Role::listen : Kb2Config::Role::connect;
    } else if (a == "--mode") {
      if (!value(v))
        return false;
      if (v == "raw")
        cfg.mode = Kb2Config::Mode::raw;
      else if (v == "repbuf")
        cfg.mode = Kb2Config::Mode::repbuf;
      else
        return error = "unknown mode: " + v, false;
    } else if (a == "--telnet") {
      cfg.telnet = true;
    } else if (a == "--demo") {
      cfg.demo = true;
    } else if (a == "--repeat") {
      cfg.raw_repeat = true;
      // The byte count is optional. The next argument is taken only if it exists and does not
      // start with "--", so "--repeat 4096 --telnet" sets raw_total to 4096, while "--repeat
      // --telnet" leaves raw_total as it was.
      if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0 &&
          !number(args[++i], cfg.raw_total))
        return error = "bad byte count: " + args[i], false;
    } else if (a == "--data" || a == "--ring-file") {
      if (!value(v))
        return false;
      if (!readFile(v, a == "--data" ? cfg.raw_data : cfg.ring))
        return error = "cannot read " + v, false;
    } else if (a == "--nop" || a == "--ring-exp" || a == "--page-exp" ||
               a == "--pages-per-pointer") {
      int n = 0;
      // Negative values are refused here, so the exponent check after the loop needs no lower
      // bound for page-exp.
      if (!value(v) || !number(v, n) || n < 0)
        return error = error.empty() ? "bad number for " + a + ": " + v : error, false;
      (a == "--nop"        ? cfg.nop_interval_ms
       : a == "--ring-exp" ? cfg.ring_exp
       : a == "--page-exp" ? cfg.page_exp
                           : cfg.pages_per_pointer) = n;
    } else if (a == "--read-ptr" || a == "--write-ptr" || a == "--third-ptr") {
      uint32_t n = 0;
      // Pointers are parsed as unsigned 32-bit values, so "-1" fails and "0xFFFFFFFF" is the
      // largest value accepted.
      if (!value(v) || !number(v, n))
        return error = error.empty() ? "bad pointer for " + a + ": " + v : error, false;
      (a == "--read-ptr" ? cfg.read_ptr : a == "--write-ptr" ? cfg.write_ptr : cfg.third_ptr) = n;
    } else if (a == "--tea") {
      if (!value(v))
        return false;
      if (v == "challenge")
        cfg.tea = Kb2Config::Tea::challenge;
      else if (v == "answer")
        cfg.tea = Kb2Config::Tea::answer;
      else
        return error = "unknown TEA role: " + v, false;
    } else if (a == "--key") {
      if (!value(v))
        return false;
      if (!qv_tea_key_text_valid(v.c_str()))
        return error = "bad key text: " + v, false;
      cfg.tea_key = v;
    } else if (a == "--rate") {
      if (!value(v) || !number(v, cfg.bytes_per_second))
        return error = error.empty() ? "bad rate: " + v : error, false;
    } else if (a == "--banner") {
      // The banner is taken as it is, and an empty one is allowed.
      if (!value(cfg.banner))
        return false;
    } else {
      error = "unknown option: " + a;
      return false;
    }
  }
  // Checked once after all options. For example, --ring-exp 16 with --page-exp 12 passes, while
  // --page-exp 17 fails; ring_exp must also be at least 1.
  if (cfg.ring_exp < 1 || cfg.ring_exp > 30 || cfg.page_exp > cfg.ring_exp) {
    error = "ring and page exponents must satisfy 0 <= page-exp <= ring-exp <= 30";
    return false;
  }
  return true;
}

} // namespace sim
