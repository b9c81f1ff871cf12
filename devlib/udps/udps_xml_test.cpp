/*
 * Tests of the device name exchange over HTTP and of the status and extraction rules. Each name
 * test starts its own HTTP simulator on loopback, sets the document it serves, calls the name
 * function with type 2 or another type, and checks the return value, the name and the text left in
 * the family's error record. The rule tests work on a fixed status document, changing one part per
 * case.
 */
#include "devlib/udps/udps.h"
#include "devlib/udps/udps_error.h"
#include "devlib/udps/udps_xml.h"
#include "sim/udps/http_sim.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::string errorText() {
  return qvudps_error_copy().text;
}

TEST(UdpsXml, ReadsTheNameFromTheValuesDocument) {
  sim::HttpSim http;
  http.setResponse("/values.xml",
                   sim::HttpSim::xmlResponse("<Root><DeviceName>Front desk</DeviceName></Root>"));
  // Prefilled so the check shows the buffer is overwritten.
  char name[101] = "x";
  ASSERT_EQ(qvudps_xml_get_name("127.0.0.1", http.port(), 2, name), 0);
  EXPECT_STREQ(name, "Front desk");
  EXPECT_EQ(http.requests().at(0), "GET /values.xml HTTP/1.0");
}

TEST(UdpsXml, NameFailures) {
  sim::HttpSim http;
  char name[101];
  const std::string longName(150, 'a');
  http.setResponse("/values.xml",
                   sim::HttpSim::xmlResponse("<DeviceName>" + longName + "</DeviceName>"));
  // A 150-character name still succeeds, cut to its first 100 characters.
  ASSERT_EQ(qvudps_xml_get_name("127.0.0.1", http.port(), 2, name), 0);
  EXPECT_EQ(std::string(name), longName.substr(0, 100));

  // Only the opening tag: -1 with the name emptied.
  http.setResponse("/values.xml", sim::HttpSim::xmlResponse("<DeviceName>open only"));
  EXPECT_EQ(qvudps_xml_get_name("127.0.0.1", http.port(), 2, name), -1);
  EXPECT_EQ(errorText(), "DeviceName not found");
  EXPECT_STREQ(name, "");

  http.setResponse("/values.xml", "");
  EXPECT_EQ(qvudps_xml_get_name("127.0.0.1", http.port(), 2, name), -1);
  EXPECT_EQ(errorText(), "XML file not found");

  // A response of exactly UDPS_XML_FILE_SIZE bytes already exceeds the limit, which fails at
  // equality.
  http.setResponse("/values.xml", std::string(UDPS_XML_FILE_SIZE, 'z'));
  EXPECT_EQ(qvudps_xml_get_name("127.0.0.1", http.port(), 2, name), -1);
  EXPECT_EQ(errorText(), "XML file size >= UDPS_XML_FILE_SIZE");
}

// The simulator never closes, so the read ends on the quiet window and still yields the name.
TEST(UdpsXml, ResponseEndsWhenADeviceKeepsTheLineOpen) {
  sim::HttpSim http;
  http.setKeepOpen(true);
  http.setResponse("/values.xml", sim::HttpSim::xmlResponse("<DeviceName>Kept</DeviceName>"));
  char name[101];
  ASSERT_EQ(qvudps_xml_get_name("127.0.0.1", http.port(), 2, name), 0);
  EXPECT_STREQ(name, "Kept");
}

// The simulator is destroyed so nothing listens on its port; depending on when the refusal shows,
// either connect text is stored.
TEST(UdpsXml, ConnectFailureIsReported) {
  int port;
  {
    sim::HttpSim gone;
    port = gone.port();
  }
  char name[101];
  EXPECT_EQ(qvudps_xml_get_name("127.0.0.1", port, 2, name), -1);
  EXPECT_TRUE(errorText() == "Connect module failed" || errorText() == "Socket connect failure")
      << errorText();
}

TEST(UdpsXml, WritesTheNameThroughTheSetupDocument) {
  sim::HttpSim http;
  ASSERT_EQ(qvudps_xml_set_name("127.0.0.1", http.port(), "Lobby", 2), 0);
  const auto req = http.requests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req[0], "POST /setup.xml HTTP 1.0");
  EXPECT_EQ(req[1], "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root>\n<Network>\n<Name>Lobby"
                    "</Name>\n</Network>\n</Root>");
  EXPECT_EQ(http.lastName(), "Lobby");
}

// 20 is the KB4 type; 9 and 7 are refused by the same check, and no request reaches the simulator.
TEST(UdpsXml, SetNameRefusedForKb4AndOtherClassesWithoutConnecting) {
  sim::HttpSim http;
  for (int type : {20, 9, 7}) {
    EXPECT_EQ(qvudps_xml_set_name("127.0.0.1", http.port(), "x", type), -1);
    EXPECT_EQ(errorText(), "This device 'set name via xml' not support");
  }
  EXPECT_TRUE(http.requests().empty());
}

const std::string kStatus = "HTTP/1.0 200 OK\r\n\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                            "<Root><Device><FwName>KB4_LQVD_1.07</FwName></Device>"
                            "<Output><Mode>TCP_RAW_server</Mode><Port>4002</Port></Output></Root>";

TEST(UdpsXml, Kb4StatusDocumentCheck) {
  EXPECT_TRUE(qvudps_kb4_status_valid(kStatus.data(), kStatus.size()));
  // Each case replaces the first occurrence of `from` with `to`; the first three move FwName
  // below, onto and above the configured prefix, the last two remove a Root tag or the blank line
  // before the declaration.
  struct Case {
    std::string from, to;
    bool valid;
  } cases[] = {
      {"KB4_LQVD_1.07", "KB4_lqvc", false}, // sorts below the prefix
      {"KB4_LQVD_1.07", "KB4_lqvd", true},  // exactly the prefix
      {"KB4_LQVD_1.07", "KB5", true},       // sorts after it
      {"</Root>", "", false},
      {"\r\n\r\n<?xml", "\r\n<?xml", false},
  };
  for (const auto &c : cases) {
    std::string doc = kStatus;
    doc.replace(doc.find(c.from), c.from.size(), c.to);
    EXPECT_EQ(qvudps_kb4_status_valid(doc.data(), doc.size()), c.valid) << c.to;
  }
}

TEST(UdpsXml, ExtractionRule) {
  std::string mode;
  int port = -1;
  ASSERT_TRUE(qvudps_kb4_output(kStatus.data(), kStatus.size(), &mode, &port));
  EXPECT_EQ(mode, "TCP_RAW_server");
  EXPECT_EQ(port, 4002);

  std::string v;
  const std::string swapped = "</Mode><Mode>x";
  EXPECT_FALSE(qvudps_xml_extract(swapped.data(), swapped.size(), 0, "Mode", &v));
  // "<Mode>" plus 95 characters makes 101, one over the limit; with 94 it is exactly 100 and
  // passes.
  const std::string longValue = "<Mode>" + std::string(95, 'm') + "</Mode>";
  EXPECT_FALSE(qvudps_xml_extract(longValue.data(), longValue.size(), 0, "Mode", &v));
  EXPECT_EQ(v, "");
  const std::string okValue = "<Mode>" + std::string(94, 'm') + "</Mode>";
  EXPECT_TRUE(qvudps_xml_extract(okValue.data(), okValue.size(), 0, "Mode", &v));
  const std::string badPort = "<Output><Port>12ab</Port></Output>";
  ASSERT_TRUE(qvudps_kb4_output(badPort.data(), badPort.size(), &mode, &port));
  EXPECT_EQ(port, 0);
}

} // namespace
