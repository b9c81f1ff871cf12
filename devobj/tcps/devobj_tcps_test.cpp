/*
 * Tests TTcps against a simulated quiet configuration device on the loopback interface, with the
 * recording done by Recorder as text events. TcpsTest creates the Qt application before each test
 * and, after each test, checks that no TTcps instance is still alive. Some waits poll while the
 * owner's events stay queued; others wait until the recorded events show that the request ended.
 * Together they cover wrong-state refusals, key checking, the read, write and command flows,
 * errors from the library and from the session, and the races between a finished request and
 * messages still queued.
 */
#include "devobj/tcps/tcps.h"

#include "devobj/core/sdk_exception.h"
#include "tests/support/loopback_port.h"
#include "sim/quiet/quiet_device.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quietsim::QuietConfigDevice;
using qvxapi::MakeHandler;
using qvxapi::TSdkErrorEventArgs;
using qvxapi::TSdkSimpleEventArgs;
using qvxapi::TTcps;
using qvxapi::TTcpsCloseEventArgs;
using qvxapi::TTcpsConfig;

// Every event of one object as text, in firing order; OnRead also takes the
// configuration.
struct Recorder {
  std::vector<std::string> events;
  TTcpsConfig config;
  // -99 is a sentinel: it stays unchanged when the OnRead handler never ran, so a test can tell
  // that apart from a GetConfig result.
  int getConfig = -99;
  // 255 is a sentinel for "OnClose never fired"; real states run from 0 to 4.
  uint8_t closeState = 255;
  std::string closeHost;
  int closePort = 0;
  // Atomic because holdUntilConnectEvent polls it from the device's thread while the connect
  // handler sets it on the owner's thread.
  std::atomic<bool> connectFired{false}; // read by a device's thread (ConnectGate)

  void attach(TTcps &t) {
    // Each handler stores the name it is given, so the events vector reads as the firing order,
    // for example "open", "start", "read".
    auto simple = [this](const char *name) {
      return MakeHandler<TSdkSimpleEventArgs>(
          [this, name](const TSdkSimpleEventArgs &) { events.push_back(name); });
    };
    // The same as simple, but it also sets connectFired, which releases a device held by
    // holdUntilConnectEvent.
    auto connect = [this](const char *name) {
      return MakeHandler<TSdkSimpleEventArgs>([this, name](const TSdkSimpleEventArgs &) {
        events.push_back(name);
        connectFired = true;
      });
    };
    t.SetOnOpen(simple("open"));
    t.SetOnStart(simple("start"));
    t.SetOnReadConnect(connect("read_connect"));
    t.SetOnWriteConnect(connect("write_connect"));
    t.SetOnWrite(simple("write"));
    t.SetOnCommand(simple("command"));
    // Reads the configuration inside the handler. At that point the object is back in state 1 and
    // the module's cache holds the finished read.
    t.SetOnRead(MakeHandler<TSdkSimpleEventArgs>([this, &t](const TSdkSimpleEventArgs &) {
      events.push_back("read");
      getConfig = t.GetConfig(config);
    }));
    t.SetOnClose(MakeHandler<TTcpsCloseEventArgs>([this](const TTcpsCloseEventArgs &e) {
      events.push_back("close");
      closeState = e.State;
      closeHost = e.Host;
      closePort = e.Port;
    }));
    // Formats the event as "error:<Kind>:<Code>", where Kind is the action (0 open through 5
    // command), so "error:4:79" is a write-step failure.
    t.SetOnError(MakeHandler<TSdkErrorEventArgs>([this](const TSdkErrorEventArgs &e) {
      events.push_back("error:" + std::to_string(e.Kind) + ":" + std::to_string(e.Code));
    }));
  }
  // Any finished request, or any error, counts as the end. rfind(x, 0) == 0 is a prefix test that
  // matches every "error:..." entry.
  bool ended() const {
    for (const std::string &e : events)
      if (e == "read" || e == "write" || e == "command" || e.rfind("error", 0) == 0)
        return true;
    return false;
  }
};

