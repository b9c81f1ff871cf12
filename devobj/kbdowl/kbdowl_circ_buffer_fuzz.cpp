// Random operation sequences against a plain queue model.
#include "devobj/kbdowl/circ_buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  // Capacity runs from 1 to 17, so small rings wrap often; data[0] = 20 gives 20 % 17 + 1 = 4.
  const size_t capacity = data[0] % 17 + 1;
  qvxapi::TCircBuffer ring(capacity);
  std::deque<uint8_t> model;
  uint8_t next = 0;
  for (size_t i = 1; i < size; ++i) {
    // The top two bits choose the operation and the low six give a length of 0 to 63; 0x85 is a
    // Read of 5.
    const uint8_t op = data[i] >> 6;
    const size_t n = data[i] & 0x3F;
    std::vector<uint8_t> block(n);
    for (auto &c : block)
      c = next++;
    switch (op) {
    case 0: { // Write
      const size_t want = std::min(n, capacity - model.size());
      if (ring.Write(block.data(), n) != want)
        std::abort();
      model.insert(model.end(), block.begin(), block.begin() + want);
      break;
    }
    case 1: { // WriteOver
      // WriteOver keeps only the block's newest min(n, capacity) bytes, and the model then drops
      // its oldest bytes beyond the capacity.
      const size_t keep = std::min(n, capacity);
      if (ring.WriteOver(block.data(), n) != keep)
        std::abort();
      model.insert(model.end(), block.end() - keep, block.end());
      while (model.size() > capacity)
        model.pop_front();
      break;
    }
    case 2: { // Read
      std::vector<uint8_t> out(n);
      const size_t got = ring.Read(out.data(), n);
      if (got != std::min(n, model.size()))
        std::abort();
      for (size_t k = 0; k < got; ++k, model.pop_front())
        if (out[k] != model.front())
          std::abort();
      break;
    }
    default: { // Skip
      const size_t got = ring.Skip(n);
      if (got != std::min(n, model.size()))
        std::abort();
      model.erase(model.begin(), model.begin() + got);
    }
    }
    // Count and Room must agree with the model after every single operation.
    if (ring.Count() != model.size() || ring.Room() != capacity - model.size())
      std::abort();
  }
  return 0;
}
