// REPBUF against the simulated device: buffer information, pointers, pages,
// commits, delete, and peers that break the protocol.
#include "devlib/dowtty/dowtty_test_fixture.h"

#include <chrono>

using namespace std::chrono_literals;
using sim::Kb2Config;

namespace {

// Builds a REPBUF device whose ring has 2^ringExp bytes and whose pages have 2^pageExp bytes. With
// the defaults that is 65536 and 4096, the sizes the first test expects in the buffer information.
// third_ptr is only echoed back and checked.
Kb2Config repbufDevice(uint32_t read, uint32_t write, int ringExp = 16, int pageExp = 12) {
  Kb2Config cfg;
  cfg.mode = Kb2Config::Mode::repbuf;
  cfg.ring_exp = ringExp;
  cfg.page_exp = pageExp;
  cfg.read_ptr = read;
  cfg.write_ptr = write;
  cfg.third_ptr = 0x00ABCDEF;
  for (int i = 0; i < (1 << ringExp); ++i)
    cfg.ring.push_back(uint8_t(i % 251)); // every byte value but 251..255, and 255 via below
  cfg.ring[7] = 255;
  return cfg;
}

// Gives the bytes a replay from `from` up to, but not including, `to` should deliver, masked into
// the ring, so from > to wraps around. For example, from 100 to 10000 gives 9900 bytes.
std::vector<uint8_t> ringBytes(const Kb2Config &cfg, uint32_t from, uint32_t to) {
  std::vector<uint8_t> out;
  const uint32_t mask = (1u << cfg.ring_exp) - 1;
  for (uint32_t p = from; (p & mask) != (to & mask); ++p)
    out.push_back(cfg.ring[p & mask]);
  return out;
}

// Kept static because the worker calls on_buffer_info with a null owner (checked in cb), so the
// records cannot reach a recorder. Each test must clear infos before opening its handle.
struct InfoLog {
  static inline std::mutex m;
  static inline std::vector<qvdowtty_buffer_info> infos;
  static void cb(int, void *unused, const qvdowtty_buffer_info *info) {
    EXPECT_EQ(unused, nullptr);
    std::lock_guard l(m);
    infos.push_back(*info);
  }
};

} // namespace

TEST_F(DowttyTest, ReplaysFromTheReadPointerAndCommitsOnClose) {
  const Kb2Config cfg = repbufDevice(100, 10000);
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.repbuf = 1;
  InfoLog::infos.clear();
  s.on_buffer_info = InfoLog::cb;
  const int h = openClient(dev, s);
  // 9900 is the write pointer minus the read pointer, the whole stretch the device holds.
  ASSERT_TRUE(rec.wait([&] { return rec.data.size() >= 9900; }));
  EXPECT_EQ(rec.data, ringBytes(cfg, 100, 10000));
  // The pointer passed with the last on_data is the read pointer after all bytes, which equals the
  // write pointer.
  EXPECT_EQ(rec.read_pointers.back(), 10000u);
  // REPBUF receives in chunks of at most 2048 bytes, so no single hand-over is larger.
  EXPECT_LE(rec.max_count, 2048);
  {
    std::lock_guard l(InfoLog::m);
    ASSERT_FALSE(InfoLog::infos.empty());
    const auto &i = InfoLog::infos[0];
    EXPECT_EQ(i.read_pointer, 100u);
    EXPECT_EQ(i.write_pointer, 10000u);
    EXPECT_EQ(i.third_pointer, 0x00ABCDEFu);
    // 2^16 and 2^12, the ring and page exponents that repbufDevice uses by default.
    EXPECT_EQ(i.ring_size, 65536u);
    EXPECT_EQ(i.page_size, 4096u);
  }
  // Two pages went by: the pointer is confirmed once the stream pauses.
  EXPECT_TRUE(dev.wait([](const sim::Kb2Device &d) { return d.set_pointers().size() >= 2; }));
  // The first SET-POINTER confirms the read pointer the device announced.
  EXPECT_EQ(dev.set_pointers()[0], 100u);
  EXPECT_EQ(dev.set_pointers()[1], 10000u);
  EXPECT_GE(dev.get_info_count(), 2);

  // Closing the handle must add one more SET-POINTER carrying the read pointer reached.
  const size_t before = dev.set_pointers().size();
  EXPECT_EQ(qvdowtty_close(h), 0);
  EXPECT_TRUE(dev.wait([&](const sim::Kb2Device &d) { return d.set_pointers().size() > before; }));
  EXPECT_EQ(dev.set_pointers().back(), 10000u);
}

