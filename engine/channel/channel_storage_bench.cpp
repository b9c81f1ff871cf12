// Cost of storing received chunks: the data file is opened, locked, appended
// to and closed for every block (2048 bytes is the largest chunk a KB2 link
// delivers), and a held file's queue is moved over in one go.
#include "engine/channel/channel_storage.h"

#include "tests/support/temp_dir.h"

#include <QFile>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

void BM_StoreBlock(benchmark::State &state) {
  testsupport::TempDir tmp;
  const TStoragePaths paths{QString::fromStdString(tmp.file("data.txt")),
                            QString::fromStdString(tmp.file("tmp-1-1.00"))};
  const std::vector<char> block(size_t(state.range(0)), 'x');
  for (auto _ : state) {
    const TStoreResult r = StoreBlock(paths, true, block.data(), qint64(block.size()));
    benchmark::DoNotOptimize(r.FileSize);
    if (r.FileSize > 64 * 1024 * 1024) {
      state.PauseTiming();
      QFile::remove(paths.DataFile);
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StoreBlock)->Arg(64)->Arg(2048);

void BM_FlushQueue(benchmark::State &state) {
  testsupport::TempDir tmp;
  const TStoragePaths paths{QString::fromStdString(tmp.file("data.txt")),
                            QString::fromStdString(tmp.file("tmp-1-1.00"))};
  const QByteArray queued(int(state.range(0)), 'q');
  for (auto _ : state) {
    state.PauseTiming();
    QFile::remove(paths.DataFile);
    QFile q(paths.QueueFile);
    q.open(QIODevice::WriteOnly | QIODevice::Truncate);
    q.write(queued);
    q.close();
    state.ResumeTiming();
    benchmark::DoNotOptimize(FlushQueueFile(paths, true).FileSize);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FlushQueue)->Arg(1 << 20);

} // namespace
