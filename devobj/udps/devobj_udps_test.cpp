/*
 * Tests TUdps against a loopback device simulator. SetUp points the process-wide library
 * configuration at the simulator, and each test then drives Search or Setup and checks the return
 * codes and the exact order of events. watch records each event as a string and checks that it
 * fired on the owner's thread, and seen waits for a given event. Timing checks use
 * waitWithoutEvents, so the library's end is seen before any queued done message is handled.
 */
#include "devlib/udps/udps.h"
#include "devlib/udps/udps_config.h"
#include "devobj/udps/udps_object.h"
#include "sim/udps/loopback_search.h"
#include "sim/udps/udps_sim.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qvxapi;
using testsupport::waitUntil;
using Clock = std::chrono::steady_clock;

// A bounded wait that leaves the owner's events queued.
bool waitWithoutEvents(const std::function<bool()> &condition) {
  // Polls every millisecond for at most 10 seconds and never runs the event loop, so messages
  // posted by the worker stay queued until a later wait handles them.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (Clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class UdpsObject : public ::testing::Test {
protected:
  void SetUp() override {
    testsupport::qtApp();
    qvudps_config cfg = sim::LoopbackSearchConfig(sim.port());
    cfg.setup_pause_ms = 50;
    qvudps_set_config(cfg);
  }
  // Restores the library default, so a destination or port changed by one test cannot carry into
  // the next.
  void TearDown() override { qvudps_set_config(qvudps_default_config()); }

  // Records every event as "<name>" or "error<kind>:<text>", checking the thread.
  void watch(TUdps &u) {
    auto simple = [this](const char *name) {
      return MakeHandler<TSdkSimpleEventArgs>([this, name](const TSdkSimpleEventArgs &) {
        EXPECT_EQ(QThread::currentThread(), QApplication::instance()->thread());
        events.push_back(name);
        if (std::string(name) == "searchDone")
          searchDoneAt = Clock::now();
      });
    };
    u.SetOnSearch(simple("search"));
    u.SetOnSearchDone(simple("searchDone"));
    u.SetOnSetup(simple("setup"));
    u.SetOnSetupDone(simple("setupDone"));
    u.SetOnError(MakeHandler<TSdkErrorEventArgs>([this](const TSdkErrorEventArgs &e) {
      EXPECT_EQ(QThread::currentThread(), QApplication::instance()->thread());
      events.push_back("error" + std::to_string(e.Kind) + ":" + e.Text);
    }));
  }

  bool seen(const std::string &e) {
    return waitUntil([&] {
      for (const auto &x : events)
        if (x == e)
          return true;
      return false;
    });
  }

  sim::UdpsSim sim;
  std::vector<std::string> events;
  Clock::time_point searchDoneAt;
};

TEST_F(UdpsObject, SearchDeliversDevicesAfterTheDelay) {
  sim::UdpsDevice a;
  a.name = "";
  sim::UdpsDevice b;
  b.mac[5] = 2;
  b.type = 20;
  sim.addDevice(a);
  sim.addDevice(b);
  sim.start();
  TUdps u(nullptr);
  watch(u);

  // OnSearch fires inside Search. While State is 1, a second Search, GetCount and GetDevice each
  // return -2 (busy).
  ASSERT_EQ(u.Search(), 0);
  EXPECT_EQ(events, std::vector<std::string>{"search"});
  EXPECT_EQ(u.Search(), -2);
  EXPECT_EQ(u.GetCount(), -2);
  TUdpsDevice d;
  EXPECT_EQ(u.GetDevice(0, &d), -2);

  // The library's end, then the event about 200 ms later on this thread. The
  // end is awaited with the events left queued, so the delay cannot have
  // started before it is taken, however late this thread sees the end.
  ASSERT_TRUE(waitWithoutEvents([] { return qvudps_search_finish() == 0; }));
  const auto libraryDone = Clock::now();
  ASSERT_TRUE(seen("searchDone"));
  // The delay is 200 ms. The 120 ms bound leaves room for timer slack and still shows that the
  // done event did not follow the library's end at once.
  EXPECT_GE(searchDoneAt - libraryDone, std::chrono::milliseconds(120));

  // Devices keep the order in which the simulator was given them, so index 1 is b, and its MAC
  // ends in the 02 set in mac[5].
  ASSERT_EQ(u.GetCount(), 2);
  ASSERT_EQ(u.GetDevice(1, &d), 0);
  EXPECT_EQ(d.Mac, "00:20:4A:00:00:02");
  EXPECT_EQ(d.Type, 20);
  EXPECT_EQ(d.TypeName, "Krelbox4");
  EXPECT_EQ(u.GetDevice(2, &d), -3);
  EXPECT_EQ(u.GetDevice(-1, &d), -3);
}

