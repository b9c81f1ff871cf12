#pragma once
// Benchmark helper (header only): a manager with a number of client-role
// channels in a temporary folder, nothing due while it is measured.
#include "engine/base/channel_record_test_data.h"
#include "engine/base/ini_file.h"
#include "engine/manager/channel_manager.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <memory>

namespace managerbench {

class Engine {
public:
  // count channels aimed at 127.0.0.1 (nothing listens there for them),
  // scheduled every 24 hours, each activated and confirmed.
  explicit Engine(int count) {
    testsupport::qtApp();
    const QString ini = QString::fromStdString(tmp_.file("Orlix.ini"));
    {
      IniFile file(ini);
      file.WriteBool("GENERAL", "LogFileEnable", true);
      file.WriteString("GENERAL", "DestDir", QString::fromStdString(tmp_.file("dest")));
      file.WriteString("GENERAL", "SrcDir", QString::fromStdString(tmp_.file("src")));
      file.Save();
    }
    manager_ = std::make_unique<TChannelManager>();
    manager_->SetIniFileName(ini);
    manager_->SetLogFileName(QString::fromStdString(tmp_.file("Orlix.log")));
    manager_->LoadGeneral();
    for (int i = 0; i < count; ++i) {
      TChannelRecord r = CompleteTestRecord(QString("CH%1").arg(i));
      r.DownloadFreq = 13; // every 24 hours: nothing falls due while measured
      r.FileDateEnable = 1;
      manager_->AddChannel(r);
    }
    std::vector<int> all(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
      all[size_t(i)] = i;
    manager_->SubmitActivationList(all, false);
    testsupport::waitUntil([&] { return !manager_->ActivatorRunning(); }, std::chrono::minutes(5));
    QCoreApplication::processEvents();
  }
  ~Engine() {
    manager_.reset();
    testsupport::waitUntil([] { return TChannelManager::Lingering() == 0; });
  }

  TChannelManager &Manager() { return *manager_; }

private:
  testsupport::TempDir tmp_;
  std::unique_ptr<TChannelManager> manager_;
};

} // namespace managerbench
