/*
 * Converts between TTcpsConfig and the library's fixed-size qvquiet_config record. Text fields are
 * copied with bounds, and 8-bit items are shifted by per-field offsets, with -1 and 255 standing
 * for "not set" on the two sides.
 */
#include "devobj/tcps/tcps_config.h"

#include <algorithm>
#include <cstring>

namespace qvxapi {

namespace {

template <size_t N> std::string text(const char (&field)[N]) {
  // The field need not be NUL-terminated; at most N characters are taken.
  return std::string(field, strnlen(field, N));
}

template <size_t N> void setText(char (&field)[N], const std::string &value, size_t max) {
  // Takes the smallest of three limits, so a 20-character Ip with max 15 is cut to 15. The memset
  // then zero-fills the rest, and the last byte is always NUL.
  const size_t n = std::min({value.size(), max, N - 1});
  std::memcpy(field, value.data(), n);
  std::memset(field + n, 0, N - n);
}

// An unset item stays "not set" instead of turning into -1 less the offset.
int32_t fromItem(uint8_t item, int32_t offset) {
  // The item is read as signed, so 8 in &D gives 1 and 3 in &P gives 2. A value from 128 to 254
  // turns negative, for example 200 gives -56 less the offset.
  return item == 255 ? -1 : static_cast<int8_t>(item) - offset;
}

uint8_t toItem(int32_t value, int32_t offset) {
  // The inverse of fromItem: Databits 0 becomes 7, and -1 becomes 255, so the field stays unset.
  return value == -1 ? 255 : static_cast<uint8_t>(value + offset);
}

} // namespace

TTcpsConfig TcpsConfigFromRecord(const qvquiet_config &rec) {
  TTcpsConfig c;
  c.Mac = text(rec.mac);
  c.Ip = text(rec.I);
  c.Port = rec.J;
  c.Baudrate = rec.amp_B;
  c.Databits = fromItem(rec.amp_D, 7);
  c.Parity = fromItem(rec.amp_P, 1);
  c.Handshake = fromItem(rec.amp_C, 1);
  c.Stopbits = fromItem(rec.amp_S, 1);
  c.ServerIp = text(rec.S);
  c.ServerPort = rec.U;
  c.ActiveCallTimer = rec.P;
  c.ProtocolRetry = rec.B;
  c.Nvt = fromItem(rec.V, 0);
  c.FlashBuffer = fromItem(rec.amp_F, 0);
  c.TriggerPattern = rec.star_A;
  c.TriggerMask = rec.star_B;
  c.TriggerLength = rec.star_C;
  return c;
}

qvquiet_config TcpsConfigToRecord(const TTcpsConfig &config) {
  qvquiet_config rec;
  // Clearing first leaves every field that is not assigned below unset. The write test shows that
  // a field given as -1 sends no item.
  qvquiet_conf_clr(&rec);
  if (!config.Ip.empty())
    setText(rec.I, config.Ip, 15);
  if (!config.ServerIp.empty())
    setText(rec.S, config.ServerIp, 15);
  rec.J = config.Port;
  rec.amp_B = config.Baudrate;
  rec.U = config.ServerPort;
  rec.P = config.ActiveCallTimer;
  rec.B = config.ProtocolRetry;
  rec.star_A = config.TriggerPattern;
  rec.star_B = config.TriggerMask;
  rec.star_C = config.TriggerLength;
  rec.amp_D = toItem(config.Databits, 7);
  rec.amp_P = toItem(config.Parity, 1);
  rec.amp_C = toItem(config.Handshake, 1);
  rec.amp_S = toItem(config.Stopbits, 1);
  rec.V = toItem(config.Nvt, 0);
  rec.amp_F = toItem(config.FlashBuffer, 0);
  return rec;
}

} // namespace qvxapi
