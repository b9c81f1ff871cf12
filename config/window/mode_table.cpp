/*
 * Translates between the window's mode and frequency items and the device fields behind them. A
 * mode item stands for a FlashBuffer and Nvt pair plus the choice of listening only or also
 * connecting to the PC. Frequency items map one to one onto the upload interval codes.
 */
#include "config/window/mode_table.h"

namespace config {

namespace {

// A server address of exactly this value marks a device that only listens; any other value, even
// an empty one, counts as client/server.
constexpr const char *kListenOnly = "0.0.0.0";

struct ModeRow {
  int32_t FlashBuffer;
  int32_t Nvt;
};
// Items 1 to 6.
constexpr ModeRow kModes[] = {{2, 1}, {2, 1}, {1, 0}, {1, 0}, {1, 1}, {1, 1}};

// Frequency item i + 1 stands for kCodes[i].
constexpr int32_t kCodes[] = {
    qvxapi::TcpsUpload5Min,    qvxapi::TcpsUpload10Min,  qvxapi::TcpsUpload15Min,
    qvxapi::TcpsUpload30Min,   qvxapi::TcpsUpload1Hour,  qvxapi::TcpsUpload2Hours,
    qvxapi::TcpsUpload3Hours,  qvxapi::TcpsUpload6Hours, qvxapi::TcpsUpload12Hours,
    qvxapi::TcpsUpload24Hours,
};

} // namespace

int ModeOfConfig(const qvxapi::TTcpsConfig &c) {
  const bool server = c.ServerIp != kListenOnly; // the device connects to the PC
  if (c.Nvt != 0) {
    if (c.FlashBuffer == 2)
      return server ? 2 : 1;
    if (c.FlashBuffer == 1)
      return server ? 6 : 5;
    return 0;
  }
  if (c.FlashBuffer == 1)
    return server ? 4 : 3;
  return 0;
}

void ApplyMode(int item, const std::string &serverIp, int32_t serverPort, qvxapi::TTcpsConfig &c) {
  // Item 0 or an out-of-range item leaves `c` untouched.
  if (item < 1 || item >= kModeCount)
    return;
  c.FlashBuffer = kModes[item - 1].FlashBuffer;
  c.Nvt = kModes[item - 1].Nvt;
  if (ModeHasServer(item)) {
    c.ServerIp = serverIp;
    c.ServerPort = serverPort;
  } else {
    c.ServerIp = kListenOnly;
    // -1 stands for no port.
    c.ServerPort = -1;
  }
}

int FrequencyOfCode(int32_t code) {
  // For example, kCodes[2] gives item 3; a code that is not listed gives 0.
  for (int i = 0; i < kFrequencyCount - 1; ++i)
    if (kCodes[i] == code)
      return i + 1;
  return 0;
}

int32_t CodeOfFrequency(int item) {
  // For example, item 3 gives kCodes[2].
  return item >= 1 && item < kFrequencyCount ? kCodes[item - 1] : -1;
}

bool HasFixedTransferSettings(const qvxapi::TTcpsConfig &c) {
  // All four values must match exactly.
  return c.ProtocolRetry == kProtocolRetry && c.TriggerPattern == kTriggerPattern &&
         c.TriggerMask == kTriggerMask && c.TriggerLength == kTriggerLength;
}

} // namespace config
