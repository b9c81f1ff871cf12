/*
 * Drives the NVT client API end to end against a simulated device on a loopback port. Each test
 * opens a handle, issues writes or requests, and checks both what the device saw on the wire and
 * what the Recorder collected from the client's callbacks. Callbacks run on the client's own
 * thread, so device and recorder state is polled with waitUntil, and recorder fields are read only
 * inside rec.with. A request is started by a qvnvt_* call and collected with qvnvt_wait_finish or
 * qvnvt_finish for the matching QVNVT_REQ_ kind; only then does the matching cache getter return
 * the answer. Failures show as -1 plus lastCode, taken from handle 0 when no handle was made.
 */
#include "devlib/core/tea.h"
#include "devlib/nvt/nvt.h"
#include "devlib/nvt/nvt_test_recorder.h"
#include "tests/support/loopback_port.h"
#include "sim/nvt/nvt_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using nvtsim::NvtDevice;
using nvttest::lastCode;
using nvttest::Recorder;
using testsupport::waitUntil;

namespace {

// Fixture shared by all tests; rec is handed to qvnvt_open so the client's callbacks record into
// it.
class NvtClient : public nvttest::NvtFamily {
protected:
  Recorder rec;

  // Opens a handle to dev and polls until qvnvt_open_finish reports 0 and the device has accepted
  // the link; the EXPECTs let a failed open surface in the test's later checks rather than
  // stopping here.
  int connect(const NvtDevice &dev, qvnvt_settings s = Recorder::settings()) {
    const int h = qvnvt_open("127.0.0.1", dev.port(), &s, &rec);
    EXPECT_GT(h, 0);
    EXPECT_TRUE(waitUntil([&] { return qvnvt_open_finish(h) == 0 && dev.connected(); }));
    return h;
  }
};

// qvnvt_wait_in_change waits for the next notice, so the device keeps
// sending it until the waiter has seen one.
int waitForChange(NvtDevice &dev, int h, uint16_t inputs, qvnvt_inputs *in) {
  // 99 marks "no result yet": the waiter returns 0 or -1 in these tests, so any other value means
  // it has returned.
  std::atomic<int> result{99};
  std::thread waiter([&] { result = qvnvt_wait_in_change(h, in, 10); });
  waitUntil([&] {
    // The notice is re-sent on every poll, so one sent before the waiter started blocking is
    // followed by one it does see.
    dev.notifyInputs(inputs);
    return result != 99;
  });
  waiter.join();
  return result;
}

} // namespace

// Bytes of value 255 must pass as plain data both ways: the device records them as received data
// with no command, and 255s sent back arrive unchanged in rec.rx.
TEST_F(NvtClient, DataBothWaysWith255DoubledOnTheWire) {
  NvtDevice dev;
  const int h = connect(dev);
  // The handle counts as connected just before the callback runs.
  EXPECT_TRUE(waitUntil([&] { return rec.with([&] { return rec.connected; }) == 1; }));

  const std::vector<uint8_t> out = {1, 255, 2, 255};
  ASSERT_EQ(qvnvt_write_tx(h, out.data(), int(out.size())), 0);
  EXPECT_TRUE(waitUntil([&] { return dev.received() == out; }));
  EXPECT_TRUE(dev.commands().empty()); // the doubled bytes were data, not commands
  EXPECT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_TX, 5), 0);
  // 6 is the wire length of the 4 bytes written: each of the two 255s is doubled, 4 + 2 = 6.
  EXPECT_TRUE(waitUntil([&] { return rec.with([&] { return rec.txDone; }) == 6; }));

  ASSERT_TRUE(dev.sendData({255, 3, 255}));
  EXPECT_TRUE(waitUntil([&] {
    return rec.with([&] { return rec.rx; }) == std::vector<uint8_t>{255, 3, 255};
  }));
  EXPECT_EQ(qvnvt_close(h), 0);
  EXPECT_EQ(rec.with([&] { return rec.lost.size(); }), 0u); // a close reports nothing
}

