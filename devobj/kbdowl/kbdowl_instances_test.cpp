// The class-wide limit of 100 instances and the class dispatcher's life.
#include "devobj/core/sdk_exception.h"
#include "devobj/kbdowl/kbdowl_test_fixture.h"

using namespace qvxapi;

namespace {

// One short RAW download; true when all bytes arrived and the device ended it.
bool downloadOnce(TKbDowl &kb, const sim::Kb2Device &dev, const std::vector<uint8_t> &expect) {
  kb.Address = "127.0.0.1";
  kb.Port = dev.port();
  kb.Nvt = false;
  KbRecorder rec(kb);
  if (kb.Download() != 0)
    return false;
  const bool ended = testsupport::waitUntil([&] { return rec.count("disconnect") == 1; });
  return ended && rec.data == expect && !rec.offThread;
}

} // namespace

TEST_F(KbDowlTest, HundredAndFirstInstanceThrowsAndTheOthersKeepWorking) {
  sim::Kb2Config cfg;
  cfg.raw_data = pattern(1000);
  cfg.close_after_sent = 1000;
  auto &dev = device(cfg);

  std::vector<std::unique_ptr<TKbDowl>> all;
  for (int i = 0; i < 100; ++i)
    all.push_back(std::make_unique<TKbDowl>(nullptr));
  try {
    TKbDowl extra(nullptr);
    FAIL() << "the 101st instance was constructed";
  } catch (const TSdkException &e) {
    EXPECT_EQ(e.Message, "Too many instaces of class TKbDowl.");
    EXPECT_EQ(e.Code, 0);
  }
  EXPECT_EQ(TKbDowl::Class().InstanceCount(), 100);
  EXPECT_TRUE(downloadOnce(*all.front(), dev, cfg.raw_data));
  EXPECT_TRUE(downloadOnce(*all.back(), dev, cfg.raw_data));

  all.clear();
  EXPECT_EQ(TKbDowl::Class().InstanceCount(), 0);
  EXPECT_FALSE(TKbDowl::Class().HasDispatcher());

  // The next instance brings the dispatcher and the library module back.
  TKbDowl again(nullptr);
  EXPECT_TRUE(TKbDowl::Class().HasDispatcher());
  EXPECT_TRUE(downloadOnce(again, dev, cfg.raw_data));
}