// A bounded wait that leaves the owner's events queued.
bool waitWithoutEvents(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
  // Sleeps between polls instead of handling messages, so posted messages stay queued until the
  // test lets them run.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Device options that hold every greeting (or challenge) until the object has
// fired its connect event. A request that has already ended when the owner
// handles the connected message gets no connect event, so without the hold a
// session quicker than the owner's thread would lose it.
QuietConfigDevice::Options holdUntilConnectEvent(const Recorder &rec,
                                                 QuietConfigDevice::Options o = {}) {
  // The hook captures rec by reference, so the Recorder must outlive the device. The fixture's r
  // does, because it is destroyed after the test body's locals.
  o.log = [&rec](const std::string &what) {
    if (what == "connection") // device thread, before it greets
      waitWithoutEvents([&] { return rec.connectFired.load(); }, 30s);
  };
  return o;
}

class TcpsTest : public testing::Test {
protected:
  void SetUp() override { testsupport::qtApp(); }
  // Each test must destroy every TTcps it made; a leaked instance would also count against the
  // 100-instance limit that a later test checks.
  void TearDown() override { EXPECT_EQ(TTcps::Class().InstanceCount(), 0); }

  static void aim(TTcps &t, const QuietConfigDevice &device) {
    t.Host = "127.0.0.1";
    t.ConfigPort = device.port();
  }
  // Records the object's events in r and aims it at the device.
  void watch(TTcps &t, const QuietConfigDevice &device) {
    r.attach(t);
    aim(t, device);
  }
  // Opens the object and has it read, then waits, leaving the owner's events
  // queued, until its module has finished the read.
  static testing::AssertionResult readLeavingEventsQueued(TTcps &t) {
    // GetState() returns to 1 on the session thread, in the base Do* hook, before the done message
    // is posted. So this returns once the read has finished, while that message is still queued
    // for the owner.
    if (t.Open() != 0)
      return testing::AssertionFailure() << "open refused";
    if (t.Read() != 0)
      return testing::AssertionFailure() << "read refused";
    if (!waitWithoutEvents([&] { return t.GetState() == 1; }, 30s))
      return testing::AssertionFailure() << "the read did not finish; state " << int(t.GetState());
    return testing::AssertionSuccess();
  }
  static bool waitEnd(const Recorder &rec) {
    return testsupport::waitUntil([&] { return rec.ended(); }, 30s);
  }

  // A fixture member, so it is constructed before, and destroyed after, every object and device
  // declared inside a test.
  Recorder r; // the events of the test's object, which it outlives
};

using Events = std::vector<std::string>;

} // namespace

// Before Open every operation is refused with -2 and fires nothing; the object has no module yet,
// so GetModule is -1.
TEST_F(TcpsTest, OperationsInTheWrongStateReturnMinusTwoWithoutEvents) {
  TTcps t(nullptr);
  r.attach(t);
  TTcpsConfig c;
  EXPECT_EQ(t.Read(), -2);
  EXPECT_EQ(t.Write(c, true), -2);
  EXPECT_EQ(t.SendCommand(), -2);
  EXPECT_EQ(t.Close(), -2);
  EXPECT_EQ(t.GetConfig(c), -2);
  EXPECT_EQ(t.GetState(), 0);
  EXPECT_EQ(t.GetModule(), -1);

  QuietConfigDevice device;
  aim(t, device);
  ASSERT_EQ(t.Open(), 0);
  EXPECT_EQ(t.Open(), -2); // a second module would be lost
  EXPECT_EQ(t.Close(), 0);
  testsupport::pumpEvents(50ms);
  EXPECT_EQ(r.events, (Events{"open", "close"}));
  // Open and Close alone never connect to the device; only a request does.
  EXPECT_EQ(device.connections(), 0);
}

TEST_F(TcpsTest, OpenChecksTheKeyText) {
  TTcps t(nullptr);
  r.attach(t);
  // Every case fails the shape check in Open: 34 and 36 characters instead of 35, a '-' where the
  // first ':' belongs, a ';' where the third ':' belongs, and a one-character text.
  for (const char *key :
       {"9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C", "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6F",
        "9A3C5E71-2B4D6F80:C1E3A5B7:D9F2B4C6", "9A3C5E71:2B4D6F80:C1E3A5B7;D9F2B4C6", "x"}) {
    t.TeaKey = key;
    EXPECT_EQ(t.Open(), -3) << key;
  }
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(t.GetState(), 0);
  // An empty key skips the check altogether, so the same object now opens; the failed attempts
  // left it in state 0.
  t.TeaKey = "";
  EXPECT_EQ(t.Open(), 0);
  EXPECT_EQ(r.events, (Events{"open"}));
}