// Both QVNVT_TX_MAX + 1 and 0 bytes are refused with code 72 before anything is queued; exactly
// QVNVT_TX_MAX is accepted.
TEST_F(NvtClient, WriteOfMaximumSizeIsQueuedOneMoreIsRefused) {
  NvtDevice dev;
  const int h = connect(dev);
  std::vector<uint8_t> big(QVNVT_TX_MAX + 1);
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = uint8_t(i * 7);
  EXPECT_EQ(qvnvt_write_tx(h, big.data(), QVNVT_TX_MAX + 1), -1);
  EXPECT_EQ(lastCode(h), 72);
  EXPECT_EQ(qvnvt_write_tx(h, big.data(), 0), -1);
  EXPECT_EQ(lastCode(h), 72);

  ASSERT_EQ(qvnvt_write_tx(h, big.data(), QVNVT_TX_MAX), 0);
  // Only the first QVNVT_TX_MAX bytes were written; removing the extra last byte leaves the
  // expected content.
  big.pop_back();
  EXPECT_TRUE(waitUntil([&] { return dev.received().size() == big.size(); }));
  EXPECT_EQ(dev.received(), big);
}

// In raw mode the pairs 255 241 and 255 255 are neither undoubled nor acted on: all five bytes
// arrive as data.
TEST_F(NvtClient, RawModeSendsAndDeliversBytesUntouched) {
  NvtDevice dev;
  auto s = Recorder::settings(false);
  s.on_rx = nullptr; // received bytes stay in the buffer for qvnvt_read_rx
  const int h = connect(dev, s);
  ASSERT_TRUE(dev.sendRaw({255, 241, 'a', 255, 255}));
  uint8_t buf[16];
  int n = 0;
  EXPECT_TRUE(waitUntil([&] {
    int room = int(sizeof buf) - n;
    // room goes in as the free space left in buf and comes back as the count copied, so n
    // accumulates over polls until all five bytes are in.
    qvnvt_read_rx(h, buf + n, &room);
    n += room;
    return n >= 5;
  }));
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), (std::vector<uint8_t>{255, 241, 'a', 255, 255}));
  // No NOP callback ran, since the 255 241 pair was delivered as data.
  EXPECT_EQ(rec.with([&] { return rec.nops; }), 0);
}

// A baud of 14400 is refused at once with code 73; the 19200 settings reach the device and are
// then read back into the client's cache by a get request.
TEST_F(NvtClient, LineSettingsAreSetAndReadBack) {
  NvtDevice dev;
  const int h = connect(dev);
  qvnvt_tty_settings t{14400, 8, 1, 1, 1};
  EXPECT_EQ(qvnvt_set_tty_settings(h, &t), -1);
  EXPECT_EQ(lastCode(h), 73);

  t = {19200, 7, 3, 2, 2};
  ASSERT_EQ(qvnvt_set_tty_settings(h, &t), 0);
  ASSERT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_SET_TTY, 5), 0);
  const auto line = dev.line();
  EXPECT_EQ(line.baud, 19200u);
  EXPECT_EQ(line.datasize, 7);
  EXPECT_EQ(line.parity, 3);
  EXPECT_EQ(line.control, 2);
  EXPECT_EQ(line.stopsize, 2);

  ASSERT_EQ(qvnvt_get_tty_settings(h), 0);
  // The get may already be complete or still pending (code 1); either is accepted before the
  // blocking wait.
  EXPECT_EQ(qvnvt_finish(h, QVNVT_REQ_GET_TTY) == 0 || lastCode(h) == 1, true);
  ASSERT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_GET_TTY, 5), 0);
  qvnvt_tty_cache c{};
  ASSERT_EQ(qvnvt_get_tty_settings_cache(h, &c), 0);
  EXPECT_EQ(c.baud.value, 19200);
  EXPECT_GT(c.baud.time, 0);
  EXPECT_EQ(c.datasize.value, 7);
  EXPECT_EQ(c.parity.value, 3);
  EXPECT_EQ(c.control.value, 2);
  EXPECT_EQ(c.stopsize.value, 2);
  // rec.baud holds two entries after one set and one get request.
  EXPECT_EQ(rec.with([&] { return rec.baud.size(); }), 2u);
}