TEST_F(DowttyTest, PointerWith255IsSentDoubledAndDecoded) {
  Kb2Config cfg = repbufDevice(0x1FF, 0x1FF + 10);
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.repbuf = 1;
  const int h = openClient(dev, s);
  // 10 bytes is the write pointer minus the read pointer, 0x1FF + 10 minus 0x1FF.
  ASSERT_TRUE(rec.wait([&] { return rec.data.size() == 10; }));
  EXPECT_EQ(dev.set_pointers().at(0), 0x1FFu);
  // 0x1FF goes out big-endian as 0, 0, 1, 255. Its 255 is doubled, and the frame closes with 255
  // 240.
  const std::vector<uint8_t> want{255, 250, 44, 61, 0, 0, 1, 255, 255, 255, 240};
  const auto got = dev.received();
  EXPECT_NE(std::search(got.begin(), got.end(), want.begin(), want.end()), got.end());
  qvdowtty_close(h);
}

TEST_F(DowttyTest, ReadAllStartsAtTheOldestPage) {
  struct Case {
    uint32_t write, start;
  } cases[] = {{5000, 8192}, {8192, 8192}, {0, 0}};
  for (const auto &c : cases) {
    auto &dev = device(repbufDevice(300, c.write, 15, 12));
    DowttyRecorder rec;
    auto s = rec.settings();
    s.repbuf = 1;
    s.read_all = 1;
    const int h = openClient(dev, s);
    ASSERT_TRUE(dev.wait([](const sim::Kb2Device &d) { return !d.set_pointers().empty(); }));
    EXPECT_EQ(dev.set_pointers()[0], c.start) << c.write;
    if (c.write == 5000) { // the whole ring but the page being written
      // From 8192 round the 32768-byte ring back to 5000 is 32768 - 3192 = 29576 bytes.
      EXPECT_TRUE(rec.wait([&] { return rec.data.size() == 32768 - (8192 - 5000); }));
    }
    qvdowtty_close(h);
  }
}

TEST_F(DowttyTest, DeleteSetsTheWritePointerAndFinishes) {
  auto &dev = device(repbufDevice(100, 20000));
  DowttyRecorder rec;
  auto s = rec.settings();
  s.repbuf = 1;
  s.delete_buffer = 1;
  s.read_all = 1; // a delete only moves the pointer
  openClient(dev, s);
  // A client delete ends the worker on its own, so on_stop arrives without a close.
  ASSERT_TRUE(rec.wait([&] { return rec.stopped; }));
  EXPECT_EQ(rec.finishes, 1);
  EXPECT_EQ(rec.stop_error.code, 0);
  EXPECT_EQ(rec.size(), 0u);
  // Only the first GET-INFO is sent: the delete happens in the first cycle, and the worker then
  // gives up.
  EXPECT_EQ(dev.get_info_count(), 1);
  ASSERT_TRUE(dev.wait([](const sim::Kb2Device &d) { return d.connected() == 0; }));
  EXPECT_EQ(dev.set_pointers(), std::vector<uint32_t>{20000}); // and no commit undoes it
}

