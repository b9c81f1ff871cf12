/*
 * Checks the conversions between TTcpsConfig and the library's qvquiet_config record. Unset items
 * are -1 or empty strings on the config side, and the tests check how they appear in the record.
 * The tests also pin the numeric mappings between record codes and config values, a text cut to
 * the record's field size, and a conversion there and back.
 */
#include "devobj/tcps/tcps_config.h"

#include <gtest/gtest.h>

#include <cstring>

using qvxapi::TcpsConfigFromRecord;
using qvxapi::TcpsConfigToRecord;
using qvxapi::TTcpsConfig;

namespace {

// Starts every record with all of its items unset, as cleared by qvquiet_conf_clr.
qvquiet_config cleared() {
  qvquiet_config rec;
  qvquiet_conf_clr(&rec);
  return rec;
}

} // namespace

TEST(TcpsConfig, NewConfigIsUnset) {
  const TTcpsConfig c;
  EXPECT_EQ(c.Port, -1);
  EXPECT_EQ(c.Parity, -1);
  EXPECT_EQ(c.TriggerLength, -1);
  EXPECT_TRUE(c.Mac.empty());
  EXPECT_TRUE(c.ServerIp.empty());
  // ... and converts into a record without any set field.
  EXPECT_FALSE(qvquiet_config_has_set_field(TcpsConfigToRecord(c)));
}

TEST(TcpsConfig, FromRecord) {
  qvquiet_config rec = cleared();
  std::strcpy(rec.mac, "00:20:4A:00:00:01");
  std::strcpy(rec.I, "192.168.1.42");
  std::strcpy(rec.S, "0.0.0.0");
  rec.J = 10001;
  rec.amp_B = 9600;
  rec.amp_D = 8;
  rec.amp_P = 3;
  rec.amp_C = 2;
  rec.amp_S = 1;
  rec.U = 5000;
  rec.P = 273;
  rec.B = 3;
  rec.V = 1;
  rec.amp_F = 0;
  rec.star_A = 10;
  rec.star_B = 11;
  rec.star_C = 12;
  // The serial codes shift on the way into the config: data bits 8 gives 1, and parity, handshake
  // and stop bits each come out one lower than the record's code.
  const TTcpsConfig c = TcpsConfigFromRecord(rec);
  EXPECT_EQ(c.Mac, "00:20:4A:00:00:01");
  EXPECT_EQ(c.Ip, "192.168.1.42");
  EXPECT_EQ(c.ServerIp, "0.0.0.0");
  EXPECT_EQ(c.Port, 10001);
  EXPECT_EQ(c.Baudrate, 9600);
  EXPECT_EQ(c.Databits, 1);
  EXPECT_EQ(c.Parity, 2);
  EXPECT_EQ(c.Handshake, 1);
  EXPECT_EQ(c.Stopbits, 0);
  EXPECT_EQ(c.ServerPort, 5000);
  EXPECT_EQ(c.ActiveCallTimer, qvxapi::TcpsUpload1Hour);
  EXPECT_EQ(c.ProtocolRetry, 3);
  EXPECT_EQ(c.Nvt, 1);
  EXPECT_EQ(c.FlashBuffer, 0);
  EXPECT_EQ(c.TriggerPattern, 10);
  EXPECT_EQ(c.TriggerMask, 11);
  EXPECT_EQ(c.TriggerLength, 12);
}

// Every numeric item of a cleared record reads back as -1, and the address reads back as an empty
// string.
TEST(TcpsConfig, UnsetItemsReadAsUnset) {
  const TTcpsConfig c = TcpsConfigFromRecord(cleared());
  for (int32_t v : {c.Port, c.Baudrate, c.Databits, c.Parity, c.Handshake, c.Stopbits, c.ServerPort,
                    c.ActiveCallTimer, c.ProtocolRetry, c.Nvt, c.FlashBuffer, c.TriggerPattern,
                    c.TriggerMask, c.TriggerLength})
    EXPECT_EQ(v, -1);
  EXPECT_TRUE(c.Ip.empty());
}

