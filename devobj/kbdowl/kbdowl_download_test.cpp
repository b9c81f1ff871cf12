// Client-role downloads against the simulated KB2 device, watched through the
// events on the owner's thread.
#include "devobj/kbdowl/kbdowl_test_fixture.h"

#include <QTimer>
#include <algorithm>

using namespace qvxapi;
using namespace std::chrono_literals;

namespace {

struct RawCase {
  const char *name;
  bool telnet;
};

class RawDownload : public KbDowlTest, public testing::WithParamInterface<RawCase> {};

} // namespace

// The device sends its data and closes; the object ends in state 0 with no
// handle before OnDisconnect fires, so the handler can start the next one.
TEST_P(RawDownload, EndedByTheDevice) {
  sim::Kb2Config cfg;
  cfg.telnet = GetParam().telnet;
  cfg.raw_data = pattern(5000);
  cfg.raw_data[10] = cfg.raw_data[11] = 255; // doubled on a framed link
  const auto iacs = std::count(cfg.raw_data.begin(), cfg.raw_data.end(), 255);
  cfg.close_after_sent = 5000 + (GetParam().telnet ? iacs : 0);
  auto &dev = device(cfg);

  TKbDowl kb(nullptr);
  aim(kb, dev, 0, GetParam().telnet);
  KbRecorder rec(kb);
  int restarts = 0;
  rec.after = [&](const KbEvent &e) {
    if (e.name == "disconnect" && restarts++ == 0) {
      EXPECT_EQ(kb.Download(), 0);
    }
  };

  ASSERT_EQ(kb.Download(), 0);
  ASSERT_TRUE(waitFor([&] { return rec.count("disconnect") == 2; }));

  EXPECT_EQ(rec.names(), (std::vector<std::string>{"connecting", "device", "disconnect",
                                                   "connecting", "device", "disconnect"}));
  const KbEvent *devEv = rec.first("device");
  EXPECT_EQ(devEv->address, "127.0.0.1");
  EXPECT_EQ(devEv->port, dev.port());
  const KbEvent *end = rec.first("disconnect");
  EXPECT_EQ(end->state, 2);
  EXPECT_EQ(end->connected, 1);
  EXPECT_EQ(end->address, "127.0.0.1");
  EXPECT_EQ(end->port, dev.port());
  EXPECT_EQ(end->objState, 0);
  EXPECT_EQ(end->objHandle, -1);

  std::vector<uint8_t> twice = cfg.raw_data;
  twice.insert(twice.end(), cfg.raw_data.begin(), cfg.raw_data.end());
  EXPECT_EQ(rec.data, twice);
  EXPECT_EQ(rec.reported, 10000);
  EXPECT_EQ(dev.connections(), 2);
  EXPECT_FALSE(rec.offThread);
}

