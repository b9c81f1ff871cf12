// Server role: the object listens and the simulated device connects to it.
#include "devobj/kbdowl/kbdowl_test_fixture.h"

#include <functional>
#include <thread>

using namespace qvxapi;

TEST_F(KbDowlTest, ServerRoleDeviceConnectsLeavesAndConnectsAgain) {
  TKbDowl kb(nullptr);
  kb.Server = true;
  kb.Port = 0; // any free port; ListenPort() tells which
  kb.Nvt = false;
  kb.Timeout = 0;
  KbRecorder rec(kb);
  ASSERT_EQ(kb.Listen(), 0);
  // 5 until the worker listens, then 6: a fast worker may be there already.
  EXPECT_TRUE(kb.State() == 5 || kb.State() == 6) << int(kb.State());
  ASSERT_TRUE(waitFor([&] { return rec.count("listen") == 1; }));
  EXPECT_EQ(kb.State(), 6);
  const int port = kb.ListenPort();
  ASSERT_GT(port, 0);

  sim::Kb2Config cfg;
  cfg.role = sim::Kb2Config::Role::connect;
  cfg.port = port;
  cfg.raw_data = {'h', 'e', 'l', 'l', 'o'};
  // It does not come back within the test: the next connection is made only
  // once the disconnect event was seen, so the event still finds the object
  // listening however late this thread handles it.
  cfg.reconnect_delay_ms = 600000;
  auto &dev = device(cfg);

  ASSERT_TRUE(waitFor([&] { return rec.count("device") == 1 && rec.data.size() == 5; }));
  EXPECT_EQ(rec.first("device")->address, "127.0.0.1");
  EXPECT_EQ(rec.first("device")->objState, 2);

  dev.drop_connection();
  ASSERT_TRUE(waitFor([&] { return rec.count("disconnect") == 1; }));
  const KbEvent *gone = rec.first("disconnect");
  EXPECT_EQ(gone->state, 2);
  EXPECT_EQ(gone->connected, 1);
  EXPECT_EQ(gone->address, "127.0.0.1");
  EXPECT_EQ(gone->objState, 6);

  device(cfg); // the device connecting again
  ASSERT_TRUE(waitFor([&] { return rec.count("device") == 2 && rec.data.size() == 10; }));
  EXPECT_EQ(std::string(rec.data.begin(), rec.data.end()), "hellohello");

  ASSERT_EQ(kb.Close(), 0);
  EXPECT_EQ(kb.State(), 0);
  EXPECT_EQ(kb.Handle(), -1);
  // Closing drops the device that was still connected; that report follows.
  ASSERT_TRUE(waitFor([&] { return rec.count("disconnect") == 2; }));
  EXPECT_EQ(rec.names(), (std::vector<std::string>{"listen", "device", "disconnect", "device",
                                                   "serverclose", "disconnect"}));
  EXPECT_FALSE(rec.offThread);
}

// The inactivity timer drops a silent device and listening goes on.
TEST_F(KbDowlTest, ServerTimerDropsASilentDevice) {
  TKbDowl kb(nullptr);
  kb.Server = true;
  kb.Port = 0;
  kb.Nvt = false;
  kb.Timeout = 300;
  KbRecorder rec(kb);
  ASSERT_EQ(kb.Listen(), 0);
  ASSERT_TRUE(waitFor([&] { return rec.count("listen") == 1; }));

  sim::Kb2Config cfg;
  cfg.role = sim::Kb2Config::Role::connect;
  cfg.port = kb.ListenPort();
  cfg.reconnect_delay_ms = 5000;
  device(cfg);
  ASSERT_TRUE(waitFor([&] { return rec.count("disconnect") == 1; }));
  EXPECT_EQ(rec.names(), (std::vector<std::string>{"listen", "device", "disconnect"}));
  EXPECT_EQ(kb.State(), 6);
  EXPECT_EQ(kb.Close(), 0);
}

