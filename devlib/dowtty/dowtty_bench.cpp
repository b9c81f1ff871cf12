// Delivery rate of the download family from the simulated device over
// loopback: a RAW stream (plain and telnet-framed) and a REPBUF replay. The
// time counted runs from the first delivered byte to the last, so that the
// protocol's own pauses (connecting, the second of silence before the first
// SET-POINTER) do not hide the rate.
#include "devlib/dowtty/dowtty.h"
#include "sim/kb2/kb2_device.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using clock_type = std::chrono::steady_clock;

struct Counter {
  std::mutex m;
  std::condition_variable cv;
  uint64_t bytes = 0;
  uint64_t want = 0;
  clock_type::time_point first{}, last{};

  static void onData(int, void *o, const unsigned char *, int n, uint32_t) {
    auto *c = static_cast<Counter *>(o);
    std::lock_guard l(c->m);
    const auto now = clock_type::now();
    if (c->bytes == 0)
      c->first = now;
    c->bytes += uint64_t(n);
    c->last = now;
    if (c->bytes >= c->want)
      c->cv.notify_all();
  }
};

// One download of `want` bytes; the seconds from first to last byte, or -1.
double download(int port, uint64_t want, bool telnet, bool repbuf) {
  Counter c;
  c.want = want;
  qvdowtty_settings s;
  qvdowtty_clr_settings_struct(&s);
  s.owner = &c;
  s.on_data = Counter::onData;
  s.telnet = telnet;
  s.repbuf = repbuf;
  s.read_all = repbuf;
  const int h = qvdowtty_open("127.0.0.1", port, &s);
  if (h < 0)
    return -1;
  bool done;
  {
    std::unique_lock l(c.m);
    done = c.cv.wait_for(l, std::chrono::seconds(60), [&] { return c.bytes >= c.want; });
  }
  qvdowtty_close(h);
  if (!done)
    return -1;
  return std::chrono::duration<double>(c.last - c.first).count();
}

void run(benchmark::State &state, sim::Kb2Device &dev, uint64_t want, bool telnet, bool repbuf) {
  qvdowtty_init();
  for (auto _ : state) {
    const double secs = download(dev.port(), want, telnet, repbuf);
    if (secs < 0) {
      state.SkipWithError("download did not complete");
      break;
    }
    state.SetIterationTime(secs);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * want));
  qvdowtty_uninit();
}

constexpr uint64_t kRawBytes = 256ull << 20;

void BM_RawStream(benchmark::State &state) {
  sim::Kb2Config cfg;
  cfg.raw_data.resize(64 * 1024);
  for (size_t i = 0; i < cfg.raw_data.size(); ++i)
    cfg.raw_data[i] = uint8_t(i * 31 % 255); // no 255, so both framings send the same bytes
  cfg.raw_repeat = true;
  cfg.raw_total = kRawBytes;
  cfg.telnet = state.range(0) != 0;
  sim::Kb2Device dev(cfg);
  dev.start();
  run(state, dev, kRawBytes, cfg.telnet, false);
}
BENCHMARK(BM_RawStream)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("telnet")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_RepbufReplay(benchmark::State &state) {
  sim::Kb2Config cfg;
  cfg.mode = sim::Kb2Config::Mode::repbuf;
  cfg.ring_exp = 27; // 128 MiB ring
  cfg.page_exp = 16;
  cfg.ring.resize(64 * 1024);
  for (size_t i = 0; i < cfg.ring.size(); ++i)
    cfg.ring[i] = uint8_t(i * 31 % 256); // includes 255, sent doubled
  cfg.write_ptr = 1000;
  sim::Kb2Device dev(cfg);
  dev.start();
  // read_all starts at the page after the write pointer and replays the ring
  // up to it: all of it but the 65536 - 1000 bytes of that page.
  const uint64_t want = (1ull << 27) - (65536 - 1000);
  run(state, dev, want, true, true);
}
BENCHMARK(BM_RepbufReplay)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
