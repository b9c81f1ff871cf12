#pragma once
// Test helper (header only, for the manager tests and benchmarks): a
// temporary folder with an INI file whose default folders point into it, a
// log file there, and a manager whose log lines and events are recorded.
// The fixture destroys the manager and waits for its collectors to end, so
// every test also checks that nothing is left behind.
#include "engine/base/channel_record_test_data.h"
#include "engine/base/engine_messages.h"
#include "engine/manager/channel_manager.h"
#include "tests/support/qt_app.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

// Readable QString values in test failure messages.
inline void PrintTo(const QString &text, std::ostream *os) {
  *os << '"' << text.toStdString() << '"';
}

namespace managertest {

inline bool WriteFile(const QString &path, const QByteArray &content) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

struct Added {
  int Index;
  QString Name;
};

// Everything the manager announced, in order.
struct Recorder {
  QStringList Lines;
  std::vector<Added> AddedEvents;
  std::vector<std::pair<int, int>> RemovedEvents;
  std::vector<std::pair<int, QString>> ChangedEvents;
  std::vector<int> StatusEvents;

  void Attach(TChannelManager &m) {
    m.SetOnLog([this](const QString &line) { Lines << line; });
    m.OnChannelAdded = [this](int index, const TChannelRecord &r) {
      AddedEvents.push_back({index, r.Name.GetQString()});
    };
    m.OnChannelRemoved = [this](int index, int count) { RemovedEvents.push_back({index, count}); };
    m.OnChannelChanged = [this](int index, const TChannelRecord &r) {
      ChangedEvents.push_back({index, r.Name.GetQString()});
    };
    m.OnChannelStatus = [this](int index, const TChannelStatus &) {
      StatusEvents.push_back(index);
    };
  }
  bool Has(const QString &line) const { return Lines.contains(line); }
  int Count(const QString &line) const { return int(Lines.count(line)); }
};

class Fixture : public ::testing::Test {
protected:
  Fixture() {
    testsupport::qtApp();
    QDir().mkpath(dest_);
    QDir().mkpath(src_);
  }
  ~Fixture() override {
    Destroy();
    if (HasFailure()) // the engine's story helps to read a failure
      for (const QString &line : rec_.Lines)
        std::cerr << "  log: " << line.toStdString() << "\n";
  }

  // The "[GENERAL]" section the tests start from.
  QByteArray General() const {
    return "[GENERAL]\nLogFileEnable=1\nDestDir=" + dest_.toUtf8() + "\nSrcDir=" + src_.toUtf8() +
           "\n";
  }

public:
  // A channel section with the folders inside the temporary folder and no
  // date in the file name.
  static QByteArray Section(int n, const QByteArray &name, const QByteArray &more = {}) {
    return "[CHANNEL" + QByteArray::number(n) + "]\nName=" + name +
           "\nFileDateEnable=0\nFileDestDir=$(DEST_DIR)\nFileSrcDir=$(SRC_DIR)/$(CHANNEL_NAME)\n" +
           more;
  }

protected:
  void WriteIni(const QByteArray &text) { ASSERT_TRUE(WriteFile(ini_, text)); }

  TChannelManager &Manager() {
    if (!manager_) {
      manager_ = std::make_unique<TChannelManager>();
      manager_->SetIniFileName(ini_);
      manager_->SetLogFileName(log_);
      rec_.Attach(*manager_);
    }
    return *manager_;
  }
  void Destroy() {
    if (!manager_)
      return;
    manager_.reset();
    EXPECT_TRUE(testsupport::waitUntil([] { return TChannelManager::Lingering() == 0; }))
        << "collectors did not end";
  }

  bool WaitLine(const QString &line, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return testsupport::waitUntil([&] { return rec_.Has(line); }, timeout);
  }
  bool WaitActivatorDone(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return testsupport::waitUntil([&] { return !Manager().ActivatorRunning(); }, timeout);
  }
  // Activates one channel the way a client's request does (the activation
  // thread); true once it is active and confirmed.
  bool Activate(int index) {
    return Manager().SubmitActivationList({index}, false) && WaitActivatorDone() &&
           Manager().GetActive(index);
  }
  // A record for AddChannel: complete, files in the temporary folder.
  TChannelRecord Record(const QString &name) const { return CompleteTestRecord(name); }
  // AddChannel after the default folders were read.
  int Add(const TChannelRecord &record) {
    TChannelManager &m = Manager();
    if (m.DefaultDestDir().isEmpty()) {
      WriteIni(General());
      m.LoadGeneral();
    }
    return m.AddChannel(record);
  }

  testsupport::TempDir tmp_;
  QString dest_ = QString::fromStdString(tmp_.file("dest"));
  QString src_ = QString::fromStdString(tmp_.file("src"));
  QString ini_ = QString::fromStdString(tmp_.file("Orlix.ini"));
  QString log_ = QString::fromStdString(tmp_.file("Orlix.log"));
  Recorder rec_;

private:
  std::unique_ptr<TChannelManager> manager_;
};

} // namespace managertest
