/*
 * Checks the datagram layer against replies built by the simulator. It covers the search request
 * layout, field decoding of an untagged reply and the type-code capability table. It also covers
 * tag parsing, rejection of bad replies and a setup datagram built from a parsed reply.
 */
#include "devlib/udps/udps_config.h"
#include "devlib/udps/udps_datagram.h"
#include "sim/udps/udps_sim.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Parsing succeeds only when the simulator signs with the same default key words.
qv_tea_key searchKey() {
  return qvudps_search_key(qvudps_default_config());
}

bool parse(const std::vector<uint8_t> &d, qvudps_module *m) {
  uint8_t mac[6];
  return qvudps_parse_reply(d.data(), d.size(), searchKey(), m, mac);
}

TEST(UdpsDatagram, SearchRequestLayout) {
  const auto d = qvudps_search_request(qvudps_default_config().vendor_text);
  ASSERT_EQ(d.size(), 48u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(d[i], 0xFF);
  EXPECT_EQ(std::string(d.begin() + 6, d.begin() + 32), "IIIIMMMMFFFFWWWWUC12345678");
  EXPECT_EQ(std::string(d.begin() + 32, d.end()), "(c)quarvelkb.net");
}

TEST(UdpsDatagram, ReplyFieldsAndUntaggedCapabilities) {
  sim::UdpsDevice dev;
  dev.mac[5] = 0xCC;
  dev.ip = "192.0.2.7";
  dev.addr_x = "10.1.2.3";
  dev.type = 9;
  dev.fw_major = 3;
  dev.fw_minor = 12;
  dev.fw_release = 5;
  dev.flags = 0x2B; // bits 0, 1, 3, 5
  dev.port = 0x1234;
  qvudps_module m;
  ASSERT_TRUE(parse(sim::UdpsSim::reply(dev, sim::udpsDefaultSearchKey()), &m));
  EXPECT_STREQ(m.mac, "00:20:4A:00:00:CC");
  EXPECT_STREQ(m.ip, "192.0.2.7");
  EXPECT_STREQ(m.addr_x, "10.1.2.3");
  EXPECT_STREQ(m.firmware, "3.12.5");
  EXPECT_EQ(m.type, 9);
  EXPECT_STREQ(m.type_name, "Krelbox2");
  EXPECT_EQ(m.port, 0x1234);
  // Rebuilds byte 28 from the six flag bits: 0x2B = 1 + 2 + 8 + 32.
  EXPECT_EQ(m.flag0 + 2 * m.flag1 + 4 * m.flag2 + 8 * m.flag3 + 16 * m.flag4 + 32 * m.flag5, 0x2B);
  EXPECT_EQ(m.ext_flag3, 1);
  EXPECT_EQ(m.ext_flag5, 1);
  EXPECT_EQ(m.ext_value6, 99);
  EXPECT_EQ(m.has_web_port, 0);
  EXPECT_EQ(m.has_name, 0);
  EXPECT_EQ(m.name[0], 0);
}

TEST(UdpsDatagram, CapabilitiesFollowTheTypeCode) {
  struct Case {
    unsigned type;
    int web, flag2, flag3, name;
  } cases[] = {{0, 0, 0, 1, 0},  {2, 1, 1, 0, 1},  {5, 1, 0, 0, 0},  {7, 0, 0, 1, 0},
               {8, 1, 0, 0, 0},  {13, 1, 1, 0, 1}, {18, 0, 0, 1, 0}, {20, 1, 1, 0, 0},
               {21, 1, 0, 0, 1}, {26, 1, 1, 0, 1}, {27, 0, 0, 0, 0}};
  for (const auto &c : cases) {
    sim::UdpsDevice dev;
    dev.type = c.type;
    qvudps_module m;
    ASSERT_TRUE(parse(sim::UdpsSim::reply(dev, sim::udpsDefaultSearchKey()), &m));
    EXPECT_EQ(m.has_web_port, c.web) << c.type;
    EXPECT_EQ(m.web_port, c.web ? dev.port : 0) << c.type;
    EXPECT_EQ(m.ext_flag2, c.flag2) << c.type;
    EXPECT_EQ(m.ext_flag3, c.flag3) << c.type;
    EXPECT_EQ(m.has_name, c.name) << c.type;
  }
  EXPECT_STREQ(qvudps_model_name(27), "Reserved for future devices");
}

TEST(UdpsDatagram, TaggedReply) {
  sim::UdpsDevice dev;
  dev.type = 31;
  const std::string longName(150, 'n');
  // Tag 1 value 0x03 sets use_setup_key and has_web_port, tag 4 turns the type into 20, and tag 5
  // bytes 0x01 0xBB read as 443.
  dev.tags = {{1, {0x03}},          {2, std::vector<uint8_t>(longName.begin(), longName.end())},
              {9, {1, 2, 3}}, // unknown, skipped
              {3, {'M', 'o', 'd'}}, {4, {20}},
              {5, {0x01, 0xBB}},    {7, {1, 2, 3}}}; // three bytes read as 0
  qvudps_module m;
  ASSERT_TRUE(parse(sim::UdpsSim::reply(dev, sim::udpsDefaultSearchKey()), &m));
  EXPECT_EQ(m.type, 20);
  EXPECT_EQ(m.use_setup_key, 1);
  EXPECT_EQ(m.has_web_port, 1);
  EXPECT_EQ(m.web_port, 443);
  EXPECT_EQ(std::string(m.name), std::string(100, 'n'));
  EXPECT_EQ(m.has_name, 1);
  EXPECT_STREQ(m.type_name, "Mod");
  EXPECT_EQ(m.ext_value7, 0);
}

TEST(UdpsDatagram, IgnoredReplies) {
  sim::UdpsDevice dev;
  qvudps_module m;
  dev.bad_mac = true;
  EXPECT_FALSE(parse(sim::UdpsSim::reply(dev, sim::udpsDefaultSearchKey()), &m));
  dev.bad_mac = false;
  dev.short_reply = true;
  EXPECT_FALSE(parse(sim::UdpsSim::reply(dev, sim::udpsDefaultSearchKey()), &m));
}

TEST(UdpsDatagram, TagRunningPastTheDatagramStopsTheWalk) {
  sim::UdpsDevice dev;
  dev.type = 31;
  auto r = sim::UdpsSim::reply(dev, sim::udpsDefaultSearchKey());
  r.pop_back(); // drop 0xFF
  r.push_back(2);
  // A length of 200 with one byte left fails the bounds check before any value is read.
  r.push_back(200); // announces more than there is
  r.push_back('x');
  qvudps_module m;
  ASSERT_TRUE(parse(r, &m));
  // The cut-off tag is dropped whole, so no partial name is stored.
  EXPECT_EQ(m.has_name, 0);
}

TEST(UdpsDatagram, SetupDatagram) {
  sim::UdpsDevice dev;
  dev.type = 31;
  dev.flags = 0xFF;
  qvudps_module found;
  uint8_t mac[6];
  // Only the first 49 bytes are parsed: the 48-byte block and one more byte.
  ASSERT_TRUE(qvudps_parse_reply(sim::UdpsSim::reply(dev, sim::udpsDefaultSearchKey()).data(), 49,
                                 searchKey(), &found, mac));
  qvudps_module req = found;
  std::strcpy(req.ip, "192.0.2.9");
  std::strcpy(req.addr_m, "not an address");
  std::strcpy(req.name, "Desk");
  req.port = 4001;
  req.flag0 = req.flag1 = req.flag2 = req.flag4 = req.flag5 = 0;
  req.flag3 = 0; // ignored: bit 3 keeps the received value
  const auto d = qvudps_setup_datagram(&found, mac, req, searchKey());
  // 48-byte block, tag and length, the four name bytes, then the 0xFF end.
  ASSERT_EQ(d.size(), 48u + 2 + 4 + 1);
  EXPECT_EQ(0, std::memcmp(d.data(), mac, 6));
  EXPECT_EQ(d[6], 192);
  EXPECT_EQ(d[9], 9);
  // The unparseable addr_m becomes 255.255.255.255.
  for (int i = 10; i < 14; ++i)
    EXPECT_EQ(d[i], 255);
  EXPECT_EQ(d[28], 0xC8); // bits 3, 6, 7 kept
  EXPECT_EQ(found.raw_28, 0xC8);
  EXPECT_EQ(d[30], 4001 >> 8);
  EXPECT_EQ(d[31], 4001 & 255);
  const qv_tea_key key = searchKey();
  EXPECT_TRUE(qv_tea_check_mac(d.data(), &key)); // over bytes 0-39 only
  EXPECT_EQ(d[48], 2);
  EXPECT_EQ(d[49], 4);
  EXPECT_EQ(std::string(d.begin() + 50, d.begin() + 54), "Desk");
  EXPECT_EQ(d.back(), 0xFF);
}

} // namespace
