// Loading 100 channels from an INI file of about 1 MB (100 channel
// sections, then comment lines and sections the engine does not know), and
// storing them back: the file is read once per load.
#include "engine/base/channel_record_test_data.h"
#include "engine/base/ini_file.h"
#include "engine/manager/channel_manager.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>

namespace {

// Builds the benchmark's INI text: a general section whose folders both point to dest, 100 channel
// sections, then filler sections with a comment line and one key until the text reaches 1 MiB.
QByteArray BigIni(const QString &dest) {
  QByteArray text = "[GENERAL]\nDestDir=" + dest.toUtf8() + "\nSrcDir=" + dest.toUtf8() + "\n";
  for (int i = 0; i < 100; ++i)
    text += "[CHANNEL" + QByteArray::number(i) + "]\nName=CH" + QByteArray::number(i) +
            "\nAutoActive=0\nFileDateEnable=0\nFileDestDir=$(DEST_DIR)\nIP=127.0.0.1:9\n";
  // Filler sections are added until the text reaches 1024 * 1024 bytes; the last one may take it a
  // little past that.
  for (int i = 0; text.size() < 1024 * 1024; ++i)
    text += "[Vendor" + QByteArray::number(i) + "]\n; " + QByteArray(80, 'c') +
            "\nKey=" + QByteArray(20, 'v') + "\n";
  return text;
}

// Times a load and a store of the big file by a fresh manager in each iteration.
void BM_Load100ChannelsFromAMegabyteIni(benchmark::State &state) {
  testsupport::qtApp();
  testsupport::TempDir tmp;
  const QString ini = QString::fromStdString(tmp.file("Orlix.ini"));
  {
    QFile f(ini);
    f.open(QIODevice::WriteOnly);
    f.write(BigIni(QString::fromStdString(tmp.file("dest"))));
  }
  // A new manager each time, so every iteration does a first load.
  for (auto _ : state) {
    TChannelManager m;
    m.SetIniFileName(ini);
    m.SetLogFileName(QString::fromStdString(tmp.file("Orlix.log")));
    m.LoadFromIni();
    m.StopActivator();
    // A load that took fewer than 100 channels marks the run as failed.
    if (m.GetCount() != 100)
      state.SkipWithError("not every channel was loaded");
    m.StoreToIni();
    // Removing the channels is kept out of the measured time.
    state.PauseTiming();
    m.RemoveAllChannels();
    state.ResumeTiming();
  }
  // Waits until every manager's collectors have ended, before the temporary folder is destroyed on
  // return.
  testsupport::waitUntil([] { return TChannelManager::Lingering() == 0; });
}
// Five iterations, reported in milliseconds.
BENCHMARK(BM_Load100ChannelsFromAMegabyteIni)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
