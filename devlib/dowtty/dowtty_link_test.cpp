// RAW links, TEA in both roles, the server role and the ends of a worker,
// against the simulated device over loopback.
#include "devlib/dowtty/dowtty_test_fixture.h"

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using sim::Kb2Config;

// A plain RAW client passes the stream through unchanged and reports one connect with the device's
// address and port. Bytes appended later arrive on the same connection.
TEST_F(DowttyTest, RawClientReceivesTheStream) {
  Kb2Config cfg;
  cfg.raw_data = bytes("01/02/24 10:00 201 000 0221000000 00:01:23\r\n");
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  const int h = openClient(dev, s);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(rec.wait([&] { return rec.data.size() == cfg.raw_data.size(); }));
  EXPECT_EQ(rec.text(), std::string(cfg.raw_data.begin(), cfg.raw_data.end()));
  EXPECT_EQ(rec.connects, 1);
  EXPECT_EQ(rec.last_ip, "127.0.0.1");
  EXPECT_EQ(rec.last_port, dev.port());

  dev.append_serial(bytes("more"));
  EXPECT_TRUE(rec.wait([&] { return rec.data.size() == cfg.raw_data.size() + 4; }));
  // max_count is the largest count seen in a single on_data call, so no delivery may exceed 2048
  // bytes.
  EXPECT_LE(rec.max_count, 2048);
  // Reading with a null buffer and a length of 0 returns 0 on an open client.
  EXPECT_EQ(qvdowtty_read(h, nullptr, 0), 0);
  EXPECT_EQ(qvdowtty_close(h), 0);
  EXPECT_FALSE(rec.stopped); // a close reports no stop
}

// The device in telnet mode sends 'a', 255, 'b', 255, 255, 'c' with each 255 doubled, and NOPs
// every 20 ms. The client must undouble the 255s and drop the NOPs.
TEST_F(DowttyTest, TelnetLinkUndoublesIacAndDropsKeepAlives) {
  Kb2Config cfg;
  cfg.telnet = true;
  cfg.nop_interval_ms = 20;
  cfg.raw_data = {'a', 255, 'b', 255, 255, 'c'};
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.telnet = 1;
  const int h = openClient(dev, s);
  ASSERT_TRUE(rec.wait([&] { return rec.data.size() >= cfg.raw_data.size(); }));
  // Several keep-alives (two bytes each) follow the data; none may show as data.
  const uint64_t sent = dev.bytes_sent();
  // Ten more bytes sent after the data means at least five keep-alives have gone out. The
  // delivered text is checked only after they have had time to arrive.
  ASSERT_TRUE(dev.wait([&](const sim::Kb2Device &d) { return d.bytes_sent() >= sent + 10; }, 5s));
  EXPECT_EQ(rec.text(), std::string(cfg.raw_data.begin(), cfg.raw_data.end()));
  qvdowtty_close(h);
}

// The device closes after sending "hello". Without reconnect the worker stops with 34 "Recv
// failed" after delivering those five bytes. A later close returns 0.
TEST_F(DowttyTest, PeerClosingEndsAClientWithCode34) {
  Kb2Config cfg;
  cfg.raw_data = bytes("hello");
  cfg.close_after_sent = 5;
  cfg.reconnect_delay_ms = 0;
  auto &dev = device(cfg);
  DowttyRecorder rec;
  const int h = openClient(dev, rec.settings());
  ASSERT_TRUE(rec.wait([&] { return rec.stopped; }));
  EXPECT_EQ(rec.stop_error.code, 34);
  EXPECT_STREQ(rec.stop_error.text, "Recv failed");
  EXPECT_EQ(rec.text(), "hello");
  EXPECT_EQ(qvdowtty_close(h), 0); // already gone: nothing to do
}