// With the device not answering COM-PORT requests, a wait with a limit of 1 fails with code 1
// after about a second; the 900 ms floor allows timer slack.
TEST_F(NvtClient, RequestNeverAnsweredTimesOutWithCode1) {
  NvtDevice::Options o;
  o.answerComPort = false;
  NvtDevice dev(o);
  const int h = connect(dev);
  ASSERT_EQ(qvnvt_get_tty_settings(h), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_GET_TTY, 1), -1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(lastCode(h), 1);
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
  // After the timeout the request is no longer pending, so finish on it fails; 11 and -1 are
  // request kinds refused with code 2.
  EXPECT_EQ(qvnvt_finish(h, QVNVT_REQ_GET_TTY), -1);
  EXPECT_EQ(qvnvt_finish(h, 11), -1);
  EXPECT_EQ(lastCode(h), 2);
  EXPECT_EQ(qvnvt_wait_finish(h, -1, 1), -1);
  EXPECT_EQ(lastCode(h), 2);
}

TEST_F(NvtClient, OutputsAreSetClearedAndRead) {
  NvtDevice dev;
  const int h = connect(dev);
  qvnvt_outputs out{};
  // The output cache is empty until a get_out answer arrives: code 74.
  EXPECT_EQ(qvnvt_get_out_cache(h, &out), -1);
  EXPECT_EQ(lastCode(h), 74);
  // Pin 8 and level 2 are both refused with code 72, while pins 0 and 3 with levels 0 and 1 are
  // accepted below.
  EXPECT_EQ(qvnvt_set_out_pin(h, 8, 1), -1);
  EXPECT_EQ(lastCode(h), 72);
  EXPECT_EQ(qvnvt_set_out_pin(h, 1, 2), -1);
  EXPECT_EQ(lastCode(h), 72);

  ASSERT_EQ(qvnvt_set_out_pin(h, 3, 1), 0);
  ASSERT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_SET_PIN, 5), 0);
  EXPECT_EQ(dev.outputs(), 0x08);
  ASSERT_EQ(qvnvt_set_out(h, 0xA5), 0);
  ASSERT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_SET_OUT, 5), 0);
  ASSERT_EQ(qvnvt_clr_out_pin(h, 0), 0);
  ASSERT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_CLR_PIN, 5), 0);
  // Trace: setting pin 3 gives 0x08, set_out replaces the whole value with 0xA5, and clearing pin
  // 0 gives 0xA4.
  EXPECT_EQ(dev.outputs(), 0xA4);
  ASSERT_EQ(qvnvt_get_out(h), 0);
  ASSERT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_GET_OUT, 5), 0);
  ASSERT_EQ(qvnvt_get_out_cache(h, &out), 0);
  EXPECT_EQ(out.value, 0xA4);
  // One flag per pin from bit 0 up: 0xA4 has bits 2, 5 and 7 set.
  const uint8_t flags[8] = {0, 0, 1, 0, 0, 1, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(out.flags, out.flags + 8), std::vector<uint8_t>(flags, flags + 8));
  ASSERT_EQ(qvnvt_clr_out(h), 0);
  ASSERT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_CLR_OUT, 5), 0);
  EXPECT_EQ(dev.outputs(), 0);
}

TEST_F(NvtClient, InputsBeforeAnyAnswerGiveCode74ThenTheDecodedLevels) {
  // Width must be set on both device and client. 0x0A05 has bits above bit 7, so it checks that a
  // 12-bit value is decoded whole.
  for (const int width : {8, 12}) {
    SCOPED_TRACE(width);
    NvtDevice::Options o;
    o.inputWidth = width;
    NvtDevice dev(o);
    auto s = Recorder::settings();
    s.input_width = width;
    const int h = connect(dev, s);
    qvnvt_inputs in{};
    EXPECT_EQ(qvnvt_get_in_cache(h, &in), -1);
    EXPECT_EQ(lastCode(h), 74);
    dev.setInputs(width == 8 ? 0x05 : 0x0A05);
    ASSERT_EQ(qvnvt_get_in(h), 0);
    ASSERT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_GET_IN, 5), 0);
    ASSERT_EQ(qvnvt_get_in_cache(h, &in), 0);
    EXPECT_EQ(in.width, width);
    EXPECT_EQ(in.flags, width == 8 ? 0x05 : 0x0A05);
    EXPECT_GT(in.time, 0);
    EXPECT_EQ(qvnvt_close(h), 0);
  }
}

