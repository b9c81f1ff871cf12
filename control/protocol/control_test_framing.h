#pragma once
// Tests only (header only): control-protocol frames built by hand, byte by
// byte, with a bit-by-bit CRC. Framing tests use these rather than the codec
// they test, and every field may be forced to lie to build broken frames.
// Needs nothing but QtCore.
#include <QByteArray>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace controltest {

inline QByteArray Le32(int32_t v) {
  QByteArray out(4, 0);
  for (int i = 0; i < 4; ++i)
    out[i] = char(uint32_t(v) >> (8 * i));
  return out;
}

// CRC-16/XMODEM, bit by bit, independent of the codec under test.
inline uint16_t Crc16(const QByteArray &bytes) {
  uint16_t crc = 0;
  for (const char c : bytes) {
    crc ^= uint16_t(uint8_t(c)) << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

// A message: Code, Param, Length, data; Length may be forced to lie.
inline QByteArray Message(int32_t code, int32_t param, const QByteArray &data = {},
                          std::optional<int32_t> length = std::nullopt) {
  return Le32(code) + Le32(param) + Le32(length.value_or(int32_t(data.size()))) + data;
}

// '#', the length, a reserved 0, the message, the CRC low byte first. The
// announced length may be forced to lie.
inline QByteArray Frame(const QByteArray &message, std::optional<uint16_t> announced = {}) {
  const uint16_t n = announced.value_or(uint16_t(message.size()));
  QByteArray frame;
  frame += char(0x23);
  frame += char(n & 0xFF);
  frame += char(n >> 8);
  frame += char(0);
  frame += message;
  const uint16_t crc = Crc16(frame);
  frame += char(crc & 0xFF);
  frame += char(crc >> 8);
  return frame;
}

inline QByteArray Request(int32_t code, int32_t param = 0, const QByteArray &data = {}) {
  return Frame(Message(code, param, data));
}

inline QByteArray Bytes(std::span<const uint8_t> v) {
  return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

} // namespace controltest
