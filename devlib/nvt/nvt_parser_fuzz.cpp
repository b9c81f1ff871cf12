// Random input must never crash the parser or make it report anything out of
// shape, however the input is split.
#include "devlib/nvt/nvt_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Checks the shape of every report and keeps them, data runs merged.
struct CheckingSink : qvnvt_parser_sink {
  std::vector<std::vector<uint8_t>> log;
  void add(uint8_t tag, const uint8_t *b, size_t n, bool merge = false) {
    if (merge && !log.empty() && log.back()[0] == tag) {
      log.back().insert(log.back().end(), b, b + n);
      return;
    }
    std::vector<uint8_t> e{tag};
    e.insert(e.end(), b, b + n);
    log.push_back(std::move(e));
  }
  void nvt_data(const uint8_t *b, size_t n) override {
    if (n == 0)
      std::abort();
    add('D', b, n, true);
  }
  void nvt_command(const uint8_t *seq, size_t n) override {
    if (n < 2 || seq[0] != 255)
      std::abort();
    add('C', seq, n);
  }
  void nvt_comport(uint8_t sub, const uint8_t *v, size_t n) override {
    if (n > qvnvt_parser::SB_MAX)
      std::abort();
    add('P', &sub, 1);
    add('V', v, n);
  }
  void nvt_banner(const char *t, size_t n) override {
    if (n > 100 || t[0] != '<' || t[n - 1] != '>')
      std::abort();
    add('B', reinterpret_cast<const uint8_t *>(t), n);
  }
};

} // namespace

extern "C" void orlix_fuzz_seeds(std::vector<std::vector<uint8_t>> *seeds) {
  seeds->push_back({255, 250, 44, 101, 0, 0, 37, 128, 255, 240});
  seeds->push_back({'<', 'D', 'U', 'D', '5', '1', ' ', 'H', 'x', '>'});
  seeds->push_back({255, 255, 255, 241, 255, 253, 44, 255, 250, 255, 255, 255, 1});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CheckingSink a, b;
  qvnvt_parser whole;
  whole.feed(data, size, a);
  qvnvt_parser split;
  const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  split.feed(data, cut, b);
  split.feed(data + cut, size - cut, b);
  if (a.log != b.log) // the split must not change what is reported
    std::abort();
  return 0;
}
