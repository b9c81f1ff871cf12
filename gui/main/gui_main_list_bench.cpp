// The window thread's cost of keeping a channel list current: 100 channels,
// each changing its status once a second, applied through the model to a
// shown list that repaints. Reported: CPU time of the window thread per
// simulated second (100 changes and the repaint), and that time as a share of
// one core.
#include "engine/base/channel_record_test_data.h"
#include "engine/base/date_time.h"
#include "gui/dialogs/list_box_h.h"
#include "gui/main/channel_list_delegate.h"
#include "gui/main/channel_list_model.h"
#include "tests/support/qt_app.h"

#include <QApplication>
#include <QTreeView>
#include <benchmark/benchmark.h>
#include <ctime>

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void BM_HundredChannelsOneChangeEachPerSecond(benchmark::State &state) {
  testsupport::qtApp();
  gui::TChannelListModel model;
  std::vector<TChannelRecord> records;
  for (int i = 0; i < 100; ++i) {
    TChannelRecord r = CompleteTestRecord(QStringLiteral("Channel %1").arg(i));
    r.Active = 1;
    r.NextDue = DateTimeNow();
    r.LastDownload = DateTimeNow();
    r.DataFileName.Set(QStringLiteral("Channel %1_20261213.txt").arg(i));
    records.push_back(r);
    model.Append(r);
  }
  QTreeView view;
  view.setModel(&model);
  gui::TChannelListDelegate delegate;
  view.setItemDelegate(&delegate);
  gui::TListBoxH header(&view, gui::ChannelColumns());
  view.resize(1000, 2000); // every line visible, so every change repaints
  view.show();
  QApplication::processEvents();

  double cpu = 0;
  int64_t seconds = 0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < 100; ++i) {
      TChannelRecord &r = records[i];
      r.State = uint8_t((r.State + 1) % 7);
      r.Status.Rx += 2048;
      model.Refresh(i, r);
    }
    QApplication::processEvents(); // the repaint
    cpu += ThreadCpuSeconds() - start;
    ++seconds;
  }
  state.counters["cpu_ms_per_second"] = cpu * 1000.0 / double(seconds);
  state.counters["core_share_percent"] = cpu * 100.0 / double(seconds);
}
BENCHMARK(BM_HundredChannelsOneChangeEachPerSecond)->Unit(benchmark::kMillisecond);

} // namespace