TEST_F(DowttyTest, EachFullPageIsFollowedByGetInfoAndSetPointer) {
  // The ring is 2^12 = 4096 bytes and the pages are 2^10 = 1024, so 2148 bytes cover two full
  // pages plus 100 bytes.
  Kb2Config cfg = repbufDevice(0, 2 * 1024 + 100, 12, 10); // pages of 1 KiB
  cfg.pages_per_pointer = 1; // the device waits for the pointer after each page
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.repbuf = 1;
  const int h = openClient(dev, s);
  // The longer bound allows for the device pausing after each page until the pointer comes.
  ASSERT_TRUE(rec.wait([&] { return rec.data.size() == 2148; }, 20s));
  EXPECT_EQ(rec.data, ringBytes(cfg, 0, 2148));
  const auto ptrs = dev.set_pointers();
  ASSERT_GE(ptrs.size(), 3u);
  // A pointer is set at the start and again after each completed page: 0, 1024, then 2048.
  EXPECT_EQ(ptrs[0], 0u);
  EXPECT_EQ(ptrs[1], 1024u);
  EXPECT_EQ(ptrs[2], 2048u);
  EXPECT_GE(dev.get_info_count(), 3);
  qvdowtty_close(h);
}

TEST_F(DowttyTest, IdleTimeCommitsOnceAndNewDataReArms) {
  auto &dev = device(repbufDevice(0, 100));
  DowttyRecorder rec;
  auto s = rec.settings();
  s.repbuf = 1;
  // The device's ten seconds shortened; the commit still waits for the end
  // of a receive round without data.
  s.commit_idle_ms = 1500;
  const int h = openClient(dev, s);
  ASSERT_TRUE(rec.wait([&] { return rec.data.size() == 100; }));
  // Only the opening pointer has been set so far; the idle commit has not yet had time to fall
  // due.
  ASSERT_EQ(dev.set_pointers(), std::vector<uint32_t>{0});
  // One commit after the quiet time, and only one. The waits allow for a
  // late receive round on a loaded machine; a missing commit never comes.
  EXPECT_TRUE(dev.wait([](const sim::Kb2Device &d) { return d.set_pointers().size() == 2; }, 20s));
  EXPECT_EQ(dev.set_pointers()[1], 100u);
  dev.append_serial(std::vector<uint8_t>(50, 'n'));
  ASSERT_TRUE(rec.wait([&] { return rec.data.size() == 150; }));
  // New data counts as activity, so no commit follows it at once.
  EXPECT_EQ(dev.set_pointers().size(), 2u);
  EXPECT_TRUE(dev.wait([](const sim::Kb2Device &d) { return d.set_pointers().size() == 3; }, 20s));
  // The second commit carries the pointer after the 50 new bytes, 100 + 50.
  EXPECT_EQ(dev.set_pointers()[2], 150u);
  qvdowtty_close(h);
}

TEST_F(DowttyTest, BufferInfoSplitOverTwoChunks) {
  // Each split cuts the device's BUFFER-INFO at a different byte. The parser keeps its state
  // between chunks, so every split must still give the same pointer and data.
  for (int split : {5, 9, 17}) {
    Kb2Config cfg = repbufDevice(0x1FF, 0x1FF + 20);
    cfg.split_info_at = split;
    auto &dev = device(cfg);
    DowttyRecorder rec;
    auto s = rec.settings();
    s.repbuf = 1;
    const int h = openClient(dev, s);
    EXPECT_TRUE(rec.wait([&] { return rec.data.size() == 20; })) << split;
    EXPECT_EQ(dev.set_pointers().at(0), 0x1FFu);
    qvdowtty_close(h);
  }
}

TEST_F(DowttyTest, DataBeforeAnyBufferInfoEndsWith77) {
  Kb2Config cfg = repbufDevice(0, 10);
  // Data arriving before any BUFFER-INFO finds no delivery buffer, and the worker ends with its
  // page-allocation error.
  cfg.greeting = bytes("unexpected");
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.repbuf = 1;
  openClient(dev, s);
  ASSERT_TRUE(rec.wait([&] { return rec.stopped; }));
  EXPECT_EQ(rec.stop_error.code, 77);
  EXPECT_STREQ(rec.stop_error.text, "Memory for page not alloc");
}

