/*
 * Tests of the device search and setup against a UDP device simulator and, for names, an HTTP
 * simulator. SetUp points the configuration at the simulator on loopback, sets it before
 * qvudps_init, then registers callbacks that only count into an Events object passed as the
 * requester pointer. Tests start a search or setup, then poll those counters with a timeout,
 * because the results arrive from the library's own worker. TearDown calls qvudps_uninit and
 * restores the default configuration, so the next test starts from the same state.
 */
#include "devlib/udps/udps.h"
#include "devlib/udps/udps_config.h"
#include "sim/udps/http_sim.h"
#include "sim/udps/udps_sim.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::waitUntil;

// The counters are atomic because the test thread polls them while the library's callbacks raise
// them; countAtDone stays -1 until a search ends.
struct Events {
  std::atomic<int> searchDone{0}, setupDone{0}, searchFailed{0}, setupFailed{0};
  std::atomic<int> countAtDone{-1};
};

// A free UDP port number (with the one below it likely free too).
uint16_t freeUdpPort() {
  // Binding to port 0 lets the system choose a port; getsockname reads it back and the socket is
  // closed so that port is free again.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

class UdpsSearch : public ::testing::Test {
protected:
  void SetUp() override {
    qvudps_config cfg = qvudps_default_config();
    cfg.destination = "127.0.0.1"; // never a broadcast from a test
    cfg.destination_port = sim.port();
    cfg.local_port_first = freeUdpPort();
    // The range runs downward, 20 ports below the first; the uint16_t cast wraps, so a first port
    // of 10 gives 65526.
    cfg.local_port_last = uint16_t(cfg.local_port_first - 20);
    cfg.setup_pause_ms = 100;
    qvudps_set_config(cfg);
    ASSERT_EQ(qvudps_init(), 0);
    qvudps_callback_struct cb;
    qvudps_clr_callback_struct(&cb);
    // The lambdas capture nothing so they convert to plain function pointers; the Events object
    // arrives through the void pointer given to qvudps_search or qvudps_setup.
    cb.on_search_done = [](void *p) {
      auto *e = static_cast<Events *>(p);
      // The table size is taken inside the callback, when the search has just ended.
      e->countAtDone = qvudps_count();
      ++e->searchDone;
    };
    cb.on_setup_done = [](void *p) { ++static_cast<Events *>(p)->setupDone; };
    cb.on_search_failed = [](void *p, const qv_error_record *) {
      ++static_cast<Events *>(p)->searchFailed;
    };
    cb.on_setup_failed = [](void *p, const qv_error_record *) {
      ++static_cast<Events *>(p)->setupFailed;
    };
    qvudps_callback(&cb);
  }
  void TearDown() override {
    EXPECT_EQ(qvudps_uninit(), 0);
    qvudps_set_config(qvudps_default_config());
  }

  std::string errorText() {
    qv_error_record r;
    qvudps_error(&r);
    return r.text;
  }

  // Waiting for the counter to pass its value before the call lets one test run several searches;
  // false when the search is refused or does not end within 15 s.
  bool search(int names = 0) {
    const int before = ev.searchDone;
    if (qvudps_search(names, &ev) != 0)
      return false;
    return waitUntil([&] { return ev.searchDone > before; }, std::chrono::seconds(15));
  }

  // Records are read from the start of the table until qvudps_record_copy stops returning 0.
  std::vector<qvudps_module> records() {
    std::vector<qvudps_module> out;
    qvudps_rewind();
    qvudps_module m;
    while (qvudps_record_copy(&m) == 0)
      out.push_back(m);
    return out;
  }

  sim::UdpsSim sim;
  Events ev;
};

// Device a answers twice but is listed once; the reply with a wrong MAC and the short reply are
// dropped, leaving two records.
TEST_F(UdpsSearch, FindsDevicesOnceAndIgnoresBadReplies) {
  sim::UdpsDevice a;
  a.answers = 2;
  sim::UdpsDevice b;
  b.mac[5] = 2;
  b.type = 20;
  sim::UdpsDevice bad;
  bad.mac[5] = 3;
  bad.bad_mac = true;
  sim::UdpsDevice shortOne;
  shortOne.mac[5] = 4;
  shortOne.short_reply = true;
  for (const auto &d : {a, b, bad, shortOne})
    sim.addDevice(d);
  sim.start();

  ASSERT_TRUE(search());
  EXPECT_EQ(ev.countAtDone, 2);
  const auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_STREQ(recs[0].mac, "00:20:4A:00:00:01");
  EXPECT_STREQ(recs[1].type_name, "Krelbox4");
  EXPECT_EQ(qvudps_search_finish(), 0);
  EXPECT_EQ(ev.searchFailed, 0);
}

// 101 devices overfill the table: it stops at MAX_MODULES and the limit shows in the error text,
// yet the search still ends without a failure callback.
TEST_F(UdpsSearch, TableLimitEndsCollectionWithAMessage) {
  sim.addDevices(101, sim::UdpsDevice{});
  sim.start();
  ASSERT_TRUE(search());
  EXPECT_EQ(qvudps_count(), MAX_MODULES);
  EXPECT_EQ(errorText(), "Count modules >= MAX_MODULES");
  EXPECT_EQ(ev.searchFailed, 0);
}

// A second search against a simulator without devices leaves the table empty, so reading a record
// returns -1.
TEST_F(UdpsSearch, EmptySearchAfterAFullOne) {
  sim.addDevice(sim::UdpsDevice{});
  sim.start();
  ASSERT_TRUE(search());
  EXPECT_EQ(qvudps_count(), 1);
  sim::UdpsSim silent; // a segment without devices
  qvudps_config cfg = qvudps_get_config();
  cfg.destination_port = silent.port();
  qvudps_set_config(cfg);
  silent.start();
  ASSERT_TRUE(search());
  EXPECT_EQ(qvudps_count(), 0);
  qvudps_module m;
  EXPECT_EQ(qvudps_record_copy(&m), -1);
}

// A second search or a second setup is refused while one runs, and a search is refused while a
// setup runs.
TEST_F(UdpsSearch, RefusalsWhileBusy) {
  sim::UdpsDevice d;
  sim.addDevice(d);
  sim.start();
  ASSERT_EQ(qvudps_search(0, &ev), 0);
  EXPECT_EQ(qvudps_search(0, &ev), -1);
  EXPECT_EQ(errorText(), "Search already run");
  ASSERT_TRUE(waitUntil([&] { return ev.searchDone == 1; }, std::chrono::seconds(10)));

  qvudps_config cfg = qvudps_get_config();
  // Long enough to be caught in the middle of it, even when the simulator and
  // this thread are slow to see the datagram on a loaded machine.
  cfg.setup_pause_ms = 5000;
  qvudps_set_config(cfg);
  qvudps_module rec = records().at(0);
  ASSERT_EQ(qvudps_setup(&rec, 0, &ev), 0);
  EXPECT_EQ(qvudps_setup(&rec, 0, &ev), -1);
  EXPECT_EQ(errorText(), "Setup already run");
  // Once the datagram is out, the worker pauses inside the setup.
  ASSERT_TRUE(waitUntil([&] { return !sim.setupsSeen().empty(); }));
  EXPECT_EQ(qvudps_search(0, &ev), -1);
  EXPECT_EQ(errorText(), "Action not success");
  ASSERT_TRUE(waitUntil([&] { return ev.setupDone == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(qvudps_setup_finish(), 0);
}

// A type-31 device whose tag 4 holds 20 is listed as type 20, and no HTTP request is made for its
// name even though names were asked for.
TEST_F(UdpsSearch, TaggedKb4IsNotAskedForItsName) {
  sim::HttpSim http;
  sim::UdpsDevice d;
  d.type = 31;
  d.port = http.port();
  d.tags = {{4, {20}}};
  sim.addDevice(d);
  sim.start();
  ASSERT_TRUE(search(1));
  ASSERT_EQ(qvudps_count(), 1);
  EXPECT_EQ(records()[0].type, 20);
  EXPECT_TRUE(http.requests().empty());
}

// A type-2 device's name is read over HTTP after the search, and with names set the setup writes
// the new name back over HTTP.
TEST_F(UdpsSearch, NamesAreReadAfterTheSearchAndWrittenAfterASetup) {
  sim::HttpSim http;
  http.setResponse("/values.xml", sim::HttpSim::xmlResponse("<DeviceName>Old</DeviceName>"));
  sim::UdpsDevice d;
  d.type = 2; // a device whose name lives on its web server
  d.port = http.port();
  sim.addDevice(d);
  sim.start();
  ASSERT_TRUE(search(1));
  qvudps_module rec = records().at(0);
  EXPECT_STREQ(rec.name, "Old");

  std::strcpy(rec.name, "New");
  rec.flag0 = 1;
  ASSERT_EQ(qvudps_setup(&rec, 1, &ev), 0);
  ASSERT_TRUE(waitUntil([&] { return ev.setupDone == 1; }, std::chrono::seconds(15)));
  EXPECT_EQ(ev.setupFailed, 0);
  EXPECT_EQ(http.lastName(), "New");
  // The setup datagram has no answer: the simulator may take it after the end.
  ASSERT_TRUE(waitUntil([&] { return !sim.setupsSeen().empty(); }));
  const auto setups = sim.setupsSeen();
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_TRUE(setups[0].mac_valid);
  EXPECT_EQ(setups[0].datagram.size(), 48u);
  // flag0 set to 1 shows up as bit 0 of the simulated device's flags.
  EXPECT_EQ(sim.devices()[0].flags & 1, 1);
}

TEST_F(UdpsSearch, SetupOfATaggedDeviceCarriesItsName) {
  sim::UdpsDevice d;
  d.type = 31;
  d.tags = {{1, {0x01}}, {4, {9}}}; // signed with the setup key
  d.use_setup_key = true;
  // The device only accepts setups signed with this key, so the same four values are given to
  // qvudps_set_setup_tea_keys before the setup.
  d.setup_key = {{1, 2, 3, 4}};
  sim.addDevice(d);
  sim.start();
  ASSERT_TRUE(search());
  qvudps_module rec = records().at(0);
  std::strcpy(rec.name, "Tagged");
  std::strcpy(rec.ip, "127.0.0.2");
  qvudps_set_setup_tea_keys(1, 2, 3, 4);
  ASSERT_EQ(qvudps_setup(&rec, 0, &ev), 0);
  ASSERT_TRUE(waitUntil([&] { return ev.setupDone == 1; }, std::chrono::seconds(15)));
  ASSERT_TRUE(waitUntil([&] { return !sim.setupsSeen().empty(); }));
  EXPECT_TRUE(sim.setupsSeen()[0].mac_valid);
  EXPECT_EQ(sim.devices()[0].name, "Tagged");
  EXPECT_EQ(sim.devices()[0].ip, "127.0.0.2");
}

// A setup for a MAC no device has ends with both the failure callback and the done callback.
TEST_F(UdpsSearch, SetupOfAnUnknownDeviceFailsThenEnds) {
  sim.start();
  qvudps_module rec{};
  std::strcpy(rec.mac, "00:00:00:00:00:09");
  ASSERT_EQ(qvudps_setup(&rec, 0, &ev), 0);
  ASSERT_TRUE(waitUntil([&] { return ev.setupDone == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(ev.setupFailed, 1);
  EXPECT_EQ(errorText(), "Module not exist");
}

// The held socket occupies the first port of the range, so the search must bind to one of the 20
// ports below it.
TEST_F(UdpsSearch, LocalPortFallsBackDownwards) {
  // Hold a port, make it the first to try: the search must bind below it.
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  ::getsockname(holder, reinterpret_cast<sockaddr *>(&sa), &len);
  const uint16_t first = ntohs(sa.sin_port);
  qvudps_config cfg = qvudps_get_config();
  cfg.local_port_first = first;
  cfg.local_port_last = uint16_t(first - 20);
  qvudps_set_config(cfg);
  sim.start();
  ASSERT_TRUE(search());
  // A search nobody answers ends on a quiet line, not on the simulator's receipt.
  ASSERT_TRUE(waitUntil([&] { return sim.lastSourcePort() != 0; }));
  EXPECT_LT(sim.lastSourcePort(), first);
  EXPECT_GE(sim.lastSourcePort(), first - 20);
  ::close(holder);
}

// After qvudps_clr_ptr the search still runs to its end, but the cleared requester gets no
// callback.
TEST_F(UdpsSearch, ForgottenRequesterGetsNoCallback) {
  sim.start();
  ASSERT_EQ(qvudps_search(0, &ev), 0);
  qvudps_clr_ptr(&ev);
  ASSERT_TRUE(waitUntil([] { return qvudps_search_finish() == 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(ev.searchDone, 0);
}

// A second init is refused with its own text, while uninit succeeds even when repeated.
TEST(UdpsLife, InitTwiceIsRefused) {
  ASSERT_EQ(qvudps_init(), 0);
  EXPECT_EQ(qvudps_init(), -1);
  qv_error_record r;
  qvudps_error(&r);
  EXPECT_STREQ(r.text, "Init already run");
  EXPECT_EQ(qvudps_uninit(), 0);
  EXPECT_EQ(qvudps_uninit(), 0);
}

} // namespace

namespace {
// Starts at 99 so the check fails if the callback never reached qvudps_setup.
std::atomic<int> setupFromCallback{99};
}

// A setup started from inside the search-done callback is accepted and later ends with its own
// done callback.
TEST_F(UdpsSearch, SetupAskedFromTheSearchDoneCallbackIsTaken) {
  sim::UdpsDevice d;
  sim.addDevice(d);
  sim.start();
  qvudps_callback_struct cb;
  qvudps_clr_callback_struct(&cb);
  cb.on_search_done = [](void *p) {
    qvudps_module m;
    qvudps_rewind();
    if (qvudps_record_copy(&m) == 0)
      setupFromCallback = qvudps_setup(&m, 0, p);
    ++static_cast<Events *>(p)->searchDone;
  };
  cb.on_setup_done = [](void *p) { ++static_cast<Events *>(p)->setupDone; };
  qvudps_callback(&cb);
  ASSERT_TRUE(search());
  EXPECT_EQ(setupFromCallback, 0) << errorText();
  EXPECT_TRUE(waitUntil([&] { return ev.setupDone == 1; }, std::chrono::seconds(10)));
}
