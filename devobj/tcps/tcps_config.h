#pragma once
// TTcpsConfig: the settings of one KB2 device as the configurator and the
// install wizard see them, and its conversion from and to the quiet
// configuration record of the library.
#include "devlib/quiet/quiet_config.h"

#include <cstdint>
#include <string>

namespace qvxapi {

// A value record. -1 in a number and an empty text mean "not set".
struct TTcpsConfig {
  std::string Mac;              // the device's MAC address text (read only)
  std::string Ip;               // device IP address
  int32_t Port = -1;            // device data port
  int32_t Baudrate = -1;        // serial speed in bit/s
  int32_t Databits = -1;        // 0: 7 bits, 1: 8 bits
  int32_t Parity = -1;          // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int32_t Handshake = -1;       // 0 none, 1 RTS/CTS, 2 Xon/Xoff, 3 Xon/Xoff heartbeat
  int32_t Stopbits = -1;        // 0: 1 stop bit, 1: 2
  std::string ServerIp;         // downloading PC; "0.0.0.0" when the device only listens
  int32_t ServerPort = -1;      // port of the downloading PC
  int32_t ActiveCallTimer = -1; // upload interval code (TcpsUploadInterval)
  int32_t ProtocolRetry = -1;
  int32_t Nvt = -1;
  int32_t FlashBuffer = -1;
  int32_t TriggerPattern = -1;
  int32_t TriggerMask = -1;
  int32_t TriggerLength = -1;
};

// Upload interval codes of ActiveCallTimer.
enum TcpsUploadInterval : int32_t {
  TcpsUpload5Min = 23,
  TcpsUpload10Min = 46,
  TcpsUpload15Min = 68,
  TcpsUpload30Min = 136,
  TcpsUpload1Hour = 273,
  TcpsUpload2Hours = 536,
  TcpsUpload3Hours = 819,
  TcpsUpload6Hours = 1637,
  TcpsUpload12Hours = 3274,
  TcpsUpload24Hours = 6549,
};

// Texts and numbers copied; the 8-bit items read as signed, an unset one
// (255) giving -1, and otherwise &D less 7, &P, &C and &S less 1.
TTcpsConfig TcpsConfigFromRecord(const qvquiet_config &rec);

// A record with only the set fields of `config` set: Ip and ServerIp when not
// empty (at most 15 characters), the numbers as they are, Databits + 7,
// Parity + 1, Handshake + 1, Stopbits + 1, Nvt and FlashBuffer as 8-bit
// items, -1 leaving them unset. Mac is not written.
qvquiet_config TcpsConfigToRecord(const TTcpsConfig &config);

} // namespace qvxapi
