/*
 * Builds the byte sequences the PC sends. Only the pointer frame varies: the pointer is written
 * big-endian with each 255 doubled, so 0x1FF becomes 0, 0, 1, 255, 255.
 */
#include "devlib/dowtty/wire.h"

std::vector<uint8_t> qvdowtty_get_info() {
  return {255, 250, 44, 60, 255, 240};
}

std::vector<uint8_t> qvdowtty_set_pointer(uint32_t pointer) {
  std::vector<uint8_t> out{255, 250, 44, 61};
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint8_t b = uint8_t(pointer >> shift);
    out.push_back(b);
    if (b == 255)
      out.push_back(255);
  }
  out.push_back(255);
  out.push_back(240);
  return out;
}

std::vector<uint8_t> qvdowtty_ayt() {
  return {255, 246};
}
