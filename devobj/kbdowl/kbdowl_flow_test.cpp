// A full receive buffer holds the link back instead of losing data: a
// multi-megabyte stream read slowly arrives complete, once and in order, and
// OnReceive never reports more than was stored.
#include "devobj/kbdowl/kbdowl_test_fixture.h"

#include <QTimer>
#include <algorithm>

using namespace qvxapi;
using namespace std::chrono_literals;

namespace {

// Received bytes are stored in parts of at least StorePart bytes (a smaller
// chunk whole): once less room than that is left, the link waits.
constexpr long kNearlyFull = long(TKbDowl::ReceiveCapacity - TKbDowl::StorePart);

struct FlowCase {
  const char *name;
  bool repbuf;
};

class SlowReader : public KbDowlTest, public testing::WithParamInterface<FlowCase> {};

} // namespace

TEST_P(SlowReader, EveryByteArrivesOnceAndInOrder) {
  sim::Kb2Config cfg;
  std::vector<uint8_t> expect;
  if (GetParam().repbuf) {
    cfg.mode = sim::Kb2Config::Mode::repbuf;
    cfg.ring_exp = 21; // 2 MiB replayed in one stream
    cfg.page_exp = 14;
    cfg.read_ptr = 0;
    cfg.write_ptr = (1u << 21) - 1;
    for (uint32_t i = 0; i < cfg.write_ptr; ++i)
      expect.push_back(ringByte(i));
  } else {
    cfg.raw_data = pattern(65536 + 17);
    cfg.raw_repeat = true;
    cfg.raw_total = 4u << 20;
    while (expect.size() < cfg.raw_total)
      expect.insert(expect.end(), cfg.raw_data.begin(), cfg.raw_data.end());
    expect.resize(cfg.raw_total);
  }
  auto &dev = device(cfg);

  TKbDowl kb(nullptr);
  aim(kb, dev, GetParam().repbuf ? 1 : 0, GetParam().repbuf);
  kb.Timeout = 0;
  KbRecorder rec(kb, false); // reads on its own schedule below
  ASSERT_EQ(kb.Download(), 0);

  // Nobody reads: the buffer fills until the next chunk no longer fits and
  // the link waits; what was reported is exactly what is stored.
  ASSERT_TRUE(waitFor([&] { return rec.reported > kNearlyFull; }, 30s))
      << rec.reported << " " << kb.Available();
  // A smaller chunk may still fit after that report; its own report follows.
  EXPECT_TRUE(waitFor([&] { return rec.reported == kb.Available(); }))
      << rec.reported << " reported, " << kb.Available() << " stored";
  EXPECT_LE(kb.Available(), int(TKbDowl::ReceiveCapacity));
  EXPECT_EQ(kb.State(), 2);

  // Then a slow reader: a little at a time from a timer.
  int most = 0;
  QTimer reader;
  QObject::connect(&reader, &QTimer::timeout, [&] {
    most = std::max(most, kb.Available());
    char buf[7000];
    const int n = kb.Read(buf, sizeof buf);
    rec.data.insert(rec.data.end(), buf, buf + n);
  });
  reader.start(1);
  ASSERT_TRUE(waitFor([&] { return rec.data.size() >= expect.size(); }, 120s))
      << rec.data.size() << " of " << expect.size();
  reader.stop();

  ASSERT_EQ(rec.data.size(), expect.size());
  const auto diff = std::mismatch(rec.data.begin(), rec.data.end(), expect.begin());
  EXPECT_TRUE(diff.first == rec.data.end())
      << "first difference at " << (diff.first - rec.data.begin());
  ASSERT_TRUE(waitFor([&] { return rec.reported == long(expect.size()); }));
  EXPECT_LE(most, int(TKbDowl::ReceiveCapacity));
  EXPECT_EQ(kb.Close(), 0);
  EXPECT_FALSE(rec.offThread);
}

INSTANTIATE_TEST_SUITE_P(Streams, SlowReader,
                         testing::Values(FlowCase{"raw", false}, FlowCase{"repbuf", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A close ends the wait of a worker stuck on a full buffer promptly. The rest
// of the chunk it was storing is kept, and so is what the RAW link still takes
// from its socket before it closes (bounded: this device never stops), so
// every byte received up to the close can still be read, once and in order,
// and was reported.
TEST_F(KbDowlTest, CloseEndsAWaitForRoomWithoutLosingTheChunk) {
  sim::Kb2Config cfg;
  cfg.raw_data = pattern(4099);
  cfg.raw_repeat = true;
  auto &dev = device(cfg);
  TKbDowl kb(nullptr);
  aim(kb, dev, 0, false);
  kb.Timeout = 0;
  KbRecorder rec(kb, false);
  ASSERT_EQ(kb.Download(), 0);
  ASSERT_TRUE(waitFor([&] { return rec.reported > kNearlyFull; }));
  EXPECT_EQ(kb.Close(), 0); // would fail with code 39 if the worker stayed blocked
  EXPECT_EQ(kb.State(), 0);
  EXPECT_EQ(rec.count("disconnect"), 1);

  ASSERT_TRUE(waitFor([&] { return rec.reported == kb.Available(); }));
  EXPECT_LE(kb.Available(), int(TKbDowl::ReceiveCapacity) + (9 << 20));
  rec.readAvailable();
  ASSERT_EQ(long(rec.data.size()), rec.reported);
  for (size_t i = 0; i < rec.data.size(); ++i)
    ASSERT_EQ(rec.data[i], cfg.raw_data[i % cfg.raw_data.size()]) << i;

  // The next download's bytes follow behind.
  sim::Kb2Config small;
  small.raw_data = pattern(3000, 9);
  small.close_after_sent = 3000;
  aim(kb, device(small), 0, false);
  rec.readOnReceive = true;
  ASSERT_EQ(kb.Download(), 0);
  ASSERT_TRUE(waitFor([&] { return rec.count("disconnect") == 2; }));
  ASSERT_EQ(rec.data.size(), size_t(rec.reported));
  EXPECT_TRUE(std::equal(small.raw_data.begin(), small.raw_data.end(), rec.data.end() - 3000));
}
