#pragma once
// Bytes of the telnet link: command codes, the COM-PORT sub-commands this
// family sends and answers, and the encoders for both directions.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvnvt_wire {

constexpr uint8_t IAC = 255;
constexpr uint8_t DONT = 254;
constexpr uint8_t DO = 253;
constexpr uint8_t WONT = 252;
constexpr uint8_t WILL = 251;
constexpr uint8_t SB = 250;
constexpr uint8_t AYT = 246;
constexpr uint8_t NOP = 241;
constexpr uint8_t SE = 240;
constexpr uint8_t COM_PORT = 44;

// Requests (client to device); the answer is the request plus 100.
constexpr uint8_t SET_BAUD = 1;
constexpr uint8_t SET_DATASIZE = 2;
constexpr uint8_t SET_PARITY = 3;
constexpr uint8_t SET_STOPSIZE = 4;
constexpr uint8_t SET_CONTROL = 5;
constexpr uint8_t IO = 50;        // value: 16+n set output n, 32+n clear it, 48 read outputs,
constexpr uint8_t IO_OUT_ON = 16; //        0 read one-byte inputs, 64 read two-byte inputs
constexpr uint8_t IO_OUT_OFF = 32;
constexpr uint8_t IO_READ_OUT = 48;
constexpr uint8_t IO_READ_IN8 = 0;
constexpr uint8_t IO_READ_IN16 = 64;
constexpr uint8_t SET_OUTPUTS = 51;  // value: the outputs byte
constexpr uint8_t INPUT_CHANGE = 52; // device to client, unsolicited, value: the inputs
constexpr uint8_t ANSWER = 100;
constexpr uint8_t ANSWER_INPUTS = 150;
constexpr uint8_t ANSWER_OUTPUTS = 151;

// The device's answer to AYT is "<DUD51 H" ... ">".
constexpr char BANNER_PREFIX[] = "<DUD51 H";
constexpr size_t BANNER_PREFIX_LEN = sizeof BANNER_PREFIX - 1;
constexpr size_t BANNER_MAX = 100; // characters, both delimiters included

// IAC SB 44 `sub` value IAC SE, every 255 of the value doubled.
std::vector<uint8_t> comport(uint8_t sub, const uint8_t *value, size_t n);
std::vector<uint8_t> comport(uint8_t sub, std::initializer_list<uint8_t> value);
// A 32-bit value as 4 bytes, big-endian.
std::vector<uint8_t> comport_u32(uint8_t sub, uint32_t value);

// Appends `n` data bytes to `out`, every 255 doubled.
void escape_append(std::vector<uint8_t> &out, const uint8_t *data, size_t n);

} // namespace qvnvt_wire
