// The framework driven through a small device class of its own: instance
// table, dispatcher life, posting from worker threads, timers, and the guard
// against deliveries to destroyed instances.
#include "devobj/core/device_dispatcher.h"
#include "devobj/core/device_object.h"
#include "devobj/core/sdk_exception.h"

#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace qvxapi;
using namespace std::chrono_literals;

namespace {

std::atomic<int> g_inits{0};
std::atomic<int> g_uninits{0};
int probeInit() {
  return ++g_inits, 0;
}
int probeUninit() {
  return ++g_uninits, 0;
}

TDeviceClass &probeClass() {
  static TDeviceClass cls("TProbe", probeInit, probeUninit);
  return cls;
}

std::atomic<int> g_livePayloads{0};

struct ValuePayload : TPayload {
  explicit ValuePayload(int v) : value(v) { ++g_livePayloads; }
  ~ValuePayload() override { --g_livePayloads; }
  int value;
};

class TProbe : public TDeviceObject {
public:
  explicit TProbe(void *owner = nullptr) : TDeviceObject(probeClass(), owner) {}
  ~TProbe() override { StopDelivery(); }

  using TDeviceObject::CallbackToken;
  using TDeviceObject::Post;
  using TDeviceObject::StartTimer;
  using TDeviceObject::StopTimer;
  using TDeviceObject::TimerActive;

  bool PostValue(int message, int v) { return Post(message, v, std::make_unique<ValuePayload>(v)); }

  std::vector<int> messages;      // message numbers in arrival order
  std::vector<int> payloadValues; // payload values (-1 when none)
  std::vector<int> ticks;         // timer numbers in tick order
  bool offThread = false;
  std::function<void(int)> onMessage; // may destroy this object

protected:
  void HandleMessage(int message, intptr_t, TPayload *payload) override {
    offThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    messages.push_back(message);
    const auto *p = PayloadAs<ValuePayload>(payload);
    payloadValues.push_back(p ? p->value : -1);
    if (onMessage)
      onMessage(message);
  }
  void TimerTick(int timer) override {
    offThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    ticks.push_back(timer);
  }
};

class DispatchTest : public testing::Test {
protected:
  void SetUp() override {
    testsupport::qtApp();
    ASSERT_EQ(probeClass().InstanceCount(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(probeClass().InstanceCount(), 0);
    EXPECT_FALSE(probeClass().HasDispatcher());
    testsupport::pumpEvents(0ms);
    EXPECT_EQ(g_livePayloads.load(), 0);
  }
};

} // namespace

TEST_F(DispatchTest, HundredInstancesThenTheNextThrowsAndTheRestStillWork) {
  std::vector<std::unique_ptr<TProbe>> probes;
  for (int i = 0; i < 100; ++i)
    probes.push_back(std::make_unique<TProbe>());
  try {
    TProbe extra;
    FAIL() << "the 101st instance must not be constructed";
  } catch (const TSdkException &e) {
    EXPECT_EQ(e.Message, "Too many instaces of class TProbe.");
    EXPECT_STREQ(e.what(), "Too many instaces of class TProbe.");
    EXPECT_EQ(e.Code, 0);
  }
  EXPECT_EQ(probeClass().InstanceCount(), 100);

  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(probes[i]->Entry(), i);
    EXPECT_TRUE(probes[i]->PostValue(1, i));
  }
  ASSERT_TRUE(testsupport::waitUntil([&] { return probes[99]->messages.size() == 1; }));
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(probes[i]->payloadValues, std::vector<int>{i});

  // A freed entry is taken again by the next instance.
  probes[42].reset();
  probes[42] = std::make_unique<TProbe>();
  EXPECT_EQ(probes[42]->Entry(), 42);
}

TEST_F(DispatchTest, DispatcherAndFamilyLiveFromFirstToLastInstance) {
  const int inits = g_inits, uninits = g_uninits;
  {
    auto a = std::make_unique<TProbe>();
    EXPECT_EQ(g_inits, inits + 1);
    EXPECT_TRUE(probeClass().HasDispatcher());
    EXPECT_EQ(probeClass().OwnerThread(), QThread::currentThread());
    auto b = std::make_unique<TProbe>();
    a.reset();
    EXPECT_TRUE(probeClass().HasDispatcher());
    EXPECT_EQ(g_uninits, uninits);
  }
  EXPECT_FALSE(probeClass().HasDispatcher());
  EXPECT_EQ(g_uninits, uninits + 1);

  TProbe again;
  EXPECT_EQ(g_inits, inits + 2);
  ASSERT_TRUE(again.PostValue(3, 3));
  ASSERT_TRUE(testsupport::waitUntil([&] { return again.messages.size() == 1; }));
}

TEST_F(DispatchTest, WorkerPostsArriveInOrderOnTheOwnerThread) {
  TProbe probe;
  void *token = probe.CallbackToken();
  std::thread worker([token] {
    for (int i = 0; i < 200; ++i)
      probeClass().WithInstance<TProbe>(token, [i](TProbe &p) { p.PostValue(i % 7, i); });
  });
  worker.join();
  ASSERT_TRUE(testsupport::waitUntil([&] { return probe.messages.size() == 200; }));
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(probe.messages[i], i % 7);
    EXPECT_EQ(probe.payloadValues[i], i);
  }
  EXPECT_FALSE(probe.offThread);
}