TEST_F(DowttyTest, PeerClosingAnywhereNeverCrashes) {
  // The device closes after 1, 2, ... bytes of its 29 bytes of output:
  // inside the BUFFER-INFO, inside a doubled 255, inside the data, after it.
  for (uint64_t n = 1; n <= 29; ++n) {
    Kb2Config cfg = repbufDevice(0x1FF, 0x1FF + 8);
    // Each pass cuts the link after one more byte than the last, so every state the parser can be
    // in is hit once.
    cfg.close_after_sent = n;
    cfg.reconnect_delay_ms = 0;
    auto &dev = device(cfg);
    DowttyRecorder rec;
    auto s = rec.settings();
    s.repbuf = 1;
    openClient(dev, s);
    ASSERT_TRUE(rec.wait([&] { return rec.stopped; })) << n;
    EXPECT_EQ(rec.stop_error.code, 34) << n;
    // However early the link is cut, no more than the 8 bytes of data can be delivered.
    EXPECT_LE(rec.size(), 8u);
  }
}

TEST_F(DowttyTest, ServerRoleReplaysAndCommitsWhenTheDeviceIsDropped) {
  DowttyRecorder rec;
  auto s = rec.settings();
  s.server = 1;
  s.repbuf = 1;
  auto [h, port] = openServer(rec, s);
  Kb2Config cfg = repbufDevice(10, 3000);
  cfg.role = Kb2Config::Role::connect;
  cfg.port = port;
  auto &dev = device(cfg);
  // 2990 is 3000 minus 10, the whole stretch between the device's pointers.
  ASSERT_TRUE(rec.wait([&] { return rec.data.size() == 2990; }));
  // Dropping the device, not closing the handle, must still commit the pointer reached and report
  // the disconnect.
  EXPECT_EQ(qvdowtty_client_close(h), 0);
  EXPECT_TRUE(rec.wait([&] { return rec.disconnects == 1; }));
  EXPECT_TRUE(dev.wait([](const sim::Kb2Device &d) {
    const auto p = d.set_pointers();
    return p.size() >= 2 && p.back() == 3000;
  }));
  qvdowtty_close(h);
}

TEST_F(DowttyTest, RepbufBehindTea) {
  Kb2Config cfg = repbufDevice(0, 5000);
  cfg.tea = Kb2Config::Tea::challenge;
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.repbuf = 1;
  s.tea = 1;
  dowttySetKey(s, cfg.tea_key.c_str());
  const int h = openClient(dev, s);
  // All 5000 bytes must arrive after the TEA exchange, none of them taken for the token.
  ASSERT_TRUE(rec.wait([&] { return rec.data.size() == 5000; }));
  EXPECT_EQ(rec.data, ringBytes(cfg, 0, 5000));
  qvdowtty_close(h);
}

TEST_F(DowttyTest, PageExponentBeyond32BitsIsNoDataNotACrash) {
  // A page size that does not fit 32 bits is reported as 0: no pointer can be
  // placed in such pages, so every pass ends with "No data" until the device
  // announces a usable one.
  for (int readAll : {0, 1}) {
    Kb2Config cfg = repbufDevice(100, 5000);
    cfg.page_exp = 40;
    auto &dev = device(cfg);
    DowttyRecorder rec;
    auto s = rec.settings();
    s.repbuf = 1;
    s.read_all = readAll;
    const int h = openClient(dev, s);
    ASSERT_GT(h, 0);
    // Two or more GET-INFO requests show that the pass keeps repeating instead of stopping.
    EXPECT_TRUE(dev.wait([](const sim::Kb2Device &d) { return d.get_info_count() >= 2; }))
        << readAll;
    EXPECT_EQ(errorCode(h), 74) << readAll;
    // No SET-POINTER may be sent while the page size is 0.
    EXPECT_TRUE(dev.set_pointers().empty()) << readAll;
    EXPECT_EQ(qvdowtty_close(h), 0);
  }
}
