// The engine at rest: 100 active client-role channels, no traffic, the
// event loop running its timers for 20 seconds. Reports the share of one
// core used (process CPU time over wall time) and the resident memory.
#include "engine/manager/manager_bench_setup.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <sys/resource.h>

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident memory in MB, from /proc/self/status.
double ResidentMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return 0;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return 0;
}

void BM_Idle100ActiveChannels(benchmark::State &state) {
  managerbench::Engine engine(100);
  int ticks = 0;
  engine.Manager().OnChannelStatus = [&](int index, const TChannelStatus &) {
    ticks += index == 0;
  };
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double cpuStart = CpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    QEventLoop loop;
    QTimer::singleShot(std::chrono::seconds(20), &loop, &QEventLoop::quit);
    loop.exec();
    cpu += CpuSeconds() - cpuStart;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  }
  state.counters["cpu_percent_of_one_core"] = benchmark::Counter(100.0 * cpu / wall);
  state.counters["resident_mb"] = benchmark::Counter(ResidentMb());
  state.counters["ticks"] = benchmark::Counter(ticks);
}
BENCHMARK(BM_Idle100ActiveChannels)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
