#pragma once
// What the PC sends on a KB2 download link (telnet COM-PORT option 44).
#include <cstdint>
#include <vector>

// 255 250 44 60 255 240
std::vector<uint8_t> qvdowtty_get_info();
// 255 250 44 61, the pointer big-endian with every 255 doubled, 255 240
std::vector<uint8_t> qvdowtty_set_pointer(uint32_t pointer);
// 255 246
std::vector<uint8_t> qvdowtty_ayt();