// A message still queued when its instance goes away is dropped with its
// payload, and a new instance in the same entry (often at the same address)
// does not receive it.
TEST_F(DispatchTest, QueuedMessageForDestroyedInstanceNeverArrives) {
  auto keep = std::make_unique<TProbe>(); // keeps the dispatcher alive
  auto old = std::make_unique<TProbe>();
  const int entry = old->Entry();
  void *oldToken = old->CallbackToken();
  std::thread([oldToken] {
    probeClass().WithInstance<TProbe>(oldToken, [](TProbe &p) { p.PostValue(9, 9); });
  }).join();
  old.reset();

  auto fresh = std::make_unique<TProbe>();
  EXPECT_EQ(fresh->Entry(), entry);
  EXPECT_NE(fresh->CallbackToken(), oldToken);
  fresh->PostValue(1, 1); // queued behind the stale one
  ASSERT_TRUE(testsupport::waitUntil([&] { return !fresh->messages.empty(); }));
  EXPECT_EQ(fresh->messages, std::vector<int>{1});

  // A late library callback with the old token finds nothing either.
  bool ran = false;
  EXPECT_FALSE(probeClass().WithInstance<TProbe>(oldToken, [&](TProbe &) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST_F(DispatchTest, HandlerMayDestroyTheLastInstanceWhileMessagesAreQueued) {
  auto probe = std::make_unique<TProbe>();
  probe->onMessage = [&](int) { probe.reset(); };
  probe->PostValue(1, 1);
  probe->PostValue(2, 2);
  ASSERT_TRUE(testsupport::waitUntil([&] { return probe == nullptr; }));
  EXPECT_FALSE(probeClass().HasDispatcher());
}

TEST_F(DispatchTest, TimerTicksUntilStopped) {
  TProbe probe;
  probe.StartTimer(2, 5);
  EXPECT_TRUE(probe.TimerActive(2));
  ASSERT_TRUE(testsupport::waitUntil([&] { return probe.ticks.size() >= 3; }));
  probe.StopTimer(2);
  EXPECT_FALSE(probe.TimerActive(2));
  const size_t seen = probe.ticks.size();

  // Restarting with another interval replaces the timer; a second timer of
  // the same instance runs beside it.
  probe.StartTimer(1, 3);
  probe.StartTimer(1, 4);
  ASSERT_TRUE(testsupport::waitUntil([&] { return probe.ticks.size() >= seen + 3; }));
  for (size_t i = seen; i < probe.ticks.size(); ++i)
    EXPECT_EQ(probe.ticks[i], 1);
  EXPECT_FALSE(probe.offThread);
}

TEST_F(DispatchTest, WorkerTimerRequestsActInOrderAndOwnerStopWins) {
  TProbe probe;
  void *token = probe.CallbackToken();
  auto fromWorker = [token](int timer, int ms) {
    std::thread([=] {
      probeClass().WithInstance<TProbe>(token, [&](TProbe &p) { p.StartTimer(timer, ms); });
    }).join();
  };

  fromWorker(0, 5);
  EXPECT_FALSE(probe.TimerActive(0)); // acts on the owner thread, later
  ASSERT_TRUE(testsupport::waitUntil([&] { return probe.ticks.size() >= 2; }));

  // A restart posted by a worker before the owner stops the timer must not
  // revive it.
  fromWorker(0, 5);
  probe.StopTimer(0);
  probe.PostValue(1, 1);
  ASSERT_TRUE(testsupport::waitUntil([&] { return !probe.messages.empty(); }));
  EXPECT_FALSE(probe.TimerActive(0));

  // A stop posted by a worker stops it.
  probe.StartTimer(0, 5);
  fromWorker(0, 0);
  probe.PostValue(2, 2);
  ASSERT_TRUE(testsupport::waitUntil([&] { return probe.messages.size() == 2; }));
  EXPECT_FALSE(probe.TimerActive(0));
}

TEST_F(DispatchTest, TimerOfDestroyedInstanceNeverTicksForItsSuccessor) {
  auto keep = std::make_unique<TProbe>();
  auto old = std::make_unique<TProbe>();
  const int entry = old->Entry();
  old->StartTimer(7, 1);
  old.reset();
  auto fresh = std::make_unique<TProbe>();
  ASSERT_EQ(fresh->Entry(), entry);
  fresh->StartTimer(1, 20);
  ASSERT_TRUE(testsupport::waitUntil([&] { return fresh->ticks.size() >= 3; }));
  for (int t : fresh->ticks)
    EXPECT_EQ(t, 1);
}

// A tick of a timer the dispatcher does not know (no instance bound to it)
// stops that timer and reaches nobody.
TEST_F(DispatchTest, UnknownTimerIsStoppedAtItsFirstTick) {
  TProbe probe;
  TDeviceDispatcher dispatcher(probeClass());
  ASSERT_NE(dispatcher.startTimer(1), 0);
  auto *events = QAbstractEventDispatcher::instance();
  ASSERT_TRUE(
      testsupport::waitUntil([&] { return events->registeredTimers(&dispatcher).isEmpty(); }));
  EXPECT_TRUE(probe.ticks.empty());
  EXPECT_TRUE(probe.messages.empty());
}
