/*
 * Runs TIoNvt against a simulated NVT device and plain loopback sockets, with the Qt event loop
 * delivering events on the test thread. Events records every event, error kind and error code in
 * the order they fire, and waitUntil polls until a condition holds or a time limit passes. The
 * tests cover the wizard's request and answer, states, return codes, TEA timing, receive-buffer
 * overflow, disconnects, connect failure, the one-device server, and destroying an object while
 * its events are still queued.
 */
#include "devobj/nvt/io_nvt.h"
#include "tests/support/loopback_port.h"
#include "sim/nvt/nvt_device.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace qvxapi;
using namespace std::chrono_literals;
using nvtsim::NvtDevice;
using testsupport::waitUntil;

namespace {

// Everything an object fired, in order, on the owner's thread.
struct Events {
  std::vector<std::string> names;
  std::vector<int> errorKinds, errorCodes;
  long received = 0;
  // The time of the latest OnDevice, so a test can measure how long after Open the device was
  // reported.
  std::chrono::steady_clock::time_point deviceAt{};

  void attach(TIoNvt &o) {
    // Tests that assign their own OnDevice or OnReceive handler afterwards replace these
    // recorders.
    o.SetOnDevice(MakeHandler<TIoNvtDeviceEventArgs>([this](const TIoNvtDeviceEventArgs &a) {
      names.push_back("device " + a.Address + ":" + std::to_string(a.Port));
      deviceAt = std::chrono::steady_clock::now();
    }));
    o.SetOnConnecting(MakeHandler<TSdkSimpleEventArgs>(
        [this](const TSdkSimpleEventArgs &) { names.push_back("connecting"); }));
    o.SetOnDisconnect(MakeHandler<TIoNvtDeviceEventArgs>(
        [this](const TIoNvtDeviceEventArgs &) { names.push_back("disconnect"); }));
    o.SetOnListen(MakeHandler<TSdkSimpleEventArgs>(
        [this](const TSdkSimpleEventArgs &) { names.push_back("listen"); }));
    o.SetOnServerClose(MakeHandler<TSdkSimpleEventArgs>(
        [this](const TSdkSimpleEventArgs &) { names.push_back("server close"); }));
    o.SetOnReceive(MakeHandler<TIoNvtReceiveEventArgs>(
        [this](const TIoNvtReceiveEventArgs &a) { received += a.Length; }));
    o.SetOnError(MakeHandler<TSdkErrorEventArgs>([this](const TSdkErrorEventArgs &a) {
      names.push_back("error");
      errorKinds.push_back(a.Kind);
      errorCodes.push_back(a.Code);
    }));
  }
  bool has(const std::string &n) const {
    return std::find(names.begin(), names.end(), n) != names.end();
  }
};

class IoNvt : public testing::Test {
protected:
  // Events are delivered through a Qt event loop, so an application object must exist before any
  // object is built.
  void SetUp() override { testsupport::qtApp(); }

  // A client aimed at the simulated device on loopback, with every event recorder already
  // attached.
  std::unique_ptr<TIoNvt> client(const NvtDevice &dev, Events &ev) {
    auto o = std::make_unique<TIoNvt>(nullptr);
    o->Address = "127.0.0.1";
    o->Port = dev.port();
    ev.attach(*o);
    return o;
  }
};

} // namespace