TEST_F(TcpsTest, ReadsTheDeviceAndClosesWithTheStateBefore) {
  QuietConfigDevice device(holdUntilConnectEvent(r));
  // The configuration expects &B 38400 as Baudrate 38400, &P "3" as Parity 2 (3 less the offset
  // 1), and U 5001 as ServerPort. The other values it checks come from the simulated device's
  // defaults.
  device.setValue("&B", "38400");
  device.setValue("&P", "3");
  device.setValue("U", "5001");
  TTcps t(nullptr);
  watch(t, device);
  ASSERT_EQ(t.Open(), 0);
  EXPECT_EQ(t.GetState(), 1);
  ASSERT_EQ(t.Read(), 0);
  EXPECT_EQ(t.GetState(), 2);
  ASSERT_TRUE(waitEnd(r));
  // With the greeting held, read_connect fires while the state is still 2; then read ends the
  // request.
  EXPECT_EQ(r.events, (Events{"open", "start", "read_connect", "read"}));
  EXPECT_EQ(t.GetState(), 1);

  ASSERT_EQ(r.getConfig, 0);
  EXPECT_EQ(r.config.Mac, "00:20:4A:00:00:01");
  EXPECT_EQ(r.config.Ip, "192.168.1.42");
  EXPECT_EQ(r.config.Port, 10001);
  EXPECT_EQ(r.config.Baudrate, 38400);
  EXPECT_EQ(r.config.Databits, 1);
  EXPECT_EQ(r.config.Parity, 2);
  EXPECT_EQ(r.config.Stopbits, 0);
  EXPECT_EQ(r.config.Handshake, 0);
  EXPECT_EQ(r.config.ServerIp, "0.0.0.0");
  EXPECT_EQ(r.config.ServerPort, 5001);
  EXPECT_EQ(r.config.ActiveCallTimer, 273);
  EXPECT_EQ(r.config.FlashBuffer, 1);

  EXPECT_EQ(t.Close(), 0);
  EXPECT_EQ(r.events.back(), "close");
  // The object was back in state 1 when closed, so OnClose reports 1, and the host and port are
  // the ones it was aimed at.
  EXPECT_EQ(r.closeState, 1);
  EXPECT_EQ(r.closeHost, "127.0.0.1");
  EXPECT_EQ(r.closePort, device.port());
  EXPECT_EQ(t.GetState(), 0);
}

// Without the hold, the read has ended before the connected message is handled. HandleMessage then
// sees state 1 and fires no connect event.
TEST_F(TcpsTest, ReadThatFinishesBeforeTheConnectedMessageIsHandled) {
  QuietConfigDevice device;
  TTcps t(nullptr);
  watch(t, device);
  ASSERT_TRUE(readLeavingEventsQueued(t));
  ASSERT_TRUE(waitEnd(r));
  EXPECT_EQ(r.events, (Events{"open", "start", "read"}));
}

TEST_F(TcpsTest, EmptyKeyAnswersTheChallengeWithTheZeroKey) {
  QuietConfigDevice::Options o;
  // The device challenges, and the object must answer with the key built from its empty TeaKey; no
  // failure must be recorded.
  o.tea = true;
  o.teaKey = ""; // key 0,0,0,0
  QuietConfigDevice device(o);
  TTcps t(nullptr);
  watch(t, device);
  t.Tea = 1;
  t.TeaKey = "";
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(t.Read(), 0);
  ASSERT_TRUE(waitEnd(r));
  EXPECT_EQ(r.events.back(), "read");
  EXPECT_EQ(device.authFailures(), 0);
}

// Expected bytes: "&B19200" from Baudrate, and "&D7" from Databits 0 plus offset 7. No &P item is
// sent, because Parity -1 becomes the unset item 255. Mac is never written, and the trailing "R\r"
// is the restart asked for by restart = true.
TEST_F(TcpsTest, WriteWithUnsetParitySendsNoParityItem) {
  QuietConfigDevice device(holdUntilConnectEvent(r));
  TTcps t(nullptr);
  watch(t, device);
  TTcpsConfig c;
  c.Baudrate = 19200;
  c.Databits = 0;
  c.Parity = -1;
  c.Mac = "ignored";
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(t.Write(c, true), 0);
  EXPECT_EQ(t.GetState(), 3);
  ASSERT_TRUE(waitEnd(r));
  EXPECT_EQ(r.events, (Events{"open", "start", "write_connect", "write"}));
  ASSERT_TRUE(testsupport::waitUntil([&] { return device.restarts() == 1; }, 5s));
  EXPECT_EQ(device.received(), "Q1\r&B19200\r&D7\rR\r");
  // The device's own parity stays as it was, because the write did not carry that item.
  EXPECT_EQ(device.value("&P"), "1"); // untouched
  TTcpsConfig back;
  EXPECT_EQ(t.GetConfig(back), 0); // the written record
  EXPECT_EQ(back.Baudrate, 19200);
  EXPECT_EQ(back.Parity, -1);
}

// A command sends only "R\r". It gets no connect event, because HandleMessage fires one only in
// the reading or writing state.
TEST_F(TcpsTest, SendsTheRestartCommand) {
  QuietConfigDevice device;
  TTcps t(nullptr);
  watch(t, device);
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(t.SendCommand(), 0);
  EXPECT_EQ(t.GetState(), 4);
  ASSERT_TRUE(waitEnd(r));
  EXPECT_EQ(r.events, (Events{"open", "start", "command"}));
  ASSERT_TRUE(testsupport::waitUntil([&] { return device.restarts() == 1; }, 5s));
  EXPECT_EQ(device.received(), "R\r");
}