INSTANTIATE_TEST_SUITE_P(Framing, RawDownload,
                         testing::Values(RawCase{"plain", false}, RawCase{"telnet", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// REPBUF replay of everything new, ended by the inactivity timer; the read
// pointer is committed on the way out.
TEST_F(KbDowlTest, RepbufDownloadEndedByInactivityTimer) {
  sim::Kb2Config cfg;
  cfg.mode = sim::Kb2Config::Mode::repbuf;
  cfg.read_ptr = 100;
  cfg.write_ptr = 10100;
  auto &dev = device(cfg);

  TKbDowl kb(nullptr);
  aim(kb, dev, 1, true);
  // The first replay follows a second of quiet after GET-INFO; the timer
  // leaves room for a slow second on a loaded machine.
  kb.Timeout = 4000;
  KbRecorder rec(kb);
  ASSERT_EQ(kb.Download(), 0);
  ASSERT_TRUE(waitFor([&] { return rec.count("disconnect") == 1; }));

  EXPECT_EQ(rec.names(), (std::vector<std::string>{"connecting", "device", "disconnect"}));
  const KbEvent *end = rec.first("disconnect");
  EXPECT_EQ(end->state, 2);
  EXPECT_EQ(end->connected, 1);
  EXPECT_EQ(end->objState, 0);
  ASSERT_EQ(rec.data.size(), 10000u);
  for (uint32_t i = 0; i < 10000; ++i)
    ASSERT_EQ(rec.data[i], ringByte(100 + i)) << i;
  ASSERT_TRUE(dev.wait([](const sim::Kb2Device &d) {
    return !d.set_pointers().empty() && d.set_pointers().back() == 10100;
  }));
  EXPECT_EQ(dev.set_pointers().front(), 100u);
  EXPECT_FALSE(rec.offThread);
}

// With REPBUF, chunks of 900 bytes or less do not restart the inactivity
// timer; on a RAW link every chunk does.
TEST_F(KbDowlTest, SmallRepbufChunksDoNotKeepTheLinkOpen) {
  for (const bool repbuf : {true, false}) {
    SCOPED_TRACE(repbuf ? "REPBUF" : "RAW");
    sim::Kb2Config cfg;
    cfg.mode = repbuf ? sim::Kb2Config::Mode::repbuf : sim::Kb2Config::Mode::raw;
    cfg.write_ptr = 2000;
    auto &dev = device(cfg);

    TKbDowl kb(nullptr);
    aim(kb, dev, repbuf ? 1 : 0, repbuf);
    // Well beyond the second of quiet before the first REPBUF replay, which
    // must come before the timer ends the link.
    kb.Timeout = 2500;
    KbRecorder rec(kb);
    ASSERT_EQ(kb.Download(), 0);
    ASSERT_TRUE(waitFor([&] { return rec.count("device") == 1; }));

    // 100 bytes every 100 ms for 7 s. REPBUF replays the first 2000 bytes
    // (and what came meanwhile) after GET-INFO and a second of quiet.
    int ticks = 0;
    int ticksAtEnd = -1;
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
      if (ticks < 70) {
        ++ticks;
        dev.append_serial(pattern(100, ticks));
      }
    });
    rec.after = [&](const KbEvent &e) {
      if (e.name == "disconnect")
        ticksAtEnd = ticks;
    };
    trickle.start(100);
    ASSERT_TRUE(waitFor([&] { return ticksAtEnd >= 0; }));
    if (repbuf) {
      EXPECT_LT(ticksAtEnd, 60); // closed while the trickle went on
      EXPECT_GE(rec.data.size(), 2000u);
    } else {
      EXPECT_EQ(ticksAtEnd, 70); // held open until it stopped
    }
    EXPECT_FALSE(rec.offThread);
  }
}

// The whole ring from its oldest page, ended by the timer with state 3.
TEST_F(KbDowlTest, DownloadAllStartsAtTheOldestPageAndEndsInState3) {
  sim::Kb2Config cfg;
  cfg.mode = sim::Kb2Config::Mode::repbuf;
  cfg.ring_exp = 15; // 32 KiB ring of 4 KiB pages
  cfg.page_exp = 12;
  cfg.read_ptr = 5000;
  cfg.write_ptr = 5000;
  auto &dev = device(cfg);

  TKbDowl kb(nullptr);
  aim(kb, dev, 1, true);
  kb.Timeout = 4000; // well beyond the second of quiet before the replay
  KbRecorder rec(kb);
  ASSERT_EQ(kb.DownloadAll(), 0);
  ASSERT_TRUE(waitFor([&] { return rec.count("disconnect") == 1; }));

  EXPECT_EQ(rec.names(), (std::vector<std::string>{"connecting", "device", "disconnect"}));
  EXPECT_EQ(rec.first("device")->objState, 3);
  EXPECT_EQ(rec.first("disconnect")->state, 3);
  EXPECT_EQ(rec.first("disconnect")->connected, 1);
  ASSERT_FALSE(dev.set_pointers().empty());
  EXPECT_EQ(dev.set_pointers().front(), 8192u);
  // From 8192 round the ring to the write pointer.
  const uint32_t expected = 32768 - 8192 + 5000;
  ASSERT_EQ(rec.data.size(), expected);
  for (uint32_t i = 0; i < expected; ++i)
    ASSERT_EQ(rec.data[i], ringByte((8192 + i) & 32767)) << i;
  EXPECT_FALSE(rec.offThread);
}

TEST_F(KbDowlTest, DeleteBufferEndsWithState4) {
  sim::Kb2Config cfg;
  cfg.mode = sim::Kb2Config::Mode::repbuf;
  cfg.read_ptr = 100;
  cfg.write_ptr = 9000;
  auto &dev = device(cfg);

  TKbDowl kb(nullptr);
  aim(kb, dev, 1, true);
  KbRecorder rec(kb);
  ASSERT_EQ(kb.DeleteBuffer(), 0);
  ASSERT_TRUE(waitFor([&] { return rec.count("disconnect") == 1; }));
  const KbEvent end = *rec.first("disconnect");
  EXPECT_EQ(end.state, 4);
  EXPECT_EQ(end.connected, 1);
  EXPECT_EQ(end.address, "127.0.0.1");
  EXPECT_EQ(end.port, dev.port());
  EXPECT_EQ(end.objState, 0);
  EXPECT_EQ(dev.set_pointers(), std::vector<uint32_t>{9000});

  // The worker then ends by itself and reports nothing more: a second delete
  // shows any stray event of the first between the two.
  ASSERT_TRUE(waitFor([&] { return kb.Handle() == -1; }));
  ASSERT_EQ(kb.DeleteBuffer(), 0);
  ASSERT_TRUE(waitFor([&] { return rec.count("disconnect") == 2 && kb.Handle() == -1; }));
  EXPECT_EQ(rec.names(), (std::vector<std::string>{"connecting", "device", "disconnect",
                                                   "connecting", "device", "disconnect"}));
  EXPECT_EQ(kb.State(), 0);
  EXPECT_FALSE(rec.offThread);
}

// AUTO: the probing connection raises no OnDevice; OnAutoDetect comes first.
TEST_F(KbDowlTest, AutoDetectionReportsBeforeTheRealConnection) {
  struct Case {
    const char *name;
    sim::Kb2Config::Mode mode;
    std::string banner;
    int nvt, repbuf;
  };
  for (const Case &c :
       {Case{"repbuf", sim::Kb2Config::Mode::repbuf, "<DUD51 H V2.4 0A1B2C3#*RepBuf>", 1, 1},
        Case{"raw", sim::Kb2Config::Mode::raw, "", 0, 0}}) {
    SCOPED_TRACE(c.name);
    sim::Kb2Config cfg;
    cfg.mode = c.mode;
    cfg.banner = c.banner;
    cfg.write_ptr = 3000;
    if (c.mode == sim::Kb2Config::Mode::raw)
      cfg.raw_data = pattern(3000);
    auto &dev = device(cfg);

    TKbDowl kb(nullptr);
    aim(kb, dev, 2, true);
    kb.Timeout = 4000; // well beyond the second of quiet before a REPBUF replay
    KbRecorder rec(kb);
    ASSERT_EQ(kb.Download(), 0);
    ASSERT_TRUE(waitFor([&] { return rec.count("disconnect") == 1; }));

    EXPECT_EQ(rec.names(),
              (std::vector<std::string>{"connecting", "autodetect", "device", "disconnect"}));
    const KbEvent *det = rec.first("autodetect");
    EXPECT_EQ(det->nvt, c.nvt);
    EXPECT_EQ(det->tea, 0);
    EXPECT_EQ(det->repbuf, c.repbuf);
    EXPECT_EQ(dev.connections(), 2);
    EXPECT_EQ(rec.first("disconnect")->state, 2);
    if (c.mode == sim::Kb2Config::Mode::repbuf) {
      ASSERT_EQ(rec.data.size(), 3000u);
      for (uint32_t i = 0; i < 3000; ++i)
        ASSERT_EQ(rec.data[i], ringByte(i)) << i;
    }
    EXPECT_FALSE(rec.offThread);
  }
}

TEST_F(KbDowlTest, TeaAcceptedAndRefused) {
  const std::string key = "01234567:89ABCDEF:FEDCBA98:76543210";
  for (const bool rightKey : {true, false}) {
    SCOPED_TRACE(rightKey ? "accepted" : "refused");
    sim::Kb2Config cfg;
    cfg.tea = sim::Kb2Config::Tea::challenge;
    cfg.tea_key = key;
    cfg.raw_data = pattern(700);
    cfg.close_after_sent = 12 + 700;
    auto &dev = device(cfg);

    TKbDowl kb(nullptr);
    aim(kb, dev, 0, false);
    kb.Tea = true;
    kb.TeaKey = rightKey ? key : "11111111:22222222:33333333:44444444";
    KbRecorder rec(kb);
    ASSERT_EQ(kb.Download(), 0);
    ASSERT_TRUE(waitFor([&] { return kb.State() == 0 && rec.names().size() == 3; }));

    if (rightKey) {
      EXPECT_EQ(rec.names(), (std::vector<std::string>{"connecting", "device", "disconnect"}));
      EXPECT_EQ(rec.data, cfg.raw_data);
      EXPECT_EQ(dev.authorised_count(), 1);
    } else {
      EXPECT_EQ(rec.names(), (std::vector<std::string>{"connecting", "device", "error"}));
      EXPECT_EQ(rec.first("error")->kind, 4);
      EXPECT_EQ(rec.first("error")->code, 79);
      EXPECT_EQ(rec.first("error")->objState, 0);
      EXPECT_TRUE(rec.data.empty());
      EXPECT_EQ(dev.rejected_count(), 1);
    }
    EXPECT_FALSE(rec.offThread);
  }
}

TEST_F(KbDowlTest, ConnectFailureIsKind2) {
  BoundSocket refusing(false); // bound, not listening: connections are refused
  TKbDowl kb(nullptr);
  kb.Address = "127.0.0.1";
  kb.Port = refusing.port();
  KbRecorder rec(kb);
  ASSERT_EQ(kb.Download(), 0);
  ASSERT_TRUE(waitFor([&] { return rec.count("error") == 1; }));
  EXPECT_EQ(rec.names(), (std::vector<std::string>{"connecting", "error"}));
  const KbEvent *err = rec.first("error");
  EXPECT_EQ(err->kind, 2);
  EXPECT_EQ(err->code, 87);
  EXPECT_EQ(err->objState, 0);
  EXPECT_EQ(err->objHandle, -1);
  EXPECT_FALSE(rec.offThread);
}