// Each connection delivers "abc" and is then closed by the device. So 9 bytes means at least three
// connections, and with reconnect set the worker never stops.
TEST_F(DowttyTest, ReconnectGoesOnAfterThePeerCloses) {
  Kb2Config cfg;
  cfg.raw_data = bytes("abc");
  cfg.close_after_sent = 3;
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.reconnect = 1;
  const int h = openClient(dev, s);
  EXPECT_TRUE(rec.wait([&] { return rec.data.size() >= 9; }));
  EXPECT_GE(dev.connections(), 3);
  EXPECT_FALSE(rec.stopped);
  EXPECT_EQ(rec.text().substr(0, 9), "abcabcabc");
  EXPECT_EQ(qvdowtty_close(h), 0);
}

// The probe device is destroyed when its block ends, which frees its port. Connecting there fails
// with 87 and no on_connect is reported.
TEST_F(DowttyTest, ConnectFailureGivesCode87) {
  // A port that was free a moment ago: nobody listens there.
  int port;
  {
    sim::Kb2Device probe(Kb2Config{});
    probe.start();
    port = probe.port();
  }
  DowttyRecorder rec;
  auto s = rec.settings();
  const int h = qvdowtty_open("127.0.0.1", port, &s);
  ASSERT_GT(h, 0);
  ASSERT_TRUE(rec.wait([&] { return rec.stopped; }));
  EXPECT_EQ(rec.stop_error.code, 87);
  EXPECT_EQ(rec.connects, 0);
}

// The device challenges and the client answers with the same key. Only the data that follows is
// delivered; the device counts one authorisation.
TEST_F(DowttyTest, ClientAnswersTheDevicesChallenge) {
  Kb2Config cfg;
  cfg.tea = Kb2Config::Tea::challenge;
  cfg.raw_data = bytes("secret data");
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.tea = 1;
  dowttySetKey(s, cfg.tea_key.c_str());
  const int h = openClient(dev, s);
  EXPECT_TRUE(rec.wait([&] { return rec.data.size() == cfg.raw_data.size(); }));
  EXPECT_EQ(rec.text(), "secret data"); // the token itself is not data
  EXPECT_EQ(dev.authorised_count(), 1);
  qvdowtty_close(h);
}

// The client's key differs from the device's, so the device rejects the answer and closes. The
// client stops with 79.
TEST_F(DowttyTest, DeviceClosingAfterTheAnswerGivesCode79) {
  Kb2Config cfg;
  cfg.tea = Kb2Config::Tea::challenge;
  cfg.close_after_auth = true;
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.tea = 1;
  s.reconnect = 1; // not authorised yet: no reconnect
  dowttySetKey(s, "11111111:22222222:33333333:44444444");
  openClient(dev, s);
  ASSERT_TRUE(rec.wait([&] { return rec.stopped; }));
  EXPECT_EQ(rec.stop_error.code, 79);
  EXPECT_EQ(dev.rejected_count(), 1);
}

// The device's token carries a wrong check byte. The client stops with 76 and "Checksum is
// failure"; no key is set here.
TEST_F(DowttyTest, DeviceTokenWithWrongCheckByteGivesCode76) {
  Kb2Config cfg;
  cfg.tea = Kb2Config::Tea::challenge;
  cfg.bad_check_byte = true;
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.tea = 1;
  openClient(dev, s);
  ASSERT_TRUE(rec.wait([&] { return rec.stopped; }));
  EXPECT_EQ(rec.stop_error.code, 76);
  EXPECT_STREQ(rec.stop_error.text, "Checksum is failure");
}

// The 12-byte token arrives as 2 bytes and then 10. The client must gather both parts before
// answering, or "ok" would never follow.
TEST_F(DowttyTest, TokenSplitOverChunksIsGathered) {
  Kb2Config cfg;
  cfg.tea = Kb2Config::Tea::challenge;
  cfg.raw_data = bytes("ok");
  cfg.split_token_at = 2; // two bytes alone, the other ten 50 ms later
  auto &dev = device(cfg);
  DowttyRecorder rec;
  auto s = rec.settings();
  s.tea = 1;
  dowttySetKey(s, cfg.tea_key.c_str());
  const int h = openClient(dev, s);
  EXPECT_TRUE(rec.wait([&] { return rec.text() == "ok"; }));
  qvdowtty_close(h);
}