TEST_F(NvtClient, InputChangeWakesTheWaiterAndCallsTheCallbacks) {
  NvtDevice dev;
  auto s = Recorder::settings();
  const qvnvt_callbacks cbs = Recorder::inputCallbacks();
  s.callbacks = &cbs;
  const int h = connect(dev, s);

  qvnvt_inputs in{};
  EXPECT_EQ(qvnvt_wait_in_change(h, &in, 1), -1); // no notice at all
  // The same code 1 as a request that times out.
  EXPECT_EQ(lastCode(h), 1);
  EXPECT_EQ(waitForChange(dev, h, 0x81, &in), 0);
  EXPECT_EQ(in.flags, 0x81);
  EXPECT_GE(in.changes, 1);
  // The waiter wakes when the notice is parsed, before its callbacks run, and
  // the change callback runs before the input's own: wait for both.
  ASSERT_TRUE(waitUntil(
      [&] { return rec.with([&] { return !rec.changes.empty() && !rec.high0.empty(); }); }));
  EXPECT_EQ(rec.with([&] { return rec.changes.front().flags; }), 0x81);
  // Input 0 reads high because 0x81 has bit 0 set.
  EXPECT_EQ(rec.with([&] { return rec.high0.front(); }), 1);

  // Replaced callbacks: none any more. Notices parsed before the replacement
  // (0x81, the device repeats them) may still reach the old callbacks; none
  // after it (0x00) may.
  ASSERT_EQ(qvnvt_in_change2callback(h, nullptr), 0);
  EXPECT_EQ(waitForChange(dev, h, 0x00, &in), 0);
  EXPECT_EQ(in.flags, 0);
  // An answer that comes after the 0x00 notice is marked only once the
  // callbacks of everything before it have run.
  ASSERT_EQ(qvnvt_get_in(h), 0);
  ASSERT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_GET_IN, 5), 0);
  // Everything the old callbacks recorded must be the 0x81 notice, proving the 0x00 notice, parsed
  // after the replacement, never reached them.
  rec.with([&] {
    for (const qvnvt_inputs &c : rec.changes)
      EXPECT_EQ(c.flags, 0x81);
    for (int high : rec.high0)
      EXPECT_EQ(high, 1);
    return 0;
  });
}

TEST_F(NvtClient, AytBannerAndNopLoop) {
  NvtDevice dev;
  const int h = connect(dev);
  qvnvt_ayt ayt{};
  EXPECT_EQ(qvnvt_get_ayt_cache(h, &ayt), -1);
  EXPECT_EQ(lastCode(h), 74);
  int32_t nop = 0;
  // The NOP cache is likewise empty before any NOP answer.
  EXPECT_EQ(qvnvt_get_nop_cache(h, &nop), -1);

  // A data byte sent ahead of the AYT request must still arrive as data while the banner is taken
  // out of the stream and cached.
  ASSERT_TRUE(dev.sendData({'x'}));
  ASSERT_EQ(qvnvt_get_ayt(h), 0);
  ASSERT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_AYT, 5), 0);
  ASSERT_EQ(qvnvt_get_ayt_cache(h, &ayt), 0);
  EXPECT_EQ(std::string(ayt.text), NvtDevice::Options().banner);
  EXPECT_EQ(rec.with([&] { return rec.ayt; }),
            std::vector<std::string>{NvtDevice::Options().banner});
  EXPECT_TRUE(waitUntil([&] {
    return rec.with([&] { return rec.rx; }) == std::vector<uint8_t>{'x'};
  })); // the banner is no data

  // Looping NOPs is switched on with 1 and off with 0.
  ASSERT_EQ(qvnvt_loop_nop(h, 1), 0);
  EXPECT_TRUE(waitUntil([&] { return qvnvt_get_nop_cache(h, &nop) == 0; }, 5s));
  EXPECT_GT(nop, 0);
  // The cache is filled before the callback runs: wait for both.
  EXPECT_TRUE(waitUntil([&] { return dev.nopCount() >= 1; }, 5s));
  EXPECT_TRUE(waitUntil([&] { return rec.with([&] { return rec.nops; }) >= 1; }, 5s));
  ASSERT_EQ(qvnvt_loop_nop(h, 0), 0);
  ASSERT_EQ(qvnvt_loop_ayt(h, 1), 0);
  // At least two AYTs: the earlier qvnvt_get_ayt plus at least one from the loop.
  EXPECT_TRUE(waitUntil([&] { return dev.aytCount() >= 2; }, 5s));
}

