// Auto-detection of telnet, TEA and REPBUF from the device's behaviour and
// banner, then the download with what was found.
#include "devlib/dowtty/dowtty_test_fixture.h"
#include "devlib/dowtty/stream_parser.h"

using sim::Kb2Config;

// A REPBUF device is recognised from its banner alone. Detection finds telnet after sending
// exactly one AYT, finds no TEA and finds REPBUF. The download then runs with those findings and
// delivers the 3000 bytes from read pointer 0 up to write pointer 3000.
TEST_F(DowttyTest, DetectsARepbufDeviceByItsBanner) {
  Kb2Config cfg;
  cfg.mode = Kb2Config::Mode::repbuf;
  cfg.banner = "<DUD51 H V2.4 0A1B2C3#*RepBuf>";
  cfg.read_ptr = 0;
  cfg.write_ptr = 3000;
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.auto_detect = 1;
  const int h = openClient(dev, s);
  ASSERT_TRUE(rec.wait([&] { return rec.detected; }));
  EXPECT_EQ(rec.det_telnet, 1);
  EXPECT_EQ(rec.det_tea, 0);
  EXPECT_EQ(rec.det_repbuf, 1);
  EXPECT_EQ(dev.ayt_count(), 1);
  ASSERT_TRUE(rec.wait([&] { return rec.data.size() == 3000; }));
  ASSERT_EQ(rec.banners.size(), 1u); // replayed from what detection saw
  EXPECT_EQ(rec.banners[0], "H V2.4 0A1B2C3#*RepBuf");
  EXPECT_EQ(rec.modes[0], "RepBuf");
  // The MAC text is the prefix followed by the first six hex digits of "0A1B2C3", paired as
  // 0A:1B:2C. The seventh digit does not appear.
  EXPECT_EQ(rec.macs[0], std::string(QVDOWTTY_MAC_PREFIX) + "0A:1B:2C");
  // Two connections are expected: one used for detection and one for the download itself.
  EXPECT_EQ(dev.connections(), 2);
  qvdowtty_close(h);
}

// With an empty banner, detection reports no telnet, no TEA and no REPBUF. The raw data is still
// delivered on the download connection.
TEST_F(DowttyTest, NoBannerMeansNoTelnetAndTheDataStillArrive) {
  Kb2Config cfg;
  cfg.banner = "";
  cfg.raw_data = bytes("first connection data");
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.auto_detect = 1;
  const int h = openClient(dev, s);
  ASSERT_TRUE(rec.wait([&] { return rec.detected; }));
  EXPECT_EQ(rec.det_telnet, 0);
  EXPECT_EQ(rec.det_tea, 0);
  EXPECT_EQ(rec.det_repbuf, 0);
  // Once from the detection connection, once from the download connection.
  ASSERT_TRUE(rec.wait([&] { return rec.data.size() == 2 * cfg.raw_data.size(); }));
  EXPECT_EQ(rec.text(), "first connection datafirst connection data");
  qvdowtty_close(h);
}

// When the device challenges at once, its first chunk is enough to detect TEA. The key is taken
// from the device's own config, so the answer is accepted and the device counts one authorisation.
TEST_F(DowttyTest, DetectsTeaFromTheDevicesFirstChunk) {
  Kb2Config cfg;
  cfg.telnet = true;
  cfg.tea = Kb2Config::Tea::challenge;
  cfg.banner = "<DUD51 H V2.4 0A1B2C3#*Raw>";
  cfg.raw_data = bytes("after TEA");
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.auto_detect = 1;
  dowttySetKey(s, cfg.tea_key.c_str());
  const int h = openClient(dev, s);
  ASSERT_TRUE(rec.wait([&] { return rec.detected; }));
  EXPECT_EQ(rec.det_telnet, 1);
  EXPECT_EQ(rec.det_tea, 1);
  EXPECT_EQ(rec.det_repbuf, 0);
  ASSERT_TRUE(rec.wait([&] { return rec.text() == "after TEA"; }));
  EXPECT_EQ(dev.authorised_count(), 1);
  qvdowtty_close(h);
}

// The banner starts as a match with "<DUD51 H" but is never closed, and it runs to 8 + 127 = 135
// bytes. Detection reports no telnet even though the device uses telnet. The whole banner reaches
// on_data unchanged, and no banner callback fires.
TEST_F(DowttyTest, LongBannerWithoutCloseIsDeliveredAsData) {
  Kb2Config cfg;
  cfg.telnet = true;
  std::string banner = "<DUD51 H";
  for (int i = 0; i < 127; ++i)
    banner += char('A' + i % 26);
  cfg.banner = banner; // never closed with ">"
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.auto_detect = 1;
  const int h = openClient(dev, s);
  ASSERT_TRUE(rec.wait([&] { return rec.detected; }));
  EXPECT_EQ(rec.det_telnet, 0);
  ASSERT_TRUE(rec.wait([&] { return rec.size() == banner.size(); }));
  EXPECT_EQ(rec.text(), banner);
  EXPECT_TRUE(rec.banners.empty());
  qvdowtty_close(h);
}
