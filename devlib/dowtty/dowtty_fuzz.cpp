// Random input into the download link's byte parser, in random chunk sizes,
// with and without telnet framing and banner matching: it must never read or
// write outside its buffers, and the banner fields must stay terminated.
#include "devlib/dowtty/stream_parser.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
struct Sink : qvdowtty_stream_parser::sink {
  size_t bytes = 0;
  void data(const uint8_t *, size_t n) override { bytes += n; }
  void buffer_info(const uint8_t p[14]) override { bytes += p[13] & 1; }
  void banner(const char *t, size_t n) override {
    const auto info = qvdowtty_interpret_banner(t, n);
    bytes += std::strlen(info.mac) + std::strlen(info.mode);
  }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  const uint8_t mode = data[0];
  qvdowtty_stream_parser p;
  p.set_telnet(mode & 1);
  p.set_banner_matching(mode & 2);
  Sink sink;
  size_t pos = 1;
  size_t step = 1 + (mode >> 2);
  while (pos < size) {
    const size_t n = std::min(step, size - pos);
    p.feed(data + pos, n, sink);
    pos += n;
    step = step * 5 % 61 + 1;
  }
  return 0;
}

extern "C" void orlix_fuzz_seeds(std::vector<std::vector<uint8_t>> *seeds) {
  const std::string banner = "\x03<DUD51 H V2.4 0A1B2C3#*RepBuf>data";
  seeds->emplace_back(banner.begin(), banner.end());
  seeds->push_back({0x01, 255, 250, 44, 160, 0,   0,   1,   255, 255, 0,   0,   2,  0,
                    0,    0,   3,   16, 12,  255, 240, 'a', 255, 255, 'b', 255, 241});
  seeds->push_back({0x07, 255, 250, 44, 160, 255, 255, 255, 250, 255, 240, '<', 'D', 'U'});
}