// Two devices one after the other while the owner's thread does not run:
// the bytes of each are reported on their own, in order with the events
// around them (a device's count never takes in the next one's bytes).
TEST_F(KbDowlTest, ReceiveReportsDoNotReachAcrossADeviceChange) {
  TKbDowl kb(nullptr);
  kb.Server = true;
  kb.Port = 0;
  kb.Nvt = false;
  kb.Timeout = 0;
  KbRecorder rec(kb, false);
  ASSERT_EQ(kb.Listen(), 0);
  ASSERT_TRUE(waitFor([&] { return rec.count("listen") == 1; }));

  sim::Kb2Config first;
  first.role = sim::Kb2Config::Role::connect;
  first.port = kb.ListenPort();
  first.raw_data = pattern(3000);
  first.close_after_sent = 3000;
  first.reconnect_delay_ms = 600000;
  auto &a = device(first);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto waitWithoutEvents = [&](const std::function<bool()> &cond) {
    while (!cond() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return cond();
  };
  ASSERT_TRUE(waitWithoutEvents([&] { return kb.Available() == 3000 && a.connected() == 0; }));
  sim::Kb2Config second = first;
  second.raw_data = pattern(5000, 7);
  second.close_after_sent = 5000;
  auto &b = device(second);
  ASSERT_TRUE(waitWithoutEvents([&] { return kb.Available() == 8000 && b.connected() == 0; }));

  ASSERT_TRUE(waitFor([&] { return rec.count("disconnect") == 2; }));
  std::vector<std::string> seen;
  for (const KbEvent &e : rec.events)
    seen.push_back(e.name == "receive" ? "receive " + std::to_string(e.length) : e.name);
  EXPECT_EQ(seen, (std::vector<std::string>{"listen", "device", "receive 3000", "disconnect",
                                            "device", "receive 5000", "disconnect"}));
  EXPECT_EQ(kb.Close(), 0);
}

TEST_F(KbDowlTest, ServerTeaFailureIsKind4) {
  TKbDowl kb(nullptr);
  kb.Server = true;
  kb.Port = 0;
  kb.Nvt = false;
  kb.Tea = true;
  kb.TeaKey = "01234567:89ABCDEF:FEDCBA98:76543210";
  kb.Timeout = 0;
  KbRecorder rec(kb);
  ASSERT_EQ(kb.Listen(), 0);
  ASSERT_TRUE(waitFor([&] { return rec.count("listen") == 1; }));

  sim::Kb2Config cfg;
  cfg.role = sim::Kb2Config::Role::connect;
  cfg.port = kb.ListenPort();
  cfg.tea = sim::Kb2Config::Tea::answer;
  cfg.tea_key = "11111111:22222222:33333333:44444444";
  cfg.reconnect_delay_ms = 5000;
  device(cfg);
  ASSERT_TRUE(waitFor([&] { return rec.count("error") == 1 && rec.count("disconnect") == 1; }));
  const KbEvent *err = rec.first("error");
  EXPECT_EQ(err->kind, 4);
  EXPECT_EQ(err->code, 79);
  EXPECT_EQ(rec.names(), (std::vector<std::string>{"listen", "device", "error", "disconnect"}));
  EXPECT_EQ(kb.State(), 6);
  EXPECT_EQ(kb.Close(), 0);
}

TEST_F(KbDowlTest, ListenFailureOnAPortInUseIsKind3) {
  BoundSocket taken(true);
  TKbDowl kb(nullptr);
  kb.Server = true;
  kb.Port = taken.port();
  KbRecorder rec(kb);
  ASSERT_EQ(kb.Listen(), 0);
  ASSERT_TRUE(waitFor([&] { return rec.count("error") == 1; }));
  EXPECT_EQ(rec.names(), std::vector<std::string>{"error"});
  const KbEvent *err = rec.first("error");
  EXPECT_EQ(err->kind, 3);
  EXPECT_EQ(err->code, 86);
  EXPECT_EQ(err->objState, 0);
  EXPECT_EQ(err->objHandle, -1);
  EXPECT_FALSE(rec.offThread);
}
