#pragma once
// The device settings behind the configurator's choices: the transfer modes
// and the upload frequencies, and the fixed values every saved device gets.
#include "devobj/tcps/tcps_config.h"

#include <cstdint>
#include <string>

namespace config {

// Mode items: 0 "<Choose mode>", then 1 REPBUF-SERVER, 2 REPBUF-C/S,
// 3 RAW-SERVER, 4 RAW-C/S, 5 NVT-SERVER, 6 NVT-C/S.
constexpr int kModeCount = 7;
// The client/server modes, in which the device connects to the PC.
constexpr bool ModeHasServer(int item) {
  return item == 2 || item == 4 || item == 6;
}

// The mode item a device's settings stand for (0 when none fits).
int ModeOfConfig(const qvxapi::TTcpsConfig &config);

// Sets FlashBuffer, Nvt, ServerIp and ServerPort of `config` for a mode item
// 1 to 6; the server modes (1, 3, 5) get "0.0.0.0" and no port.
void ApplyMode(int item, const std::string &serverIp, int32_t serverPort,
               qvxapi::TTcpsConfig &config);

// Frequency items: 0 "<Choose fruequency>", 1 to 10 the upload interval
// codes 23 ... 6549.
constexpr int kFrequencyCount = 11;
int FrequencyOfCode(int32_t activeCallTimer); // 0 for an unknown code
int32_t CodeOfFrequency(int item);            // -1 for item 0 or out of range

// Devices whose ActiveCallTimer is below this have firmware too old for
// the configurator.
constexpr int32_t kOldestUploadTimer = 20;

// The transfer settings every saved device gets; a device read with others
// has no usable upload frequency.
constexpr int32_t kProtocolRetry = 42;
constexpr int32_t kTriggerPattern = 255;
constexpr int32_t kTriggerMask = 255;
constexpr int32_t kTriggerLength = 131072;
bool HasFixedTransferSettings(const qvxapi::TTcpsConfig &config);

} // namespace config