TEST(TcpsConfig, ToRecord) {
  TTcpsConfig c;
  c.Mac = "11:22:33:44:55:66";
  c.Ip = "10.0.0.7";
  c.ServerIp = "10.0.0.1234567890"; // cut to 15 characters
  c.Port = 4001;
  c.Databits = 0;
  c.Parity = 4;
  c.Handshake = 0;
  c.Stopbits = 1;
  c.Nvt = 0;
  c.FlashBuffer = 1;
  c.TriggerMask = 0;
  const qvquiet_config rec = TcpsConfigToRecord(c);
  // The record's mac stays empty even though Mac is set, so Mac is not written into the record.
  EXPECT_STREQ(rec.mac, "");
  EXPECT_STREQ(rec.I, "10.0.0.7");
  EXPECT_STREQ(rec.S, "10.0.0.12345678");
  EXPECT_EQ(rec.J, 4001);
  // The reverse shifts: Databits 0 becomes code 7, and Parity, Handshake and Stopbits each go up
  // by one (4 to 5, 0 to 1, 1 to 2).
  EXPECT_EQ(rec.amp_D, 7);
  EXPECT_EQ(rec.amp_P, 5);
  EXPECT_EQ(rec.amp_C, 1);
  EXPECT_EQ(rec.amp_S, 2);
  EXPECT_EQ(rec.V, 0);
  EXPECT_EQ(rec.amp_F, 1);
  EXPECT_EQ(rec.star_B, 0);
  // Items left at -1 in the config stay -1 in the record.
  EXPECT_EQ(rec.amp_B, -1);
  EXPECT_EQ(rec.star_A, -1);
  EXPECT_EQ(rec.U, -1);
}

TEST(TcpsConfig, ParityMinusOneLeavesTheItemUnset) {
  TTcpsConfig c;
  c.Parity = -1;
  c.Baudrate = 19200;
  const qvquiet_config rec = TcpsConfigToRecord(c);
  // An unset Parity is stored as 255 in the record, not as -1.
  EXPECT_EQ(rec.amp_P, 255);
  char out[QVQUIET_COMMAND_MAX];
  EXPECT_EQ(qvquiet_format_command(rec, 16, out), 0u); // no &P command
}

TEST(TcpsConfig, RoundTrip) {
  TTcpsConfig c;
  c.Ip = "10.1.2.3";
  c.ServerIp = "0.0.0.0";
  c.Port = 1;
  c.Baudrate = 115200;
  c.Databits = 1;
  c.Parity = 0;
  c.Handshake = 3;
  c.Stopbits = 0;
  c.ServerPort = 9;
  c.ActiveCallTimer = qvxapi::TcpsUpload24Hours;
  c.ProtocolRetry = 2;
  c.Nvt = 1;
  c.FlashBuffer = 0;
  c.TriggerPattern = 7;
  c.TriggerMask = 8;
  c.TriggerLength = 9;
  // Each compared item must come back equal after converting to a record and back.
  const TTcpsConfig back = TcpsConfigFromRecord(TcpsConfigToRecord(c));
  EXPECT_EQ(back.Ip, c.Ip);
  EXPECT_EQ(back.ServerIp, c.ServerIp);
  EXPECT_EQ(back.Baudrate, c.Baudrate);
  EXPECT_EQ(back.Databits, c.Databits);
  EXPECT_EQ(back.Parity, c.Parity);
  EXPECT_EQ(back.Handshake, c.Handshake);
  EXPECT_EQ(back.Stopbits, c.Stopbits);
  EXPECT_EQ(back.ActiveCallTimer, c.ActiveCallTimer);
  EXPECT_EQ(back.Nvt, c.Nvt);
  EXPECT_EQ(back.FlashBuffer, c.FlashBuffer);
  EXPECT_EQ(back.TriggerLength, c.TriggerLength);
}
