/*
 * Computes the CRC-16 of control frames from a 256-entry table built at compile time, so each
 * input byte costs one table lookup, a shift and an XOR.
 */
#include "control/protocol/control_crc.h"

#include <array>

namespace control {
namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned value = i << 8;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 0x8000u) ? (value << 1) ^ 0x1021u : value << 1;
    table[i] = uint16_t(value);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

} // namespace

uint16_t CalcCrc(uint16_t initial, std::span<const uint8_t> data) {
  uint16_t crc = initial;
  // The running CRC's high byte XOR the input byte picks that byte's precomputed eight-step
  // remainder.
  for (uint8_t b : data)
    crc = uint16_t((crc << 8) ^ kTable[uint8_t((crc >> 8) ^ b)]);
  return crc;
}

} // namespace control
