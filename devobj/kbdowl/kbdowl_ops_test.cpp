// Operations: preconditions and result codes, the key text check, Close in
// its different states, the library's refusal, and the timer switched off.
#include "devobj/kbdowl/kbdowl_test_fixture.h"

using namespace qvxapi;

TEST_F(KbDowlTest, PropertiesStartAtTheirDefaults) {
  TKbDowl kb(nullptr);
  EXPECT_EQ(kb.Handle(), -1);
  EXPECT_EQ(kb.State(), 0);
  EXPECT_EQ(kb.Address, "192.168.1.42");
  EXPECT_EQ(kb.Port, 23);
  EXPECT_FALSE(kb.Server);
  EXPECT_TRUE(kb.Nvt);
  EXPECT_FALSE(kb.Tea);
  EXPECT_EQ(kb.Mode, 0);
  EXPECT_EQ(kb.Timeout, -1);
  EXPECT_EQ(kb.TeaKey, "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6");
  char buf[4];
  EXPECT_EQ(kb.Read(buf, sizeof buf), 0);
}

// Wrong mode or role is refused before anything is opened.
TEST_F(KbDowlTest, ActionsRefuseTheWrongModeOrRole) {
  struct Case {
    const char *op;
    uint8_t mode;
    bool server;
    int expected;
  };
  const Case cases[] = {
      {"DownloadAll", 0, false, -4},  {"DownloadAll", 2, false, -4}, {"DownloadAll", 1, true, -5},
      {"DeleteBuffer", 0, false, -4}, {"DeleteBuffer", 1, true, -5}, {"Listen", 2, true, -4},
      {"Listen", 0, false, -5},       {"Listen", 1, false, -5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.op) + " mode " + std::to_string(c.mode) +
                 (c.server ? " server" : " client"));
    TKbDowl kb(nullptr);
    kb.Mode = c.mode;
    kb.Server = c.server;
    KbRecorder rec(kb);
    const std::string op = c.op;
    const int r = op == "DownloadAll"    ? kb.DownloadAll()
                  : op == "DeleteBuffer" ? kb.DeleteBuffer()
                                         : kb.Listen();
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(kb.Handle(), -1);
    EXPECT_EQ(kb.State(), 0);
    EXPECT_TRUE(rec.events.empty());
  }
}

TEST_F(KbDowlTest, KeyTextIsCheckedOnlyWithTea) {
  sim::Kb2Config cfg;
  auto &dev = device(cfg);
  const std::string shortKey = "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C"; // 34 characters
  for (const std::string &bad :
       {shortKey, std::string("9A3C5E71-2B4D6F80:C1E3A5B7:D9F2B4C6"), std::string("x")}) {
    TKbDowl kb(nullptr);
    aim(kb, dev, 0, false);
    kb.Tea = true;
    kb.TeaKey = bad;
    KbRecorder rec(kb);
    EXPECT_EQ(kb.Download(), -3) << bad;
    EXPECT_EQ(kb.Handle(), -1);
    EXPECT_EQ(kb.State(), 0);
    EXPECT_TRUE(rec.events.empty());
  }

  TKbDowl kb(nullptr);
  aim(kb, dev, 0, false);
  kb.TeaKey = shortKey; // not looked at without TEA
  EXPECT_EQ(kb.Download(), 0);
  EXPECT_EQ(kb.Close(), 0);
}

TEST_F(KbDowlTest, SecondActionWhileConnectedIsBusy) {
  sim::Kb2Config cfg;
  auto &dev = device(cfg);
  TKbDowl kb(nullptr);
  aim(kb, dev, 1, true);
  kb.Timeout = 0;
  KbRecorder rec(kb);
  ASSERT_EQ(kb.Download(), 0);
  ASSERT_TRUE(waitFor([&] { return kb.State() == 2 && rec.count("device") == 1; }));
  const int32_t handle = kb.Handle();

  EXPECT_EQ(kb.Download(), -2);
  EXPECT_EQ(kb.DownloadAll(), -2);
  EXPECT_EQ(kb.DeleteBuffer(), -2);
  EXPECT_EQ(kb.Handle(), handle);
  EXPECT_TRUE(dev.wait([](const sim::Kb2Device &d) { return d.connected() == 1; }));
  EXPECT_EQ(dev.connections(), 1);
  EXPECT_EQ(kb.Close(), 0);
}

