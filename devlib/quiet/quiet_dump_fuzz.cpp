// Random dumps in random pieces: the parser must stay within its buffers and
// leave every text field terminated.
#include "devlib/quiet/quiet_dump_parser.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qvquiet_config rec;
  qvquiet_conf_clr(&rec);
  qvquiet_dump_parser parser(&rec);
  // The first byte chooses the piece size, the rest is the dump.
  const size_t piece = size > 0 ? data[0] % 16 + 1 : 1;
  const char *text = reinterpret_cast<const char *>(data);
  for (size_t at = size > 0 ? 1 : 0; at < size; at += piece)
    parser.feed(text + at, piece < size - at ? piece : size - at);
  parser.finish();
  auto terminated = [](const char *field, size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
  };
  if (!terminated(rec.mac, sizeof rec.mac) || !terminated(rec.I, sizeof rec.I) ||
      !terminated(rec.Y, sizeof rec.Y) || !terminated(rec.N, sizeof rec.N) ||
      !terminated(rec.pct_K0, sizeof rec.pct_K0) || !terminated(rec.star_Y, sizeof rec.star_Y))
    __builtin_trap();
  return 0;
}

extern "C" void orlix_fuzz_seeds(std::vector<std::vector<uint8_t>> *seeds) {
  const std::string dumps[] = {
      "\x03"
      "DUD51=2.1 MAC=00:20:4A:00:00:01;I192.168.1.42;J10001;&B9600;%K1:k;*C1\r\n",
      std::string(1, '\0') + "DUD51=1=m;N" + std::string(200, 'n') +
          ";%K0:" + std::string(40, 'k') + "\r\n",
      "\x07;;;;%K3:;&;#;*;%;",
  };
  for (const std::string &d : dumps)
    seeds->emplace_back(d.begin(), d.end());
}
