/*
 * Tests engine messages against a real Qt event loop: a Window QObject records every engine
 * message it receives and takes out each payload, and Tracked objects count their own destruction
 * to show when a posted collector is freed. The tests cover posting from another thread with order
 * and payloads intact, a receiver keeping an object, freeing of events still queued when the
 * window dies, posting to no window, and From rejecting other events.
 */
#include "engine/base/engine_messages.h"

#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// A copy of one delivered message; the object address is only compared and never dereferenced.
struct Received {
  TEngineMessage message;
  const void *channel;
  int index;
  qint64 value;
  QString text;
  QByteArray data;
  void *object;
};

class Window : public QObject {
public:
  std::vector<Received> got;
  bool keepObjects = false;
  std::vector<TOwnedObject> kept;

protected:
  // Every payload is taken, leaving the event empty; the object is destroyed when this function
  // returns unless keepObjects moves it into kept.
  bool event(QEvent *e) override {
    TEngineEvent *m = TEngineEvent::From(e);
    if (m == nullptr)
      return QObject::event(e);
    Received r{m->Message(), m->Channel(), m->Index(), m->Value(), {}, {}, nullptr};
    if (auto text = m->TakeText())
      r.text = *text;
    if (auto data = m->TakeData())
      r.data = *data;
    TOwnedObject object = m->TakeObject();
    // The address is recorded before the object may be destroyed.
    r.object = object.Get();
    if (keepObjects && object)
      kept.push_back(std::move(object));
    got.push_back(r);
    return true;
  }
};

// Counts its own destruction, to see who frees a collector.
struct Tracked {
  // The counter lives outside the object, so the count outlasts it.
  explicit Tracked(std::atomic<int> *d) : destroyed(d) {}
  ~Tracked() { ++*destroyed; }
  std::atomic<int> *destroyed;
};

class EngineMessages : public ::testing::Test {
protected:
  // Makes sure an application object exists before events are posted.
  void SetUp() override { testsupport::qtApp(); }
};

TEST_F(EngineMessages, CarryTheirPayloadsInPostingOrderFromAnotherThread) {
  Window window;
  const int channelTag = 0;
  // Any address serves as a channel identity, since it is only compared.
  const void *channel = &channelTag;
  std::atomic<int> destroyed{0};
  Tracked *collectorAddress = nullptr;

  std::thread poster([&] {
    PostChannelLog(&window, "PBX: line");
    PostChannelChanged(&window, channel);
    PostChannelStatus(&window, channel);
    // Posted directly to check that index and value arrive unchanged.
    PostEngineEvent(&window, std::make_unique<TEngineEvent>(WM_CHANNEL_ACTIVATED, nullptr, 7, 1));
    PostEngineEvent(&window, std::make_unique<TEngineEvent>(WM_ACTIVATOR_DONE));
    PostChannelFailed(&window, channel);
    PostCollectorLog(&window, channel, "Connecting to device");
    auto collector = std::make_unique<Tracked>(&destroyed);
    collectorAddress = collector.get();
    PostCollectorEnded(&window, channel, TOwnedObject(std::move(collector)));
    // Larger than 32 bits, so this checks that the full 64-bit value survives.
    PostCollectorProgress(&window, channel, 5000000000LL);
    // Five bytes with a leading NUL: the data must not be cut at the zero.
    PostCollectorData(&window, channel, QByteArray("\0data", 5));
    PostCollectorDone(&window, channel);
    PostCollectorState(&window, channel);
  });
  // All posting has finished here, so the wait only covers delivery.
  poster.join();

  ASSERT_TRUE(testsupport::waitUntil([&] { return window.got.size() == 12; }));
  const TEngineMessage order[] = {WM_CHANNEL_LOG,       WM_CHANNEL_CHANGED, WM_CHANNEL_STATUS,
                                  WM_CHANNEL_ACTIVATED, WM_ACTIVATOR_DONE,  WM_CHANNEL_FAILED,
                                  WM_COLLECTOR_LOG,     WM_COLLECTOR_ENDED, WM_COLLECTOR_PROGRESS,
                                  WM_COLLECTOR_DATA,    WM_COLLECTOR_DONE,  WM_COLLECTOR_STATE};
  for (size_t i = 0; i < 12; ++i)
    EXPECT_EQ(window.got[i].message, order[i]) << i;
  EXPECT_EQ(int(WM_CHANNEL_LOG), 1024);
  // Twelve consecutive codes, 1024 to 1035.
  EXPECT_EQ(int(WM_COLLECTOR_STATE), 1035);

  EXPECT_EQ(window.got[0].text, "PBX: line");
  EXPECT_EQ(window.got[1].channel, channel);
  EXPECT_EQ(window.got[3].index, 7);
  EXPECT_EQ(window.got[3].value, 1);
  EXPECT_EQ(window.got[6].text, "Connecting to device");
  EXPECT_EQ(window.got[7].object, collectorAddress);
  EXPECT_EQ(window.got[8].value, 5000000000LL);
  EXPECT_EQ(window.got[9].data, QByteArray("\0data", 5));
  // The handler did not keep the collector, so it is gone with the event.
  EXPECT_EQ(destroyed, 1);
}

TEST_F(EngineMessages, ReceiverCanKeepAPayload) {
  Window window;
  window.keepObjects = true;
  std::atomic<int> destroyed{0};
  PostCollectorEnded(&window, nullptr, TOwnedObject(std::make_unique<Tracked>(&destroyed)));
  ASSERT_TRUE(testsupport::waitUntil([&] { return window.got.size() == 1; }));
  // The object outlives delivery because it was moved into kept, and clearing kept destroys it.
  EXPECT_EQ(destroyed, 0);
  window.kept.clear();
  EXPECT_EQ(destroyed, 1);
}

TEST_F(EngineMessages, PayloadsOfUndeliveredMessagesAreFreed) {
  std::atomic<int> destroyed{0};
  {
    Window window;
    PostCollectorEnded(&window, nullptr, TOwnedObject(std::make_unique<Tracked>(&destroyed)));
    PostCollectorData(&window, nullptr, QByteArray(100000, 'x'));
    PostChannelLog(&window, "never read");
    // The window goes away with the events still queued.
  }
  // The window's destructor removes its queued events, and deleting them frees the collector at
  // once.
  EXPECT_EQ(destroyed, 1);
  testsupport::pumpEvents(std::chrono::milliseconds(20));
  // Later event processing does not free it a second time.
  EXPECT_EQ(destroyed, 1);
}

TEST_F(EngineMessages, PostingToNoWindowFreesThePayloadAtOnce) {
  std::atomic<int> destroyed{0};
  PostCollectorEnded(nullptr, nullptr, TOwnedObject(std::make_unique<Tracked>(&destroyed)));
  // With no window the payload is destroyed before the call returns.
  EXPECT_EQ(destroyed, 1);
}

TEST_F(EngineMessages, OtherEventsAreNotEngineMessages) {
  // A user event type, but not the registered one.
  QEvent plain(QEvent::User);
  EXPECT_EQ(TEngineEvent::From(&plain), nullptr);
  EXPECT_EQ(TEngineEvent::From(nullptr), nullptr);
  TEngineEvent mine(WM_ACTIVATOR_DONE);
  EXPECT_EQ(TEngineEvent::From(&mine), &mine);
  // A fresh event has empty payload slots.
  EXPECT_EQ(mine.TakeText(), nullptr);
  EXPECT_FALSE(mine.TakeObject());
}

} // namespace
