// The whole ingest path as a user runs it: a channel of the manager (on this
// thread's event loop) downloads from a simulated KB2 device on loopback into
// its data file, and beside it, in the same run and from the same device, a
// plain socket-to-file copy of the same bytes (read into a 64 KiB buffer,
// written to a file). Three pairs per case; printed are both times, their
// ratio (engine / copy) and the engine's rate, with the medians.
//
// RAW: 64 MiB of a plain stream, timed from the download request (the
// copy's connect) until the data file holds every byte.
// REPBUF: a replay of a 64 MiB ring (4 KiB pages, telnet-framed, 255
// doubled), timed from the first byte in the file until the last, so that
// the protocol's second of silence before the first SET-POINTER is left out.
// The copy sends GET-INFO and SET-POINTER itself and copies the wire bytes.
//
// Goals: RAW engine time at most 1.5 x the copy's; REPBUF at least 200 MB/s.
#include "devlib/dowtty/wire.h"
#include "engine/manager/manager_bench_setup.h"
#include "sim/kb2/kb2_device.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRawBytes = size_t(64) << 20;
constexpr int kRingExp = 26; // 64 MiB
constexpr int kPageExp = 12; // 4 KiB
constexpr uint32_t kReplayBytes = (uint32_t(1) << kRingExp) - (uint32_t(1) << kPageExp);
constexpr int kPairs = 3;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<uint8_t> Pattern(size_t size, bool with255) {
  std::vector<uint8_t> p(size);
  for (size_t i = 0; i < size; ++i)
    p[i] = uint8_t(i * 31 % (with255 ? 256 : 255));
  return p;
}

sim::Kb2Config RawDevice() {
  sim::Kb2Config cfg;
  cfg.raw_data = Pattern(64 * 1024, false);
  cfg.raw_repeat = true;
  cfg.raw_total = kRawBytes;
  return cfg;
}

sim::Kb2Config ReplayDevice() {
  sim::Kb2Config cfg;
  cfg.mode = sim::Kb2Config::Mode::repbuf;
  cfg.ring_exp = kRingExp;
  cfg.page_exp = kPageExp;
  cfg.ring = Pattern(64 * 1024, true);
  cfg.read_ptr = 0;
  cfg.write_ptr = kReplayBytes;
  return cfg;
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
    return fd;
  if (fd >= 0)
    ::close(fd);
  return -1;
}

struct TTimes {
  double total = -1; // request (connect) to the last byte in the file
  double data = -1;  // first byte in the file to the last
};

// The plain copy: `wire` bytes from the device into `path`. `hello` is sent
// first (the REPBUF requests).
TTimes PlainCopy(int port, const std::string &path, size_t wire,
                 const std::vector<uint8_t> &hello) {
  TTimes t;
  const auto start = Clock::now();
  const int sock = Connect(port);
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (sock < 0 || out < 0 ||
      (!hello.empty() && ::send(sock, hello.data(), hello.size(), 0) != ssize_t(hello.size()))) {
    ::close(sock);
    ::close(out);
    return t;
  }
  std::vector<char> buf(64 * 1024);
  size_t copied = 0;
  Clock::time_point first{};
  while (copied < wire) {
    const ssize_t n = ::read(sock, buf.data(), buf.size());
    if (n <= 0 || ::write(out, buf.data(), size_t(n)) != n)
      break;
    if (copied == 0)
      first = Clock::now();
    copied += size_t(n);
  }
  const auto end = Clock::now();
  ::close(sock);
  ::close(out);
  if (copied >= wire) {
    t.total = Seconds(end - start);
    t.data = Seconds(end - first);
  }
  return t;
}

// The engine: one channel of the manager set up by `record`, downloading
// `bytes` into its data file; the file's contents must equal `expected`.
class TEngineRun {
public:
  TEngineRun() : engine_(0) {}

  TTimes Download(int port, uint8_t mode, size_t bytes, const std::vector<uint8_t> &expected) {
    TChannelManager &m = engine_.Manager();
    TChannelRecord r = CompleteTestRecord(QStringLiteral("INGEST"));
    r.Mode = mode;
    r.Nvt = mode == 1 ? 1 : 0;
    r.Port = port;
    r.DownloadFreq = 13; // nothing falls due meanwhile
    r.AutoActive = 0;
    const int index = m.AddChannel(r);
    m.SubmitActivationList({index}, false);
    testsupport::waitUntil([&] { return !m.ActivatorRunning() && m.GetActive(index); });
    QFile::remove(m.GetDataFilePath(index));
    QCoreApplication::processEvents();

    TTimes t;
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { timedOut = true; });
    guard.start(120000);
    const auto start = Clock::now();
    Clock::time_point first{};
    m.DownloadNow(index);
    for (;;) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      const uint32_t size = m.GetStatus(index).FileSize;
      if (size > 0 && first == Clock::time_point{})
        first = Clock::now();
      if (size >= bytes || timedOut)
        break;
    }
    const auto end = Clock::now();
    if (!timedOut) {
      t.total = Seconds(end - start);
      t.data = Seconds(end - first);
    }
    QFile file(m.GetDataFilePath(index));
    if (!file.open(QIODevice::ReadOnly) ||
        file.readAll() != QByteArray::fromRawData(reinterpret_cast<const char *>(expected.data()),
                                                  qsizetype(expected.size()))) {
      std::fprintf(stderr, "engine data file differs from what the device sent\n");
      t = TTimes{};
    }
    file.close();
    m.DisconnectChannel(index);
    m.RemoveChannel(index);
    QCoreApplication::processEvents();
    return t;
  }

