/*
 * Converts between the library's search record and TUdpsDevice. Reading copies every field, while
 * writing stores only the editable ones and leaves the rest of the record as the device sent it.
 */
#include "devobj/udps/udps_device.h"

#include "devlib/udps/udps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qvxapi {

namespace {

// strnlen stops at width, so a field filled to the end without a zero yields exactly width bytes.
std::string text(const char *field, size_t width) {
  return std::string(field, strnlen(field, width));
}

template <size_t N> void put(char (&field)[N], const std::string &value, size_t max) {
  // N - 1 keeps room for the terminator. The text is cut by byte count, so a 120-byte name given a
  // limit of 100 keeps its first 100 bytes.
  const size_t n = std::min({value.size(), max, N - 1});
  std::memcpy(field, value.data(), n);
  field[n] = 0;
}

} // namespace

TUdpsDevice UdpsDeviceFromRecord(const qvudps_module &r) {
  TUdpsDevice d;
  d.Name = text(r.name, sizeof r.name);
  d.Mac = text(r.mac, sizeof r.mac);
  d.Ip = text(r.ip, sizeof r.ip);
  d.Port = r.port;
  d.AddrM = text(r.addr_m, sizeof r.addr_m);
  d.AddrX = text(r.addr_x, sizeof r.addr_x);
  d.AddrF = text(r.addr_f, sizeof r.addr_f);
  d.AddrW = text(r.addr_w, sizeof r.addr_w);
  d.Flag1 = r.flag1;
  d.Flag2 = r.flag2;
  d.Flag0 = r.flag0;
  d.Flag4 = r.flag4;
  d.Flag3 = r.flag3;
  d.TypeName = text(r.type_name, sizeof r.type_name);
  d.Type = r.type;
  d.Firmware = text(r.firmware, sizeof r.firmware);
  d.WebPort = r.web_port;
  d.ExtValue6 = r.ext_value6;
  d.UseSetupKey = r.use_setup_key;
  d.HasWebPort = r.has_web_port;
  d.ExtFlag2 = r.ext_flag2;
  d.ExtFlag3 = r.ext_flag3;
  d.ExtFlag4 = r.ext_flag4;
  d.ExtFlag5 = r.ext_flag5;
  d.HasName = r.has_name;
  d.ExtFlag6 = r.ext_flag6;
  d.ExtValue7 = r.ext_value7;
  return d;
}

void UdpsDeviceToRecord(const TUdpsDevice &d, qvudps_module *r) {
  put(r->name, d.Name, 100);
  put(r->ip, d.Ip, 15);
  put(r->addr_m, d.AddrM, 15);
  put(r->addr_x, d.AddrX, 15);
  put(r->addr_f, d.AddrF, 15);
  put(r->addr_w, d.AddrW, 15);
  // The port is narrowed to 16 bits, so 70000 becomes 4464.
  r->port = uint16_t(d.Port);
  // Any nonzero flag, such as 5, is stored as 1.
  r->flag1 = d.Flag1 != 0;
  r->flag2 = d.Flag2 != 0;
  r->flag0 = d.Flag0 != 0;
  r->flag4 = d.Flag4 != 0;
}

} // namespace qvxapi