TEST_F(NvtClient, RawCommandIsSentAsItIs) {
  NvtDevice dev;
  const int h = connect(dev);
  std::vector<uint8_t> tooLong(257, 1);
  // A 257-byte command is refused with code 81.
  EXPECT_EQ(qvnvt_send_cmd(h, tooLong.data(), 257), -1);
  EXPECT_EQ(lastCode(h), 81);
  const std::vector<uint8_t> cmd = {255, 250, 44, 99, 1, 255, 240};
  // The command reaches the device as exactly one command, byte for byte, and is reported back
  // through cmdSent.
  ASSERT_EQ(qvnvt_send_cmd(h, cmd.data(), int(cmd.size())), 0);
  ASSERT_EQ(qvnvt_wait_finish(h, QVNVT_REQ_CMD, 5), 0);
  EXPECT_TRUE(waitUntil([&] { return dev.commands().size() == 1; }));
  EXPECT_EQ(dev.commands().front(), cmd);
  EXPECT_EQ(rec.with([&] { return rec.cmdSent; }), std::vector<std::vector<uint8_t>>{cmd});
}

// A drop by the device is reported once with loss code 34; afterwards the handle reports code 40
// and refuses writes, yet close still returns 0.
TEST_F(NvtClient, LostConnectionEndsTheHandleWithCode34) {
  NvtDevice dev;
  const int h = connect(dev);
  dev.dropConnection();
  EXPECT_TRUE(waitUntil([&] { return !rec.with([&] { return rec.lost.empty(); }); }));
  EXPECT_EQ(rec.with([&] { return rec.lost; }), std::vector<int>{34});
  // The worker has ended: the handle is gone.
  EXPECT_TRUE(waitUntil([&] { return qvnvt_finish(h, QVNVT_REQ_TX) == -1 && lastCode(h) == 40; }));
  const uint8_t b = 1;
  EXPECT_EQ(qvnvt_write_tx(h, &b, 1), -1);
  EXPECT_EQ(qvnvt_close(h), 0);
}

// With reconnect_on_loss the client dials again: the device sees a second connection, the
// connected callback runs twice and no loss is reported.
TEST_F(NvtClient, ReconnectOnLossConnectsAgain) {
  NvtDevice dev;
  auto s = Recorder::settings();
  s.reconnect_on_loss = 1;
  const int h = connect(dev, s);
  dev.dropConnection();
  EXPECT_TRUE(waitUntil([&] { return dev.connections() == 2 && dev.connected(); }));
  EXPECT_TRUE(waitUntil([&] { return rec.with([&] { return rec.connected; }) == 2; }));
  const uint8_t b = 9;
  // Writes may fail until the new connection is up, so the write itself is retried.
  EXPECT_TRUE(waitUntil([&] { return qvnvt_write_tx(h, &b, 1) == 0; }));
  EXPECT_TRUE(waitUntil([&] { return dev.received() == std::vector<uint8_t>{9}; }));
  EXPECT_TRUE(rec.with([&] { return rec.lost.empty(); }));
}

TEST_F(NvtClient, ConnectFailureReportsCode28) {
  auto s = Recorder::settings();
  // Opening succeeds and the failure arrives later through the callbacks: code 28 both as connect
  // failure and as loss, with no connected callback.
  const int h = qvnvt_open("127.0.0.1", loopback::closedPort(), &s, &rec);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(waitUntil([&] { return !rec.with([&] { return rec.lost.empty(); }); }));
  EXPECT_EQ(rec.with([&] { return rec.connectFailed; }), std::vector<int>{28});
  EXPECT_EQ(rec.with([&] { return rec.lost; }), std::vector<int>{28});
  EXPECT_EQ(rec.with([&] { return rec.connected; }), 0);
}

