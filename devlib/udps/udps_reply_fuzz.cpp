// Random datagrams through the reply parser (signed, so that the tag walk is
// reached) and random documents through the extraction rules.
#include "devlib/udps/udps_config.h"
#include "devlib/udps/udps_datagram.h"
#include "devlib/udps/udps_xml.h"

#include <cstring>
#include <string>
#include <vector>

// Each input is parsed twice: once as received, and, when it has at least 48 bytes, once more
// after being made tagged and signed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const qv_tea_key key = qvudps_search_key(qvudps_default_config());
  std::vector<uint8_t> d(data, data + size);
  qvudps_module m;
  uint8_t mac[6];
  qvudps_parse_reply(d.data(), d.size(), key, &m, mac); // as received
  if (d.size() >= 48) {
    // The top five bits of byte 23 become 31 and the low three are kept; the MAC over bytes 0 to
    // 39 then fills bytes 40 to 47, so the parser gets past its signature check.
    d[23] = uint8_t(31 << 3 | (d[23] & 7)); // tagged, correctly signed
    qv_tea_mac(d.data(), 40, &key, d.data() + 40);
    if (qvudps_parse_reply(d.data(), d.size(), key, &m, mac)) {
      // Both texts must stay within 100 characters; the trap turns a breach into a crash the
      // fuzzer reports.
      if (strnlen(m.name, sizeof m.name) > 100 || strnlen(m.type_name, sizeof m.type_name) > 100)
        __builtin_trap();
      qvudps_module req = m;
      qvudps_setup_datagram(&m, mac, req, key);
    }
  }
  const char *text = reinterpret_cast<const char *>(data);
  std::string v;
  int port;
  qvudps_kb4_status_valid(text, size);
  qvudps_kb4_output(text, size, &v, &port);
  // Starting at half the size exercises a nonzero offset; the rule caps the opening tag plus the
  // value at 100 characters.
  qvudps_xml_extract(text, size, size / 2, "Mode", &v);
  if (v.size() > 100)
    __builtin_trap();
  return 0;
}

// Seeds: a 48-byte zero block followed by a tag list, and a status document with an FwName and an
// Output block.
extern "C" void orlix_fuzz_seeds(std::vector<std::vector<uint8_t>> *seeds) {
  std::vector<uint8_t> tagged(48, 0);
  const uint8_t tags[] = {1, 1, 0x7F, 2, 3, 'a', 'b', 'c', 4, 1, 20, 5, 2, 1, 2, 0xFF};
  tagged.insert(tagged.end(), std::begin(tags), std::end(tags));
  seeds->push_back(tagged);
  const std::string doc =
      "x\r\n\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><FwName>KB4_lqvd"
      "</FwName><Output><Mode>FTP_server</Mode><Port>21</Port></Output></Root>";
  seeds->emplace_back(doc.begin(), doc.end());
}
