#pragma once
// Tests only (header only): the KB2 device the command-line tests download
// from, and the records it holds.
#include "sim/kb2/kb2_device.h"

#include <memory>
#include <string>

namespace ctltest {

inline const std::string kRecords =
    "0001 12/12 10:00 0:42 555123\r\n0002 12/12 10:01 1:07 555987\r\n";

// A device that sends kRecords on each connection and then closes, so each
// download ends with the data.
inline std::unique_ptr<sim::Kb2Device> MakeRecordsDevice() {
  sim::Kb2Config cfg;
  cfg.raw_data.assign(kRecords.begin(), kRecords.end());
  cfg.close_after_sent = kRecords.size();
  return std::make_unique<sim::Kb2Device>(cfg);
}

} // namespace ctltest