TEST_F(IoNvt, WizardRequestAndAnswer) {
  NvtDevice::Options opt;
  opt.echo = true; // the device answers a request with the request
  NvtDevice dev(opt);
  Events ev;
  auto o = client(dev, ev);
  // The request ends in byte 0xFF, and the test expects the echo byte for byte, so that byte must
  // cross the link both ways unchanged.
  const std::string request = "Q1\r\xFF";
  std::string answer;
  // Sends the request from inside OnDevice, the point where the wizard knows the device is ready.
  o->SetOnDevice(MakeHandler<TIoNvtDeviceEventArgs>([&](const TIoNvtDeviceEventArgs &) {
    ev.names.push_back("device");
    EXPECT_EQ(o->Write(request.data(), int(request.size())), int(request.size()));
  }));
  // The answer may arrive over several OnReceive events; each one drains up to 64 bytes, and the
  // pieces are appended until they equal the request.
  o->SetOnReceive(MakeHandler<TIoNvtReceiveEventArgs>([&](const TIoNvtReceiveEventArgs &a) {
    char buf[64];
    const int n = o->Read(buf, sizeof buf);
    EXPECT_LE(n, a.Length + int(sizeof buf));
    answer.append(buf, size_t(n));
  }));
  ASSERT_EQ(o->Open(), 0);
  // 1 until the worker has connected, which may already have happened.
  EXPECT_TRUE(o->State() == TIoNvtCustom::StateConnecting ||
              o->State() == TIoNvtCustom::StateConnected);
  EXPECT_EQ(ev.names, std::vector<std::string>{"connecting"}); // fired by Open itself
  EXPECT_TRUE(waitUntil([&] { return answer == request; }));
  EXPECT_EQ(o->State(), TIoNvtCustom::StateConnected);
  // Open is refused in any state but closed, including connected.
  EXPECT_EQ(o->Open(), -2);
  EXPECT_EQ(o->Close(), 0);
  // The names are checked right after Close without pumping events, so Close must fire
  // OnDisconnect itself.
  EXPECT_EQ(ev.names, (std::vector<std::string>{"connecting", "device", "disconnect"}));
  EXPECT_EQ(o->State(), TIoNvtCustom::StateClosed);
  EXPECT_EQ(o->Handle(), -1);
  EXPECT_EQ(o->Close(), -2);
}

TEST_F(IoNvt, WriteBeforeOpenIsRefusedSilently) {
  NvtDevice dev;
  Events ev;
  auto o = client(dev, ev);
  EXPECT_EQ(o->Write("x", 1), -2);
  // Pumping the loop shows that a write in state 0 queues no OnError or any other event.
  testsupport::pumpEvents(20ms);
  EXPECT_TRUE(ev.names.empty());
}

TEST_F(IoNvt, TeaWithASilentDeviceReportsTheDeviceAfterTeaWait) {
  NvtDevice dev; // asks for nothing and says nothing
  Events ev;
  auto o = client(dev, ev);
  o->Tea = true;
  o->TeaWait = 1;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(o->Open(), 0);
  EXPECT_TRUE(waitUntil([&] { return o->State() == TIoNvtCustom::StateTeaWait; }));
  EXPECT_FALSE(ev.has("device 127.0.0.1:" + std::to_string(dev.port())));
  // The two expected names are "connecting" and the device event.
  EXPECT_TRUE(waitUntil([&] { return ev.names.size() == 2; }, 5s));
  EXPECT_EQ(ev.names.back(), "device 127.0.0.1:" + std::to_string(dev.port()));
  // With TeaWait = 1, the device event must wait about a second; the 100 ms margin allows for
  // timer slack.
  EXPECT_GE(ev.deviceAt - start, 900ms);
  EXPECT_EQ(o->State(), TIoNvtCustom::StateConnected);
}