// In the server role the device connects out to the listening port. client_close drops only the
// current device: on_disconnect fires, the device connects again and sends its 15 bytes a second
// time, for 30 in all.
TEST_F(DowttyTest, ServerAcceptsADeviceThatConnectsOut) {
  DowttyRecorder rec;
  auto s = rec.settings();
  s.server = 1;
  s.auto_detect = 1; // ignored in the server role
  auto [h, port] = openServer(rec, s);
  ASSERT_GT(port, 0);
  Kb2Config cfg;
  cfg.role = Kb2Config::Role::connect;
  cfg.port = port;
  cfg.raw_data = bytes("from the device");
  auto &dev = device(cfg);
  EXPECT_TRUE(rec.wait([&] { return rec.data.size() == 15; }));
  EXPECT_EQ(rec.connects, 1);
  EXPECT_EQ(rec.last_ip, "127.0.0.1");

  // Dropping the device: on_disconnect, and the next connection is served.
  EXPECT_EQ(qvdowtty_client_close(h), 0);
  EXPECT_TRUE(rec.wait([&] { return rec.disconnects == 1 && rec.connects == 2; }));
  EXPECT_TRUE(rec.wait([&] { return rec.data.size() == 30; }));
  EXPECT_GE(dev.connections(), 2);

  EXPECT_EQ(qvdowtty_close(h), 0);
  // Closing the handle drops the device still connected, which is the second disconnect. It
  // reports no stop.
  EXPECT_EQ(rec.disconnects, 2); // the close drops the connected device too
  EXPECT_FALSE(rec.stopped);
}

// The device sends one byte and closes, again and again. The server keeps serving without
// stopping, and its handle keeps the last recorded error, 34.
TEST_F(DowttyTest, ServerKeepsListeningWhenTheDeviceLeaves) {
  DowttyRecorder rec;
  auto s = rec.settings();
  s.server = 1;
  auto [h, port] = openServer(rec, s);
  Kb2Config cfg;
  cfg.role = Kb2Config::Role::connect;
  cfg.port = port;
  cfg.raw_data = bytes("x");
  cfg.close_after_sent = 1;
  device(cfg);
  EXPECT_TRUE(rec.wait([&] { return rec.disconnects >= 2 && rec.data.size() >= 2; }));
  EXPECT_FALSE(rec.stopped);
  EXPECT_EQ(errorCode(h), 34);
  qvdowtty_close(h);
}

// With idle_timeout 1, a connected device that sends nothing is dropped. The server keeps
// listening, so the device connects a second time.
TEST_F(DowttyTest, ServerDropsASilentDeviceAfterTheIdleTimeout) {
  DowttyRecorder rec;
  auto s = rec.settings();
  s.server = 1;
  s.idle_timeout = 1;
  auto [h, port] = openServer(rec, s);
  Kb2Config cfg;
  cfg.role = Kb2Config::Role::connect;
  cfg.port = port;
  auto &dev = device(cfg);
  EXPECT_TRUE(rec.wait([&] { return rec.disconnects >= 1; }, 10s));
  EXPECT_TRUE(dev.wait([](const sim::Kb2Device &d) { return d.connections() >= 2; }));
  qvdowtty_close(h);
}

// In the server role with TEA, the server challenges and the device answers with the same key. Its
// data is delivered and no server error is reported.
TEST_F(DowttyTest, ServerChallengesAndTheDeviceAnswers) {
  DowttyRecorder rec;
  auto s = rec.settings();
  s.server = 1;
  s.tea = 1;
  dowttySetKey(s, "0BADC0DE:12345678:9ABCDEF0:0F1E2D3C");
  auto [h, port] = openServer(rec, s);
  Kb2Config cfg;
  cfg.role = Kb2Config::Role::connect;
  cfg.port = port;
  cfg.tea = Kb2Config::Tea::answer;
  cfg.tea_key = "0BADC0DE:12345678:9ABCDEF0:0F1E2D3C";
  cfg.raw_data = bytes("authorised data");
  auto &dev = device(cfg);
  EXPECT_TRUE(rec.wait([&] { return rec.text() == "authorised data"; }));
  EXPECT_TRUE(rec.server_errors.empty());
  EXPECT_EQ(dev.authorised_count(), 1);
  qvdowtty_close(h);
}