TEST_F(KbDowlTest, CloseReportsWhetherALinkHadBeenMade) {
  // Nothing open: refused, no event.
  {
    TKbDowl kb(nullptr);
    KbRecorder rec(kb);
    EXPECT_EQ(kb.Close(), -2);
    EXPECT_TRUE(rec.events.empty());
  }
  // Still in state 1: auto-detection keeps the state while it probes a
  // silent device (no banner), so the close comes before any connection.
  {
    sim::Kb2Config cfg;
    cfg.banner.clear();
    auto &dev = device(cfg);
    TKbDowl kb(nullptr);
    aim(kb, dev, 2, true);
    KbRecorder rec(kb);
    ASSERT_EQ(kb.Download(), 0);
    ASSERT_EQ(kb.State(), 1);
    ASSERT_EQ(kb.Close(), 0);
    EXPECT_EQ(rec.names(), (std::vector<std::string>{"connecting", "disconnect"}));
    const KbEvent *end = rec.first("disconnect");
    EXPECT_EQ(end->state, 1);
    EXPECT_EQ(end->connected, 0);
    EXPECT_EQ(end->address, "127.0.0.1");
    EXPECT_EQ(end->port, dev.port());
    EXPECT_EQ(end->objState, 0);
  }
  // Connected: Connected 1 with the state before.
  {
    sim::Kb2Config cfg;
    auto &dev = device(cfg);
    TKbDowl kb(nullptr);
    aim(kb, dev, 0, false);
    KbRecorder rec(kb);
    ASSERT_EQ(kb.Download(), 0);
    ASSERT_TRUE(waitFor([&] { return rec.count("device") == 1; }));
    ASSERT_EQ(kb.Close(), 0);
    EXPECT_EQ(rec.names(), (std::vector<std::string>{"connecting", "device", "disconnect"}));
    EXPECT_EQ(rec.first("disconnect")->state, 2);
    EXPECT_EQ(rec.first("disconnect")->connected, 1);
    EXPECT_EQ(kb.Close(), -2);
  }
}

TEST_F(KbDowlTest, LibraryRefusalIsKind0) {
  TKbDowl kb(nullptr);
  kb.Address = std::string(100, 'a'); // the library takes host texts below 100 characters
  KbRecorder rec(kb);
  EXPECT_EQ(kb.Download(), -1);
  EXPECT_EQ(kb.Handle(), -1);
  EXPECT_EQ(kb.State(), 0);
  EXPECT_EQ(rec.names(), std::vector<std::string>{"error"});
  EXPECT_EQ(rec.first("error")->kind, 0);
  EXPECT_EQ(rec.first("error")->code, 13);

  TSdkError err;
  kb.GetError(err, true);
  EXPECT_EQ(err.Code, 13);
  EXPECT_EQ(err.Text, "IP not valid");
}

TEST_F(KbDowlTest, ClientCloseInTheClientRoleIsKind1) {
  sim::Kb2Config cfg;
  auto &dev = device(cfg);
  TKbDowl kb(nullptr);
  aim(kb, dev, 0, false);
  KbRecorder rec(kb);
  ASSERT_EQ(kb.Download(), 0);
  EXPECT_EQ(kb.ClientClose(), -1);
  ASSERT_EQ(rec.count("error"), 1);
  EXPECT_EQ(rec.first("error")->kind, 1);
  EXPECT_EQ(rec.first("error")->code, 2);
  EXPECT_EQ(kb.Close(), 0);
}

// With Timeout 0 no timer runs: a silent link outlives links with a timer.
TEST_F(KbDowlTest, TimeoutZeroKeepsASilentLinkOpen) {
  TKbDowl none(nullptr), shortOne(nullptr), longer(nullptr);
  for (TKbDowl *kb : {&none, &shortOne, &longer})
    aim(*kb, device(sim::Kb2Config{}), 0, false);
  none.Timeout = 0;
  shortOne.Timeout = 200;
  longer.Timeout = 600;
  KbRecorder recNone(none), recShort(shortOne), recLonger(longer);
  ASSERT_EQ(none.Download(), 0);
  ASSERT_TRUE(waitFor([&] { return recNone.count("device") == 1; }));
  ASSERT_EQ(shortOne.Download(), 0);
  ASSERT_TRUE(waitFor([&] { return recShort.count("disconnect") == 1; }));
  ASSERT_EQ(longer.Download(), 0);
  ASSERT_TRUE(waitFor([&] { return recLonger.count("disconnect") == 1; }));
  EXPECT_EQ(none.State(), 2);
  EXPECT_EQ(recNone.names(), (std::vector<std::string>{"connecting", "device"}));
  EXPECT_EQ(recShort.first("disconnect")->state, 2);
  EXPECT_EQ(none.Close(), 0);
}