TEST_F(IoNvt, TeaExchangeThenFirstDataReportsTheDeviceAtOnce) {
  NvtDevice::Options opt;
  opt.tea = true;
  NvtDevice dev(opt);
  Events ev;
  auto o = client(dev, ev);
  o->Tea = true;
  // A 60-second TeaWait rules out the timer, so the device event here must come from the TEA
  // exchange and the first data.
  o->TeaWait = 60;
  ASSERT_EQ(o->Open(), 0);
  ASSERT_TRUE(waitUntil([&] { return dev.authorised(); }));
  ASSERT_TRUE(dev.sendData({'o', 'k'}));
  EXPECT_TRUE(waitUntil([&] { return ev.received == 2; }));
  EXPECT_EQ(ev.names.size(), 2u);
  // rfind with position 0 succeeds only when the name starts with "device".
  EXPECT_EQ(ev.names.back().rfind("device", 0), 0u);
  EXPECT_EQ(o->State(), TIoNvtCustom::StateConnected);

  Events bad;
  auto wrong = client(dev, bad);
  wrong->Tea = true;
  // Thirty-four repeated characters fail the key-text check, so Open returns -3 before any handle
  // is made.
  wrong->TeaKey = std::string(34, 'A');
  EXPECT_EQ(wrong->Open(), -3);
  wrong->TeaKey = "";
  wrong->Tea = false;
  wrong->TeaKey = std::string(34, 'A'); // not checked without Tea
  EXPECT_EQ(wrong->Open(), 0);
  EXPECT_EQ(wrong->Close(), 0);
}

TEST_F(IoNvt, UnreadBytesKeepTheNewest100000) {
  NvtDevice dev;
  Events ev;
  auto o = client(dev, ev);
  ASSERT_EQ(o->Open(), 0);
  ASSERT_TRUE(
      waitUntil([&] { return o->State() == TIoNvtCustom::StateConnected && dev.connected(); }));
  // Values i % 251 form a 251-byte pattern. If the kept window were shifted, the values would
  // differ, which makes the comparison with the last 100000 bytes strict.
  std::vector<uint8_t> data(120000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i % 251);
  ASSERT_TRUE(dev.sendData(data));
  // OnReceive reports all 120000 bytes even though the ring keeps only 100000.
  ASSERT_TRUE(waitUntil([&] { return ev.received == 120000; }));
  std::vector<uint8_t> got(200000);
  const int n = o->Read(got.data(), int(got.size()));
  // The 20000 oldest bytes were pushed out, and a second Read finds the ring empty.
  ASSERT_EQ(n, 100000);
  got.resize(size_t(n));
  EXPECT_EQ(got, std::vector<uint8_t>(data.end() - 100000, data.end()));
  EXPECT_EQ(o->Read(got.data(), 10), 0);
}

TEST_F(IoNvt, DeviceLeavingIsADisconnect) {
  NvtDevice dev;
  Events ev;
  auto o = client(dev, ev);
  ASSERT_EQ(o->Open(), 0);
  ASSERT_TRUE(waitUntil([&] { return ev.names.size() == 2 && dev.connected(); }));
  dev.dropConnection();
  EXPECT_TRUE(waitUntil([&] { return ev.has("disconnect"); }));
  EXPECT_EQ(o->State(), TIoNvtCustom::StateClosed);
  EXPECT_EQ(o->Handle(), -1);
  // A device that leaves fires OnDisconnect only, never OnError.
  EXPECT_TRUE(ev.errorKinds.empty());
  EXPECT_EQ(o->Open(), 0); // the owner may start again at once
  EXPECT_TRUE(waitUntil([&] { return o->State() == TIoNvtCustom::StateConnected; }));
}

TEST_F(IoNvt, ConnectFailureFiresOneErrorOnly) {
  auto o = std::make_unique<TIoNvt>(nullptr);
  Events ev;
  ev.attach(*o);
  o->Address = "127.0.0.1";
  o->Port = loopback::closedPort();
  ASSERT_EQ(o->Open(), 0);
  EXPECT_TRUE(waitUntil([&] { return ev.has("error"); }));
  // Pumping a while longer gives a second error or a disconnect the chance to arrive, so the exact
  // list below proves there was one error only.
  testsupport::pumpEvents(100ms); // a second event would come right behind
  EXPECT_EQ(ev.names, (std::vector<std::string>{"connecting", "error"}));
  EXPECT_EQ(ev.errorKinds, std::vector<int>{0});
  // Kind 0 is a connect failure; 28 is the code the library reports for it.
  EXPECT_EQ(ev.errorCodes, std::vector<int>{28});
  EXPECT_EQ(o->State(), TIoNvtCustom::StateClosed);
  TSdkError e;
  EXPECT_EQ(o->GetError(e, true), 0);
}

