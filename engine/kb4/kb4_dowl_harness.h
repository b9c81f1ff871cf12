#pragma once
// Test harness for TKb4Dowl: a message window on the test thread that
// records every engine message, and a collector wired to it. Tests only.
#include "engine/base/engine_messages.h"
#include "engine/kb4/kb4_dowl.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kb4test {

struct Message {
  TEngineMessage code;
  const void *channel;
  qint64 value;
  std::unique_ptr<QString> text;
  std::unique_ptr<QByteArray> data;
  TOwnedObject object;
};

class MessageWindow : public QObject {
public:
  std::vector<Message> messages;

  bool event(QEvent *e) override {
    TEngineEvent *m = TEngineEvent::From(e);
    if (!m)
      return QObject::event(e);
    messages.push_back(
        {m->Message(), m->Channel(), m->Value(), m->TakeText(), m->TakeData(), m->TakeObject()});
    return true;
  }

  int count(TEngineMessage code) const {
    return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                          [code](const Message &m) { return m.code == code; }));
  }
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const Message &m : messages)
      if (m.code == WM_COLLECTOR_LOG && m.text)
        out.push_back(m.text->toStdString());
    return out;
  }
  std::vector<QByteArray> blocks() const {
    std::vector<QByteArray> out;
    for (const Message &m : messages)
      if (m.code == WM_COLLECTOR_DATA && m.data)
        out.push_back(*m.data);
    return out;
  }
};

// A collector for one fake channel, ended through Terminate when the test is
// done so that every test also checks the hand-over of WM_COLLECTOR_ENDED.
class CollectorTest : public ::testing::Test {
protected:
  CollectorTest() {
    testsupport::qtApp();
    collector = std::make_unique<TKb4Dowl>(channel, &window);
    raw = collector.get();
  }

  ~CollectorTest() override {
    if (collector) {
      TKb4Dowl::Terminate(std::move(collector));
      EXPECT_TRUE(testsupport::waitUntil([&] { return window.count(WM_COLLECTOR_ENDED) == 1; },
                                         std::chrono::seconds(60)));
      for (Message &m : window.messages)
        if (m.code == WM_COLLECTOR_ENDED) {
          EXPECT_EQ(m.channel, channel);
          EXPECT_EQ(m.object.Get(), raw);
          m.object.Reset(); // destroys the collector here, on the engine thread
        }
    }
  }

  // Starts one cycle (and any that follow at once) and waits for its end.
  void runCycle(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    int done = window.count(WM_COLLECTOR_DONE);
    ASSERT_EQ(raw->Start(), 0);
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return window.count(WM_COLLECTOR_DONE) > done; }, timeout));
    EXPECT_EQ(raw->State(), TKb4Dowl::StateIdle);
  }

  void expectAllFrom(const void *sender) {
    for (const Message &m : window.messages)
      EXPECT_EQ(m.channel, sender);
  }

  int channelObject = 0;
  const void *channel = &channelObject;
  MessageWindow window;
  std::unique_ptr<TKb4Dowl> collector;
  TKb4Dowl *raw = nullptr;
};

} // namespace kb4test