TEST_F(UdpsObject, EmptySearchAfterAFullOneLeavesNoDevices) {
  sim.addDevice(sim::UdpsDevice{});
  sim.start();
  TUdps u(nullptr);
  watch(u);
  ASSERT_EQ(u.Search(), 0);
  ASSERT_TRUE(seen("searchDone"));
  ASSERT_EQ(u.GetCount(), 1);

  // A second simulator with no devices answers nothing, so the new search must empty the list
  // rather than keep the earlier device.
  sim::UdpsSim silent;
  silent.start();
  qvudps_config cfg = qvudps_get_config();
  cfg.destination_port = silent.port();
  qvudps_set_config(cfg);
  events.clear();
  ASSERT_EQ(u.Search(), 0);
  ASSERT_TRUE(seen("searchDone"));
  EXPECT_EQ(u.GetCount(), 0);
}

TEST_F(UdpsObject, SetupChangesTheDeviceAndBadIndexFiresNothing) {
  sim.addDevice(sim::UdpsDevice{});
  sim.start();
  TUdps u(nullptr);
  watch(u);
  ASSERT_EQ(u.Search(), 0);
  ASSERT_TRUE(seen("searchDone"));
  TUdpsDevice d;
  ASSERT_EQ(u.GetDevice(0, &d), 0);

  events.clear();
  // With Count 1, index 1 is out of range. The index check comes before the request, so neither
  // OnSetup nor OnError fires.
  EXPECT_EQ(u.Setup(1, d), -3);
  EXPECT_TRUE(events.empty());

  d.Ip = "127.0.0.9";
  d.Port = 4100;
  d.Flag0 = 1;
  ASSERT_EQ(u.Setup(0, d), 0);
  ASSERT_TRUE(seen("setupDone"));
  EXPECT_EQ(events.front(), "setup");
  // The setup datagram has no answer: the simulator may take it after the end.
  ASSERT_TRUE(waitUntil([&] { return sim.setupsSeen().size() == 1; }));
  EXPECT_EQ(sim.devices()[0].ip, "127.0.0.9");
  EXPECT_EQ(sim.devices()[0].port, 4100);
  EXPECT_EQ(sim.devices()[0].flags & 1, 1);

  events.clear();
  // SetupWithFlag5 sends the stored record with flag5 set. The record still holds the Ip, Port and
  // Flag0 written by the earlier Setup, which is why GetDevice then reports Flag0 as 1.
  ASSERT_EQ(u.SetupWithFlag5(0), 0);
  ASSERT_TRUE(seen("setupDone"));
  ASSERT_TRUE(waitUntil([&] { return sim.setupsSeen().size() == 2; }));
  EXPECT_EQ(sim.devices()[0].flags & 0x20, 0x20);
  ASSERT_EQ(u.GetDevice(0, &d), 0);
  EXPECT_EQ(d.Flag0, 1);
}

TEST_F(UdpsObject, FailedSetupGivesErrorThenDone) {
  sim.addDevice(sim::UdpsDevice{});
  sim.start();
  TUdps u(nullptr);
  watch(u);
  ASSERT_EQ(u.Search(), 0);
  ASSERT_TRUE(seen("searchDone"));
  qvudps_config cfg = qvudps_get_config();
  cfg.destination = "not an address"; // the send fails
  qvudps_set_config(cfg);
  TUdpsDevice d;
  ASSERT_EQ(u.GetDevice(0, &d), 0);
  events.clear();
  // Setup is still accepted, returning 0 and firing OnSetup. The failure comes later from the
  // worker, as OnError kind 1 followed by OnSetupDone.
  ASSERT_EQ(u.Setup(0, d), 0);
  ASSERT_TRUE(seen("setupDone"));
  EXPECT_EQ(events, (std::vector<std::string>{"setup", "error1:Sendto failed", "setupDone"}));
}

TEST_F(UdpsObject, LibraryRefusalFiresErrorAtOnce) {
  sim.start();
  TUdps first(nullptr);
  TUdps second(nullptr);
  watch(second);
  ASSERT_EQ(first.Search(), 0);
  // The library runs one search per process, so the second object's request is refused: it returns
  // -1, OnError kind 0 fires inside the call, and its State goes back to 0.
  EXPECT_EQ(second.Search(), -1);
  EXPECT_EQ(events, std::vector<std::string>{"error0:Search already run"});
  EXPECT_EQ(second.GetState(), 0);
  ASSERT_TRUE(waitUntil([&] { return first.GetState() == 0; }));
}

TEST_F(UdpsObject, DestroyedDuringASearchHearsNothing) {
  sim.addDevice(sim::UdpsDevice{});
  sim.start();
  for (int i = 0; i < 3; ++i) {
    auto u = std::make_unique<TUdps>(nullptr);
    watch(*u);
    ASSERT_EQ(u->Search(), 0);
    // The object is destroyed while the library is still searching. After the library ends and 300
    // ms of events, longer than the 200 ms delay, only the first event may be recorded.
    u.reset();
    ASSERT_TRUE(waitUntil([] { return qvudps_search_finish() == 0; }));
    testsupport::pumpEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(events, std::vector<std::string>{"search"});
    events.clear();
  }
}

} // namespace
