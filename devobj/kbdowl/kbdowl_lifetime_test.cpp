// Objects destroyed while their workers are busy delivering: no late
// callback, message or tick may reach them (run under the sanitizers).
#include "devobj/kbdowl/kbdowl_test_fixture.h"

using namespace qvxapi;

TEST_F(KbDowlTest, DestroyedInTheMiddleOfABusyDownload) {
  sim::Kb2Config cfg;
  cfg.raw_data = pattern(8192);
  cfg.raw_repeat = true; // streams until the link goes
  auto &dev = device(cfg);

  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    auto kb = std::make_unique<TKbDowl>(nullptr);
    aim(*kb, dev, 0, false);
    kb->Timeout = round % 2 ? 5 : 0; // a timer that may fire around the end too
    auto rec = std::make_unique<KbRecorder>(*kb, round % 3 != 0);
    ASSERT_EQ(kb->Download(), 0);
    switch (round % 3) {
    case 0: // worker stuck on a full buffer, messages queued
      ASSERT_TRUE(waitFor([&] {
        return rec->reported > long(TKbDowl::ReceiveCapacity) - 2048 ||
               rec->count("disconnect") > 0;
      }));
      kb.reset();
      break;
    case 1: // from outside the handlers, while data flow
      ASSERT_TRUE(waitFor([&] { return rec->reported > 30000 || rec->count("disconnect") > 0; }));
      kb.reset();
      break;
    default: // from inside an OnReceive handler
      rec->after = [&](const KbEvent &e) {
        if (e.name == "receive" && rec->reported > 20000)
          kb.reset();
      };
      ASSERT_TRUE(waitFor([&] { return kb == nullptr || rec->count("disconnect") > 0; }));
      kb.reset();
    }
    const size_t seen = rec->events.size();
    testsupport::waitUntil([&] { return dev.connected() == 0; });
    EXPECT_EQ(rec->events.size(), seen); // nothing arrives after destruction
    EXPECT_FALSE(rec->offThread);
  }
}

// Several objects streaming at once; some are destroyed mid-stream, the
// others go on receiving intact data.
TEST_F(KbDowlTest, DestroyingSomeObjectsLeavesTheOthersIntact) {
  constexpr int kObjects = 6;
  std::vector<sim::Kb2Device *> devs;
  std::vector<std::unique_ptr<TKbDowl>> kbs;
  std::vector<std::unique_ptr<KbRecorder>> recs;
  sim::Kb2Config cfg;
  cfg.raw_data = pattern(50000);
  cfg.raw_repeat = true;
  cfg.raw_total = 600000;
  for (int i = 0; i < kObjects; ++i) {
    devs.push_back(&device(cfg));
    kbs.push_back(std::make_unique<TKbDowl>(nullptr));
    aim(*kbs.back(), *devs.back(), 0, false);
    kbs.back()->Timeout = 0;
    recs.push_back(std::make_unique<KbRecorder>(*kbs.back()));
    ASSERT_EQ(kbs.back()->Download(), 0);
  }
  ASSERT_TRUE(waitFor([&] {
    for (auto &r : recs)
      if (r->reported < 50000)
        return false;
    return true;
  }));
  for (int i = 0; i < kObjects; i += 2)
    kbs[i].reset();
  ASSERT_TRUE(waitFor([&] {
    for (int i = 1; i < kObjects; i += 2)
      if (recs[i]->data.size() < cfg.raw_total)
        return false;
    return true;
  }));
  std::vector<uint8_t> expect;
  while (expect.size() < cfg.raw_total)
    expect.insert(expect.end(), cfg.raw_data.begin(), cfg.raw_data.end());
  expect.resize(cfg.raw_total);
  for (int i = 1; i < kObjects; i += 2) {
    EXPECT_EQ(recs[i]->data, expect) << i;
    EXPECT_FALSE(recs[i]->offThread);
  }
}
