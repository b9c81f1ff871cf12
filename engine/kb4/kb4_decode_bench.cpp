// E-mail decode rate of a 50 MB KB4 data file: the decode into a temporary
// file, as the collector does it.
#include "engine/kb4/kb4_file_decode.h"
#include "sim/kb4/kb4_file_writer.h"

#include <benchmark/benchmark.h>

#include <QDir>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// 50,000,000 bytes of plain data (a decimal 50 MB), written in 1 MiB chunks, so the last chunk is
// shorter.
constexpr std::size_t kSize = 50u * 1000 * 1000;

struct DataFile {
  std::string path;
  DataFile() {
    std::string name = (QDir::tempPath() + "/kb4_bench_XXXXXX").toStdString();
    // mkstemp creates the file and replaces the XXXXXX in the name in place; only the name is
    // kept, and the writer opens the path itself.
    int fd = ::mkstemp(name.data());
    ::close(fd);
    path = name;
    kb4sim::Kb4FileWriter writer(path, {"KB4-BENCH", "240101_080000_0001", "bench"});
    std::string chunk(1 << 20, '\0');
    for (std::size_t at = 0; at < kSize; at += chunk.size()) {
      std::size_t n = std::min(chunk.size(), kSize - at);
      for (std::size_t i = 0; i < n; ++i)
        chunk[i] = static_cast<char>((at + i) * 2654435761u >> 11);
      writer.write(std::string_view(chunk.data(), n));
    }
    writer.finish();
  }
  ~DataFile() { ::unlink(path.c_str()); }
};

void BM_DecodeMailFile(benchmark::State &state) {
  // A function-local static builds the file once, on the first run, and its destructor removes it
  // at program exit.
  static DataFile file;
  std::string out = (QDir::tempPath() + "/kb4_bench_out_XXXXXX").toStdString();
  int destination = ::mkstemp(out.data());
  for (auto _ : state) {
    int source = ::open(file.path.c_str(), O_RDONLY);
    // The output is emptied and rewound before each iteration, so every decode writes from offset
    // 0 into an empty file.
    if (::ftruncate(destination, 0) != 0 || ::lseek(destination, 0, SEEK_SET) != 0)
      state.SkipWithError("cannot empty the output file");
    Kb4DecodeResult r =
        DecodeKb4File(source, destination, "bench", {"KB4-BENCH", "240101_080000_0001"});
    ::close(source);
    if (r.status != Kb4DecodeStatus::Ok || r.length != kSize)
      state.SkipWithError("decode failed");
  }
  ::close(destination);
  ::unlink(out.c_str());
  // Counts plain data bytes rather than file bytes, so the rate leaves out the 86 header, preamble
  // and digest bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kSize) / 1e6,
                                              benchmark::Counter::kIsRate);
}
// MinTime(3) keeps iterating for at least three seconds.
BENCHMARK(BM_DecodeMailFile)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace
