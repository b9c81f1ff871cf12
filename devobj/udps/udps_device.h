#pragma once
// One device found by a search, as a value with its own copies of the texts.
#include <string>

struct qvudps_module;

namespace qvxapi {

struct TUdpsDevice {
  std::string Name;
  std::string Mac;
  std::string Ip;
  int Port = 0;
  std::string AddrM;
  std::string AddrX;
  std::string AddrF;
  std::string AddrW;
  int Flag1 = 0, Flag2 = 0, Flag0 = 0, Flag4 = 0, Flag3 = 0;
  std::string TypeName;
  int Type = 0; // 9: Krelbox2, 20: Krelbox4
  std::string Firmware;
  int WebPort = 0;
  int ExtValue6 = 0;
  int UseSetupKey = 0, HasWebPort = 0, ExtFlag2 = 0, ExtFlag3 = 0, ExtFlag4 = 0, ExtFlag5 = 0,
      HasName = 0, ExtFlag6 = 0;
  int ExtValue7 = 0;
};

// Library record -> device.
TUdpsDevice UdpsDeviceFromRecord(const qvudps_module &rec);
// The editable fields of a device -> library record (name at most 100
// characters, addresses at most 15; other fields keep what the device sent).
void UdpsDeviceToRecord(const TUdpsDevice &dev, qvudps_module *rec);

} // namespace qvxapi