TEST_F(IoNvt, ServerServesOneDeviceAtATime) {
  auto o = std::make_unique<TIoNvt>(nullptr);
  Events ev;
  ev.attach(*o);
  o->Server = true;
  o->ListenAddress = "127.0.0.1";
  // Port 0 lets the system pick a free port, and ListenPort returns the one actually used.
  o->Port = 0;
  ASSERT_EQ(o->Open(), 0);
  // 4 until the worker reports listening, which may already have happened.
  EXPECT_TRUE(o->State() == TIoNvtCustom::StateServer ||
              o->State() == TIoNvtCustom::StateListening);
  ASSERT_TRUE(waitUntil([&] { return ev.has("listen"); }));
  EXPECT_EQ(o->State(), TIoNvtCustom::StateListening);
  const int port = o->ListenPort();
  ASSERT_GT(port, 0);

  // The same port by number: refused at once with kind 12.
  auto second = std::make_unique<TIoNvt>(nullptr);
  Events ev2;
  ev2.attach(*second);
  second->Server = true;
  second->ListenAddress = "127.0.0.1";
  second->Port = port;
  // The refusal is synchronous: the kind-12 error was already fired inside Open, with no event
  // pumping.
  EXPECT_EQ(second->Open(), -1);
  EXPECT_EQ(ev2.errorKinds, std::vector<int>{12});
  EXPECT_EQ(ev2.errorCodes, std::vector<int>{15});

  const int fd = loopback::connectTo(port);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(waitUntil([&] { return o->State() == TIoNvtCustom::StateConnected; }));
  // The two names are "listen" and the device event.
  EXPECT_TRUE(waitUntil([&] { return ev.names.size() == 2; }));
  EXPECT_EQ(ev.names.back().rfind("device", 0), 0u);
  ASSERT_EQ(::send(fd, "abc", 3, 0), 3);
  EXPECT_TRUE(waitUntil([&] { return ev.received == 3; }));
  ::close(fd);
  EXPECT_TRUE(waitUntil([&] { return ev.has("disconnect"); }));
  // When the device leaves, the server keeps listening instead of closing.
  EXPECT_EQ(o->State(), TIoNvtCustom::StateListening);
  EXPECT_EQ(o->Close(), 0);
  EXPECT_EQ(ev.names.back(), "server close");
}

TEST_F(IoNvt, LostAtAnyMomentAndDestroyedWithEventsPending) {
  NvtDevice::Options opt;
  opt.echo = true;
  NvtDevice dev(opt);
  std::vector<uint8_t> chunk(3000, 0x5A);
  for (int round = 0; round < 10; ++round) {
    Events ev;
    auto o = client(dev, ev);
    ASSERT_EQ(o->Open(), 0);
    ASSERT_TRUE(
        waitUntil([&] { return o->State() == TIoNvtCustom::StateConnected && dev.connected(); }));
    // Rounds write one to three 3000-byte chunks and drop the connection on even rounds, so the
    // object is destroyed in different states.
    for (int i = 0; i <= round % 3; ++i)
      o->Write(chunk.data(), int(chunk.size()));
    if (round % 2 == 0) {
      dev.dropConnection();
      EXPECT_TRUE(waitUntil([&] { return ev.has("disconnect"); }));
      EXPECT_EQ(o->State(), TIoNvtCustom::StateClosed);
    }
    // Destroying the object while events may still be queued; the pump that follows delivers any
    // stale messages.
    o.reset(); // with messages possibly still queued for it
    testsupport::pumpEvents(5ms);
    // On odd rounds the object was still connected, so the device seeing no connection shows that
    // destroying the object closed the link.
    ASSERT_TRUE(waitUntil([&] { return !dev.connected(); }));
  }
}