private:
  managerbench::Engine engine_;
};

void Report(benchmark::State &state, const char *name, const std::vector<double> &engine,
            const std::vector<double> &copy, size_t bytes) {
  std::vector<double> ratios;
  for (size_t i = 0; i < engine.size(); ++i) {
    ratios.push_back(engine[i] / copy[i]);
    std::printf("%s pair %zu: engine %.3f s, plain copy %.3f s, ratio %.2f, engine %.0f MB/s\n",
                name, i + 1, engine[i], copy[i], ratios.back(), double(bytes) / engine[i] / 1e6);
  }
  const double e = Median(engine);
  std::printf("%s median: engine %.3f s, plain copy %.3f s, ratio %.2f, engine %.0f MB/s\n", name,
              e, Median(copy), Median(ratios), double(bytes) / e / 1e6);
  std::fflush(stdout);
  state.counters["engine_s"] = e;
  state.counters["copy_s"] = Median(copy);
  state.counters["ratio"] = Median(ratios);
  state.counters["engine_MBps"] = double(bytes) / e / 1e6;
}

// Times kPairs pairs of (plain copy, engine) in seconds, each negative when it
// did not complete, and reports them.
void MeasurePairs(benchmark::State &state, const char *name, size_t bytes,
                  const std::function<std::pair<double, double>()> &pair) {
  for (auto _ : state) {
    std::vector<double> engine, copy;
    for (int i = 0; i < kPairs; ++i) {
      const auto [c, e] = pair();
      if (c < 0 || e < 0) {
        state.SkipWithError("a download did not complete");
        return;
      }
      copy.push_back(c);
      engine.push_back(e);
    }
    Report(state, name, engine, copy, bytes);
  }
}

void BM_IngestRaw(benchmark::State &state) {
  testsupport::TempDir tmp;
  TEngineRun run;
  sim::Kb2Device dev(RawDevice());
  dev.start();
  const std::vector<uint8_t> pattern = RawDevice().raw_data;
  std::vector<uint8_t> expected;
  expected.reserve(kRawBytes);
  while (expected.size() < kRawBytes)
    expected.insert(expected.end(), pattern.begin(), pattern.end());
  MeasurePairs(state, "RAW 64 MiB", kRawBytes, [&] {
    const TTimes c = PlainCopy(dev.port(), tmp.file("copy.bin"), kRawBytes, {});
    const TTimes e = run.Download(dev.port(), 0, kRawBytes, expected);
    return std::pair(c.total, e.total);
  });
}
BENCHMARK(BM_IngestRaw)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IngestRepbufReplay(benchmark::State &state) {
  testsupport::TempDir tmp;
  TEngineRun run;
  const sim::Kb2Config cfg = ReplayDevice();
  std::vector<uint8_t> expected;
  size_t wire = 20; // BUFFER-INFO (no 255 in its payload here)
  for (uint32_t i = 0; i < kReplayBytes; ++i) {
    expected.push_back(cfg.ring[i % cfg.ring.size()]);
    wire += expected.back() == 255 ? 2 : 1;
  }
  std::vector<uint8_t> hello = qvdowtty_get_info();
  const std::vector<uint8_t> setPointer = qvdowtty_set_pointer(0);
  hello.insert(hello.end(), setPointer.begin(), setPointer.end());
  // The copy's SET-POINTER 0 makes the device replay everything again for
  // the engine, which confirms it all at the end.
  sim::Kb2Device dev(cfg);
  dev.start();
  MeasurePairs(state, "REPBUF replay 64 MiB", kReplayBytes, [&] {
    const TTimes c = PlainCopy(dev.port(), tmp.file("copy.bin"), wire, hello);
    const TTimes e = run.Download(dev.port(), 1, kReplayBytes, expected);
    return std::pair(c.data, e.data);
  });
}
BENCHMARK(BM_IngestRepbufReplay)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
