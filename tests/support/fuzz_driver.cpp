// Runs a libFuzzer target as a bounded, reproducible random-input test when
// the compiler has no libFuzzer: seeds from the target (if it offers any),
// their mutations, and plain random buffers.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// A target may define this to hand over well-formed inputs to mutate.
extern "C" __attribute__((weak)) void
orlix_fuzz_seeds(std::vector<std::vector<uint8_t>> *seeds);

TEST(FuzzDriver, RandomInputs) {
  std::vector<std::vector<uint8_t>> seeds;
  if (orlix_fuzz_seeds != nullptr)
    orlix_fuzz_seeds(&seeds);
  std::mt19937 rng(12345);
  auto rnd = [&](size_t n) { return n == 0 ? size_t{0} : size_t(rng() % n); };

  for (const auto &s : seeds)
    LLVMFuzzerTestOneInput(s.data(), s.size());

  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> buf;
    if (!seeds.empty() && (i % 4) != 0) {
      buf = seeds[rnd(seeds.size())];
      const int edits = 1 + int(rnd(4));
      for (int e = 0; e < edits && !buf.empty(); ++e) {
        switch (rnd(4)) {
        case 0: buf[rnd(buf.size())] ^= uint8_t(1u << rnd(8)); break;
        case 1: buf.resize(rnd(buf.size() + 1)); break;
        case 2: buf.insert(buf.begin() + long(rnd(buf.size() + 1)), uint8_t(rng())); break;
        default: {
          const auto &o = seeds[rnd(seeds.size())];
          buf.insert(buf.end(), o.begin(), o.end());
        }
        }
      }
    } else {
      buf.resize(rnd(2048));
      for (auto &b : buf)
        b = uint8_t(rng());
    }
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
}