TEST_F(TcpsTest, LibraryRefusalsFireOnErrorAtOnce) {
  QuietConfigDevice device;
  TTcps t(nullptr);
  r.attach(t);
  // A 100-character host is refused inside Open, so OnError fires synchronously with action 0, and
  // the object stays closed.
  t.Host = std::string(100, 'h');
  EXPECT_EQ(t.Open(), -1);
  EXPECT_EQ(r.events, (Events{"error:0:13"}));
  EXPECT_EQ(t.GetState(), 0);

  aim(t, device);
  ASSERT_EQ(t.Open(), 0);
  // A record with every field unset is refused by the library at once: action 4, state still 1,
  // and no connection made.
  EXPECT_EQ(t.Write(TTcpsConfig{}, true), -1); // nothing set
  EXPECT_EQ(r.events, (Events{"error:0:13", "open", "error:4:74"}));
  EXPECT_EQ(t.GetState(), 1);
  EXPECT_EQ(device.connections(), 0);
}

TEST_F(TcpsTest, TeaFailureIsAnErrorOfTheRunningRequest) {
  QuietConfigDevice::Options o;
  // The device sends a challenge although Tea is off. AuthFailed maps the writing state to action
  // 4, so this shows up as the write's error.
  o.unexpectedChallenge = true;
  QuietConfigDevice device(holdUntilConnectEvent(r, o));
  TTcps t(nullptr);
  watch(t, device);
  ASSERT_EQ(t.Open(), 0);
  TTcpsConfig c;
  c.FlashBuffer = 1;
  ASSERT_EQ(t.Write(c, false), 0);
  ASSERT_TRUE(waitEnd(r));
  EXPECT_EQ(r.events, (Events{"open", "start", "write_connect", "error:4:79"}));
  EXPECT_EQ(t.GetState(), 1);

  // The failed module refuses more until it is opened again.
  EXPECT_EQ(t.Read(), -1);
  EXPECT_EQ(r.events.back(), "error:3:17");
  EXPECT_EQ(t.Close(), 0);
  // After Close and Open a fresh module accepts the read again, and OnStart fires.
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(t.Read(), 0);
  EXPECT_EQ(r.events.back(), "start");
}

TEST_F(TcpsTest, ConnectFailureIsAConnectError) {
  TTcps t(nullptr);
  r.attach(t);
  t.Host = "127.0.0.1";
  // Nothing listens on this port, so the request fails at the connection step (action 2), and the
  // state returns to 1.
  t.ConfigPort = loopback::closedPort();
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(t.Read(), 0);
  ASSERT_TRUE(waitEnd(r));
  EXPECT_EQ(r.events, (Events{"open", "start", "error:2:28"}));
  EXPECT_EQ(t.GetState(), 1);
}

TEST_F(TcpsTest, NothingReachesADestroyedObject) {
  QuietConfigDevice::Options o;
  o.answerLines = 1; // answers "Q1", never sends the dump
  QuietConfigDevice device(o);
  auto t = std::make_unique<TTcps>(nullptr);
  watch(*t, device);
  ASSERT_EQ(t->Open(), 0);
  ASSERT_EQ(t->Read(), 0);
  // Its connected message is queued; the session is waiting for the dump.
  ASSERT_TRUE(waitWithoutEvents([&] { return device.lines().size() == 2; }, 30s));
  // The object is destroyed while messages are still queued; pumping afterwards must deliver none
  // of them to the Recorder.
  t.reset();
  testsupport::pumpEvents(100ms);
  EXPECT_EQ(r.events, (Events{"open", "start"}));
}

TEST_F(TcpsTest, CloseDropsWhatTheClosedModuleStillHadQueued) {
  QuietConfigDevice device;
  TTcps t(nullptr);
  watch(t, device);
  ASSERT_TRUE(readLeavingEventsQueued(t));
  // The read has finished, but its done message is still queued; Close moves the session on, so
  // "read" is never delivered.
  EXPECT_EQ(t.Close(), 0);
  testsupport::pumpEvents(100ms);
  EXPECT_EQ(r.events, (Events{"open", "start", "close"}));
  EXPECT_EQ(r.closeState, 1);
}

TEST_F(TcpsTest, TheHundredAndFirstInstanceThrows) {
  std::vector<std::unique_ptr<TTcps>> all;
  // 100 live instances is the limit that the class allows.
  for (int i = 0; i < 100; ++i)
    all.push_back(std::make_unique<TTcps>(nullptr));
  try {
    TTcps extra(nullptr);
    FAIL() << "no exception";
  } catch (const qvxapi::TSdkException &e) {
    EXPECT_EQ(e.Message, "Too many instaces of class TTcps.");
    EXPECT_EQ(e.Code, 0);
  }
  // The throwing constructor did not add to the count; the vector's instances are freed at scope
  // exit, before TearDown checks for zero.
  EXPECT_EQ(TTcps::Class().InstanceCount(), 100);
}
