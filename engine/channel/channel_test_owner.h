#pragma once
// Test helper (header only, used by the channel tests): a channel owner whose
// message window records every engine message and plays the manager's part
// for the KB4 collector messages (data and cycle end go back to the channel,
// ended collectors are destroyed with their message).
#include "engine/base/engine_messages.h"
#include "engine/channel/channel.h"
#include "engine/channel/channel_owner.h"

#include <QEvent>
#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

namespace channeltest {

struct Message {
  TEngineMessage Code;
  const void *Channel;
  QString Text;
};

class Window : public QObject {
public:
  std::vector<Message> Messages;
  TChannel *Target = nullptr; // receives collector data and cycle ends
  int CollectorsEnded = 0;

  bool event(QEvent *e) override {
    TEngineEvent *m = TEngineEvent::From(e);
    if (m == nullptr)
      return QObject::event(e);
    Message rec{m->Message(), m->Channel(), QString()};
    if (auto text = m->TakeText())
      rec.Text = *text;
    switch (m->Message()) {
    case WM_COLLECTOR_DATA:
      if (auto data = m->TakeData(); data && Target != nullptr && m->Channel() == Target)
        Target->AppendData(*data);
      break;
    case WM_COLLECTOR_DONE:
      if (Target != nullptr && m->Channel() == Target)
        Target->CollectorDone();
      break;
    case WM_COLLECTOR_ENDED:
      ++CollectorsEnded; // the collector goes with the event
      break;
    default:
      break;
    }
    Messages.push_back(rec);
    return true;
  }

  // Texts of WM_CHANNEL_LOG and WM_COLLECTOR_LOG lines, in arrival order.
  QStringList Lines() const {
    QStringList out;
    for (const Message &m : Messages)
      if (m.Code == WM_CHANNEL_LOG || m.Code == WM_COLLECTOR_LOG)
        out << m.Text;
    return out;
  }
  bool HasLine(const QString &line) const { return Lines().contains(line); }
  int Count(TEngineMessage code) const {
    int n = 0;
    for (const Message &m : Messages)
      n += m.Code == code;
    return n;
  }
};

class Owner : public TChannelOwner {
public:
  Owner(QString dest, QString src) : dest_(std::move(dest)), src_(std::move(src)) {}
  QObject *MessageWindow() const override { return const_cast<Window *>(&window_); }
  QString DefaultDestDir() const override { return dest_; }
  QString DefaultSrcDir() const override { return src_; }
  Window &Win() { return window_; }
  void SetDirs(QString dest, QString src) {
    dest_ = std::move(dest);
    src_ = std::move(src);
  }

private:
  Window window_;
  QString dest_;
  QString src_;
};

} // namespace channeltest

#include "tests/support/qt_app.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <memory>

namespace channeltest {

// A temporary folder with "dest" and "src" as the engine's default folders,
// an owner, and channels that are destroyed (and whose collectors are seen
// to end) before the owner goes.
class Fixture : public ::testing::Test {
protected:
  Fixture() { testsupport::qtApp(); }
  ~Fixture() override { DestroyChannels(); }

  TChannel &MakeChannel(int index = -1, const QString &ini = QString()) {
    channels_.push_back(std::make_unique<TChannel>(owner_, index, ini));
    ++made_;
    return *channels_.back();
  }
  void DestroyChannels() {
    channels_.clear();
    EXPECT_TRUE(testsupport::waitUntil([&] { return Win().CollectorsEnded >= made_; }))
        << "collector threads did not end";
  }
  void DestroyChannel(TChannel &channel) {
    for (auto it = channels_.begin(); it != channels_.end(); ++it)
      if (it->get() == &channel) {
        channels_.erase(it);
        return;
      }
  }

  Window &Win() { return owner_.Win(); }
  // Bounded wait for a log line (channel or collector).
  bool WaitLine(const QString &line, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return testsupport::waitUntil([&] { return Win().HasLine(line); }, timeout);
  }

  testsupport::TempDir tmp_;
  QString dest_ = QString::fromStdString(tmp_.file("dest"));
  QString src_ = QString::fromStdString(tmp_.file("src"));
  QString ini_ = QString::fromStdString(tmp_.file("Orlix.ini"));
  Owner owner_{dest_, src_};

private:
  std::vector<std::unique_ptr<TChannel>> channels_;
  int made_ = 0;
};

} // namespace channeltest
