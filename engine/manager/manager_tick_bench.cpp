// Cost of one second's work of the engine thread with 100 active channels:
// the tick itself (status notification posted, schedule checked, file name
// refreshed per channel) and the handling of the 100 status messages it
// posted.
#include "engine/manager/manager_bench_setup.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {

void BM_TickWith100Channels(benchmark::State &state) {
  managerbench::Engine engine(100);
  TChannelManager &m = engine.Manager();
  int statuses = 0;
  m.OnChannelStatus = [&](int, const TChannelStatus &) { ++statuses; };
  for (auto _ : state) {
    m.Tick();
    QCoreApplication::sendPostedEvents(m.MessageWindow());
  }
  state.counters["statuses_per_tick"] =
      benchmark::Counter(double(statuses) / double(state.iterations()));
}
BENCHMARK(BM_TickWith100Channels)->Unit(benchmark::kMicrosecond);

} // namespace