// Two passes. In the first the device has an empty key, so its answer is wrong and gives 79. In
// the second the key is right but the check byte is wrong, giving 76. Each is reported through
// on_server_error, the device is dropped, no data arrives and the server does not stop.
TEST_F(DowttyTest, ServerRejectsAWrongAnswerWith79AndAWrongCheckByteWith76) {
  for (const bool badCheck : {false, true}) {
    DowttyRecorder rec;
    auto s = rec.settings();
    s.server = 1;
    s.tea = 1;
    dowttySetKey(s, "0BADC0DE:12345678:9ABCDEF0:0F1E2D3C");
    auto [h, port] = openServer(rec, s);
    Kb2Config cfg;
    cfg.role = Kb2Config::Role::connect;
    cfg.port = port;
    cfg.tea = Kb2Config::Tea::answer;
    cfg.tea_key = badCheck ? "0BADC0DE:12345678:9ABCDEF0:0F1E2D3C" : "";
    cfg.bad_check_byte = badCheck;
    cfg.raw_data = bytes("must not arrive");
    device(cfg);
    ASSERT_TRUE(rec.wait([&] { return !rec.server_errors.empty() && rec.disconnects > 0; }));
    EXPECT_EQ(rec.server_errors[0], badCheck ? 76 : 79);
    EXPECT_EQ(rec.size(), 0u);
    EXPECT_FALSE(rec.stopped);
    qvdowtty_close(h);
  }
}

TEST_F(DowttyTest, ListenFailureGivesCode86) {
  DowttyRecorder first;
  auto s = first.settings();
  s.server = 1;
  auto [h1, port] = openServer(first, s);
  // A non-listening socket on the same port without address reuse.
  DowttyRecorder rec;
  auto s2 = rec.settings();
  s2.server = 1;
  const int h2 = qvdowtty_open("0.0.0.0", port, &s2);
  ASSERT_GT(h2, 0);
  ASSERT_TRUE(rec.wait([&] { return rec.stopped; }));
  // The second server cannot listen on the port the first holds, so its worker stops with 86.
  EXPECT_EQ(rec.stop_error.code, 86);
  qvdowtty_close(h1);
}

// A 64 KiB block repeats without end, and more than a million bytes have already arrived, so the
// worker is busy streaming when close is called.
TEST_F(DowttyTest, CloseStopsAStreamingWorkerPromptly) {
  Kb2Config cfg;
  cfg.raw_data.assign(65536, 'r');
  cfg.raw_repeat = true;
  auto &dev = device(cfg);
  DowttyRecorder rec;
  const int h = openClient(dev, rec.settings());
  ASSERT_TRUE(rec.wait([&] { return rec.data.size() > 1000000; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qvdowtty_close(h), 0);
  // A worker that missed the stop would hold the close for the 3 s join.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// The device sends only telnet NOPs, one every 100 ms. Because they do not count as activity, the
// 1 s idle timeout still drops it, and no data is delivered.
TEST_F(DowttyTest, KeepAlivesAloneDoNotCountAsActivity) {
  DowttyRecorder rec;
  auto s = rec.settings();
  s.server = 1;
  s.telnet = 1;
  s.idle_timeout = 1;
  auto [h, port] = openServer(rec, s);
  Kb2Config cfg;
  cfg.role = Kb2Config::Role::connect;
  cfg.port = port;
  cfg.telnet = true;
  cfg.nop_interval_ms = 100; // each keep-alive travels alone
  device(cfg);
  EXPECT_TRUE(rec.wait([&] { return rec.disconnects >= 1; }, 10s));
  EXPECT_EQ(rec.size(), 0u);
  qvdowtty_close(h);
}