TEST_F(NvtClient, OpenChecksItsArguments) {
  auto s = Recorder::settings();
  // Argument errors are reported on handle 0: a null or 100-character host gives code 13, null
  // settings code 85.
  EXPECT_EQ(qvnvt_open(nullptr, 23, &s, &rec), -1);
  EXPECT_EQ(lastCode(0), 13);
  EXPECT_EQ(qvnvt_open(std::string(100, 'a').c_str(), 23, &s, &rec), -1);
  EXPECT_EQ(lastCode(0), 13);
  EXPECT_EQ(qvnvt_open("127.0.0.1", 23, nullptr, &rec), -1);
  EXPECT_EQ(lastCode(0), 85);
  // 99 characters are accepted; the name does not resolve (a label that long
  // is refused before any query is sent).
  const int h = qvnvt_open(std::string(99, 'a').c_str(), 23, &s, &rec);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(waitUntil([&] { return !rec.with([&] { return rec.connectFailed.empty(); }); }));
  EXPECT_EQ(rec.with([&] { return rec.connectFailed; }), std::vector<int>{89});
  // Handle 0 is never a valid handle: code 4.
  EXPECT_EQ(qvnvt_write_tx(0, reinterpret_cast<const uint8_t *>("a"), 1), -1);
  EXPECT_EQ(lastCode(0), 4);
}

TEST_F(NvtClient, TeaAnswerLetsDataFlowAWrongKeyEndsWith79) {
  NvtDevice::Options o;
  o.tea = true;
  NvtDevice dev(o);
  auto s = Recorder::settings();
  s.tea = 1;
  // Both sides derive the key from the device's key text, so the device authorises the client and
  // data flows.
  const qv_tea_key k = qv_tea_key_from_text(o.teaKey.c_str());
  const uint32_t words[4] = {k.k0, k.k1, k.k2, k.k3};
  std::copy(words, words + 4, s.tea_words);
  const int h = connect(dev, s);
  EXPECT_TRUE(waitUntil([&] { return dev.authorised(); }));
  const uint8_t b = 0x42;
  ASSERT_EQ(qvnvt_write_tx(h, &b, 1), 0);
  EXPECT_TRUE(waitUntil([&] { return dev.received() == std::vector<uint8_t>{0x42}; }));
  EXPECT_EQ(qvnvt_close(h), 0);

  Recorder wrong;
  // Flipping bit 0 of the first key word makes the keys differ; that connection ends with loss
  // code 79.
  s.tea_words[0] ^= 1;
  const int h2 = qvnvt_open("127.0.0.1", dev.port(), &s, &wrong);
  ASSERT_GT(h2, 0);
  EXPECT_TRUE(waitUntil([&] { return !wrong.with([&] { return wrong.lost.empty(); }); }));
  EXPECT_EQ(wrong.with([&] { return wrong.lost; }), std::vector<int>{79});
}

TEST_F(NvtClient, ConnectionLostAtAnyMomentEndsCleanly) {
  // Drops and closes at varying points of a busy session: every round ends
  // in a close or a reported loss, without a crash or a leak.
  NvtDevice::Options o;
  o.echo = true;
  NvtDevice dev(o);
  std::vector<uint8_t> chunk(5000, 0xFF);
  for (int round = 0; round < 12; ++round) {
    Recorder r;
    auto s = Recorder::settings();
    const int h = qvnvt_open("127.0.0.1", dev.port(), &s, &r);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(waitUntil([&] { return qvnvt_open_finish(h) == 0 && dev.connected(); }));
    // round % 4 queues 0 to 3 chunks of 5000 bytes of 255, so the drop or close lands with
    // differing amounts in flight.
    for (int i = 0; i < round % 4; ++i)
      qvnvt_write_tx(h, chunk.data(), int(chunk.size()));
    qvnvt_get_tty_settings(h);
    // Rounds 0, 3, 6 and 9 drop the link from the device side; loss code 34 or 35 is accepted.
    if (round % 3 == 0) {
      dev.dropConnection();
      EXPECT_TRUE(waitUntil([&] { return !r.with([&] { return r.lost.empty(); }); }));
      const int code = r.with([&] { return r.lost.front(); });
      EXPECT_TRUE(code == 34 || code == 35) << code;
    }
    EXPECT_EQ(qvnvt_close(h), 0);
    // The next round starts only once the device has seen this link end.
    ASSERT_TRUE(waitUntil([&] { return !dev.connected(); }));
  }
}
