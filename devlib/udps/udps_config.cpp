/*
 * Holds the process-wide configuration behind its own mutex and builds the built-in defaults. It
 * derives the search key from a configuration and maps type codes to model names and to the set of
 * types whose names go over HTTP. Readers get a copy, so a replacement only affects requests that
 * read the configuration later.
 */
#include "devlib/udps/udps_config.h"

#include <mutex>

namespace {

// The model table of the maker's range; 9, 20 and 7 are the ones the system
// relies on, the others only label what a search finds.
const char *const kModels[27] = {
    "Krelbox Serial",
    "Krelbox Serial Pro",
    "Krelbox Web",
    "Krelbox Web Pro",
    "Krelbox Web IO",
    "Krelbox Thermo",
    "Krelbox Web Mini",
    "Krelbox",
    "Krelbox Relay",
    "Krelbox2",
    "Krelbox Web Dual",
    "Krelbox Web Quad",
    "Krelbox Sensor",
    "Krelbox Meter",
    "Krelbox Meter Pro",
    "Krelbox Gateway",
    "Krelbox Gateway Pro",
    "Krelbox Logger",
    "Krelbox Serial Mini",
    "Krelbox Serial Dual",
    "Krelbox4",
    "Krelbox Web Lite",
    "Krelbox Power",
    "Krelbox Power Pro",
    "Krelbox Climate",
    "Krelbox Access",
    "Krelbox Display",
};

std::mutex g_lock;
qvudps_config g_config = qvudps_default_config();

} // namespace

qvudps_config qvudps_default_config() {
  qvudps_config c;
  c.search_key[0] = 0x51C7A2E9u;
  c.search_key[1] = 0x3B8D4F06u;
  c.search_key[2] = 0xE27A9C15u;
  c.search_key[3] = 0x84F0D36Bu;
  c.vendor_text = "(c)quarvelkb.net";
  c.destination = "255.255.255.255";
  c.destination_port = 9999;
  // The worker's socket tries local ports 9999 downward to 9901.
  c.local_port_first = 9999;
  c.local_port_last = 9901;
  c.kb4_fw_prefix = "KB4_lqvd";
  c.setup_pause_ms = 6000;
  return c;
}

qvudps_config qvudps_get_config() {
  std::lock_guard lock(g_lock);
  return g_config;
}

void qvudps_set_config(const qvudps_config &config) {
  std::lock_guard lock(g_lock);
  g_config = config;
}

qv_tea_key qvudps_search_key(const qvudps_config &c) {
  return qv_tea_key{c.search_key[0], c.search_key[1], c.search_key[2], c.search_key[3],
                    QV_TEA_DELTA};
}

const char *qvudps_model_name(unsigned type) {
  // Codes 0-26 index the model table, so 9 gives its tenth entry; 27 and above, including the
  // tagged code 31, give the reserved text.
  return type < 27 ? kModels[type] : "Reserved for future devices";
}

bool qvudps_http_name_class(unsigned type) {
  // For example, 5, 9 and 20 are outside this set and 21 is inside; untagged replies take has_name
  // from it.
  return (type >= 2 && type <= 4) || type == 6 || (type >= 10 && type <= 17) ||
         (type >= 21 && type <= 26);
}
