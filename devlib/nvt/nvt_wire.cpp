/*
 * Builds COM-PORT subnegotiation frames: the fixed header, the value escaped by escape_append,
 * then IAC SE; comport_u32 first splits its value into four big-endian bytes.
 */
#include "devlib/nvt/nvt_wire.h"

namespace qvnvt_wire {

std::vector<uint8_t> comport(uint8_t sub, const uint8_t *value, size_t n) {
  std::vector<uint8_t> out{IAC, SB, COM_PORT, sub};
  escape_append(out, value, n);
  out.push_back(IAC);
  out.push_back(SE);
  return out;
}

std::vector<uint8_t> comport(uint8_t sub, std::initializer_list<uint8_t> value) {
  return comport(sub, value.begin(), value.size());
}

std::vector<uint8_t> comport_u32(uint8_t sub, uint32_t value) {
  const uint8_t be[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                         uint8_t(value)};
  return comport(sub, be, 4);
}

void escape_append(std::vector<uint8_t> &out, const uint8_t *data, size_t n) {
  out.reserve(out.size() + n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(data[i]);
    // Example: data {1, 255, 2} is appended as 1, 255, 255, 2.
    if (data[i] == IAC)
      out.push_back(IAC);
  }
}

} // namespace qvnvt_wire
