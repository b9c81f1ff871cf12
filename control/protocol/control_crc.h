// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final
// XOR), the check sum of every control-protocol frame.
#pragma once

#include <cstdint>
#include <span>

namespace control {

// Continues a CRC over `data`; start with 0 for a fresh one. Pure, any thread.
uint16_t CalcCrc(uint16_t initial, std::span<const uint8_t> data);

} // namespace control
