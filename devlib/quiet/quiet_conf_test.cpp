/*
 * Exercises the quiet configuration family end to end against a QuietConfigDevice simulator
 * listening on a loopback port. Each test opens a module whose callbacks, built by settingsFor,
 * append to an Events record passed as the context. It starts one request, waits until the count
 * of done or failed callbacks reaches its target, then checks the callback sequence, the exact
 * bytes the device received and the module's cached record. The fixture initialises the family
 * before each test and afterwards drops any surplus inits, so one uninit stops the family and
 * closes whatever modules the test left open.
 */
#include "devlib/quiet/quiet_conf.h"

#include "devlib/core/family.h"
#include "devlib/core/tea.h"
#include "sim/quiet/quiet_device.h"
#include "tests/support/loopback_port.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quietsim::QuietConfigDevice;

// What the callbacks of one module reported, in order.
struct Events {
  // Guards seen and record, which callbacks write on a session thread while the test thread reads
  // them.
  std::mutex m;
  std::vector<std::string> seen; // "connected", "read_done", "write_failed:19", ...
  qvquiet_config record{};
  // Atomic so that waitEnd can poll it without taking the mutex.
  std::atomic<int> ends{0}; // done and failed callbacks
  // Set before the module is opened and afterwards only read by the read-done callback, which
  // closes its own module when this is true.
  bool closeOnReadDone = false;

  // Appends under the lock and only afterwards counts an end, so a waiter that sees the count rise
  // also finds the ending event in the list.
  void add(const std::string &what, bool end) {
    {
      std::lock_guard lock(m);
      seen.push_back(what);
    }
    if (end)
      ++ends;
  }
  // Returns a copy taken under the lock, so the caller can compare it while callbacks keep
  // appending.
  std::vector<std::string> list() {
    std::lock_guard lock(m);
    return seen;
  }
};

// Every callback gets the settings' context back, and settingsFor sets that context to the test's
// Events.
Events *ev(void *context) {
  return static_cast<Events *>(context);
}

// Records a failure as its name and code, e.g. a write that timed out appears as
// "write_failed:19", and counts it as an end.
void failed(const char *name, void *context, const qv_error_record *e) {
  ev(context)->add(std::string(name) + ":" + std::to_string(e->code), true);
}

// Starts from the defaults (no TEA, connect time-out 5) and installs a callback for every event.
// The lambdas capture nothing, so they convert to the plain function pointers the settings hold;
// connected is the only callback that does not count as an end.
qvquiet_conf_settings settingsFor(Events *events, int replyTimeout = 10) {
  qvquiet_conf_settings s;
  qvquiet_conf_clr_settings_struct(&s);
  s.context = events;
  s.reply_timeout = replyTimeout;
  s.on_connected = [](int, void *c) { ev(c)->add("connected", false); };
  s.on_connect_failed = [](int, void *c, const qv_error_record *e) {
    failed("connect_failed", c, e);
  };
  // The record is valid only during the call, so it is copied under the lock. A requested close
  // runs before read_done is counted, so the waiter resumes only after that close has returned.
  s.on_read_done = [](int h, void *c, const qvquiet_config *rec) {
    {
      std::lock_guard lock(ev(c)->m);
      ev(c)->record = *rec;
    }
    if (ev(c)->closeOnReadDone)
      qvquiet_conf_close(h);
    ev(c)->add("read_done", true);
  };
  s.on_read_failed = [](int, void *c, const qv_error_record *e) { failed("read_failed", c, e); };
  s.on_write_done = [](int, void *c) { ev(c)->add("write_done", true); };
  s.on_write_failed = [](int, void *c, const qv_error_record *e) { failed("write_failed", c, e); };
  s.on_command_done = [](int, void *c) { ev(c)->add("command_done", true); };
  s.on_command_failed = [](int, void *c, const qv_error_record *e) {
    failed("command_failed", c, e);
  };
  s.on_auth_failed = [](int, void *c, const qv_error_record *e) { failed("auth_failed", c, e); };
  return s;
}

// Reads the error record of a module, or of slot 0 for failures not tied to one; the tests compare
// only the code.
int errorCode(int module) {
  qv_error_record rec{};
  qvquiet_conf_error(module, &rec);
  return rec.code;
}

// Every field is unset (ints -1, bytes 255, texts empty), so a write sends only the fields a test
// sets afterwards.
qvquiet_config cleared() {
  qvquiet_config rec;
  qvquiet_conf_clr(&rec);
  return rec;
}

class QuietConfTest : public testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(qvquiet_conf_init(), 0); }
  // Forgetting surplus inits first makes this uninit the last one, so it stops the monitor thread
  // and closes any module the test left open.
  void TearDown() override {
    qvquiet_count_ref2zero();
    EXPECT_EQ(qvquiet_conf_uninit(), 0);
  }

  // Opens at the simulator's port on the loopback address; replyTimeout shortens the wait in tests
  // of silent devices.
  int open(const QuietConfigDevice &device, Events *events, int replyTimeout = 10) {
    const qvquiet_conf_settings s = settingsFor(events, replyTimeout);
    return qvquiet_conf_open("127.0.0.1", device.port(), &s);
  }

  // A module whose session answers the challenge with the key given as text
  // (nullptr: the zero key).
  int openWithTea(const QuietConfigDevice &device, Events *events, const char *keyText) {
    qvquiet_conf_settings s = settingsFor(events);
    s.tea = 1;
    if (keyText != nullptr) {
      // The text becomes four key words, copied in the order k0..k3 the settings expect.
      const qv_tea_key key = qv_tea_key_from_text(keyText);
      const uint32_t words[4] = {key.k0, key.k1, key.k2, key.k3};
      std::memcpy(s.tea_key, words, sizeof words);
    }
    return qvquiet_conf_open("127.0.0.1", device.port(), &s);
  }

  // Polls the end count for up to 30 s; count lets a test that reuses one Events across a reopen
  // wait for the second end.
  static bool waitEnd(Events &events, int count = 1) {
    return testsupport::waitUntil([&] { return events.ends.load() >= count; }, 30s);
  }

  // Asks the module for a read and waits until it has ended (count done or
  // failed callbacks in all).
  static testing::AssertionResult readToEnd(int module, Events &events, int count = 1) {
    // A refused request reports its error code, e.g. 17 on a failed module, instead of waiting out
    // the time-out.
    if (qvquiet_conf_read(module) != 0)
      return testing::AssertionFailure() << "read refused, error " << errorCode(module);
    if (!waitEnd(events, count))
      return testing::AssertionFailure() << "no end after " << events.list().size() << " events";
    return testing::AssertionSuccess();
  }
};

} // namespace

TEST_F(QuietConfTest, ReadsTheWholeConfiguration) {
  QuietConfigDevice device;
  device.setValue("&B", "19200");
  device.setValue("%K2", "C1E3A5B7");
  device.setMac("00:20:4A:12:34:56");
  Events events;
  const int h = open(device, &events);
  ASSERT_GT(h, 0);
  EXPECT_EQ(qvquiet_conf_read(h), 0);
  // The end callback is still awaited afterwards, because the test then reads the record that
  // read_done fills.
  EXPECT_EQ(qvquiet_conf_wait_finish(h, 0, 20), 0);
  ASSERT_TRUE(waitEnd(events));

  EXPECT_EQ(events.list(), (std::vector<std::string>{"connected", "read_done"}));
  // The read sends nothing beyond these bytes.
  EXPECT_EQ(device.received(), "Q1\r\r");
  qvquiet_config rec;
  ASSERT_EQ(qvquiet_conf_read_cache(h, &rec), 0);
  // The cached record and the one handed to read_done are the same byte for byte.
  EXPECT_EQ(std::memcmp(&rec, &events.record, sizeof rec), 0);
  EXPECT_STREQ(rec.mac, "00:20:4A:12:34:56");
  // Values the test did not set come from the simulator's own defaults.
  EXPECT_STREQ(rec.I, "192.168.1.42");
  EXPECT_EQ(rec.J, 10001);
  EXPECT_EQ(rec.amp_B, 19200);
  EXPECT_EQ(rec.amp_D, 8);
  EXPECT_EQ(rec.P, 273);
  EXPECT_STREQ(rec.pct_K0, "9A3C5E71");
  EXPECT_STREQ(rec.pct_K2, "C1E3A5B7");
  EXPECT_STREQ(rec.pct_K3, "D9F2B4C6");
  EXPECT_STREQ(rec.star_S, "none");
  EXPECT_EQ(rec.star_C, 0); // the last item, before the dropped line end
  EXPECT_EQ(qvquiet_conf_finish(h, 0), 0);
  EXPECT_EQ(qvquiet_conf_close(h), 0);
}

TEST_F(QuietConfTest, RepliesInPiecesAreJoined) {
  QuietConfigDevice::Options o;
  // The simulator splits each reply into several sends. The first item (mac), one in the middle
  // and the last (star_C) show that the pieces were joined.
  o.splitReplies = true;
  QuietConfigDevice device(o);
  Events events;
  const int h = open(device, &events);
  ASSERT_TRUE(readToEnd(h, events));
  EXPECT_EQ(events.list().back(), "read_done");
  EXPECT_STREQ(events.record.mac, "00:20:4A:00:00:01");
  EXPECT_EQ(events.record.star_C, 0);
  EXPECT_STREQ(events.record.I, "192.168.1.42");
}

TEST_F(QuietConfTest, WriteOfTheFlashBufferAloneSendsItsCommandThenTheCommandText) {
  QuietConfigDevice device;
  Events events;
  const int h = open(device, &events);
  qvquiet_config rec = cleared();
  // Zero counts as set, since only 255 marks an unset byte field; this is the record's one set
  // field.
  rec.amp_F = 0;
  ASSERT_EQ(qvquiet_conf_write(h, &rec, "R\r"), 0);
  ASSERT_TRUE(waitEnd(events));
  EXPECT_EQ(events.list(), (std::vector<std::string>{"connected", "write_done"}));
  ASSERT_TRUE(testsupport::waitUntil([&] { return device.restarts() == 1; }, 5s));
  // After Q1 comes the one field command, then the command text as given, which restarts the
  // device once.
  EXPECT_EQ(device.received(), "Q1\r&F0\rR\r");
  EXPECT_EQ(device.value("&F"), "0");

  qvquiet_config cached;
  ASSERT_EQ(qvquiet_conf_read_cache(h, &cached), 0); // the written record
  EXPECT_EQ(std::memcmp(&cached, &rec, sizeof rec), 0);
}

TEST_F(QuietConfTest, WriteSendsTheSetFieldsInTheOrderOfTheirKinds) {
  QuietConfigDevice device;
  Events events;
  const int h = open(device, &events);
  // Fields are set in reverse kind order to show that the write follows the kinds (0, 25, 52), not
  // the order of assignment; %K fields get a colon after their prefix.
  qvquiet_config rec = cleared();
  rec.P = 546;                     // kind 52
  std::strcpy(rec.pct_K1, "ABCD"); // kind 25
  std::strcpy(rec.I, "10.0.0.9");  // kind 0
  ASSERT_EQ(qvquiet_conf_write(h, &rec, nullptr), 0);
  ASSERT_TRUE(waitEnd(events));
  EXPECT_EQ(events.list().back(), "write_done");
  EXPECT_EQ(device.received(), "Q1\rI10.0.0.9\r%K1:ABCD\rP546\r");
  EXPECT_EQ(device.value("I"), "10.0.0.9");
  EXPECT_EQ(device.value("%K1"), "ABCD");
  EXPECT_EQ(device.value("P"), "546");
}

TEST_F(QuietConfTest, SendsASingleCommand) {
  QuietConfigDevice device;
  Events events;
  const int h = open(device, &events);
  // A single command sends only its own bytes, without the Q1 dump.
  ASSERT_EQ(qvquiet_conf_send_cmd(h, "R\r"), 0);
  ASSERT_TRUE(waitEnd(events));
  EXPECT_EQ(events.list(), (std::vector<std::string>{"connected", "command_done"}));
  ASSERT_TRUE(testsupport::waitUntil([&] { return device.restarts() == 1; }, 5s));
  EXPECT_EQ(device.received(), "R\r");
  EXPECT_EQ(qvquiet_conf_close(h), 0);
}

TEST_F(QuietConfTest, RequestsRefusedBeforeAnyConnection) {
  QuietConfigDevice device;
  Events events;
  const int h = open(device, &events);
  const qvquiet_config empty = cleared();
  // A record with no set field fails with 74 before any connection is made.
  EXPECT_EQ(qvquiet_conf_write(h, &empty, "R\r"), -1);
  qv_error_record rec;
  EXPECT_EQ(qvquiet_conf_error(h, &rec), -1);
  EXPECT_EQ(rec.code, 74);
  EXPECT_STREQ(rec.text, "No data");

  qvquiet_config injected = cleared();
  std::strcpy(injected.N, "x\rR"); // would smuggle a second command in
  // The carriage return inside N is a control character, so the write fails with 73.
  EXPECT_EQ(qvquiet_conf_write(h, &injected, nullptr), -1);
  EXPECT_EQ(errorCode(h), 73);

  EXPECT_EQ(qvquiet_conf_send_cmd(h, "1234567"), 0); // 7 characters: accepted
  ASSERT_TRUE(waitEnd(events));
  // Reopening gives a fresh module, so the next check sees code 81 and not a 17 left by a failed
  // command.
  EXPECT_EQ(qvquiet_conf_close(h), 0);
  const int h2 = open(device, &events);
  EXPECT_EQ(qvquiet_conf_send_cmd(h2, "12345678"), -1);
  EXPECT_EQ(errorCode(h2), 81);
  // Kinds outside 0..2 fail with code 2, in wait_finish too.
  EXPECT_EQ(qvquiet_conf_finish(h2, 3), -1);
  EXPECT_EQ(errorCode(h2), 2);
  EXPECT_EQ(qvquiet_conf_wait_finish(h2, -1, 1), -1);
  EXPECT_EQ(errorCode(h2), 2);
  EXPECT_EQ(device.connections(), 1); // only the accepted command connected
}

TEST_F(QuietConfTest, TeaChallengeIsAnsweredWithTheKey) {
  QuietConfigDevice::Options o;
  o.tea = true;
  QuietConfigDevice device(o);
  Events events;
  // The simulator demands the TEA answer before the dump; the module answers with the family's
  // default key.
  const int h = openWithTea(device, &events, QV_TEA_DEFAULT_KEY);
  ASSERT_TRUE(readToEnd(h, events));
  EXPECT_EQ(events.list(), (std::vector<std::string>{"connected", "read_done"}));
  EXPECT_EQ(device.received().substr(12), "Q1\r\r"); // after the 12-character answer
  EXPECT_EQ(device.authFailures(), 0);
}

TEST_F(QuietConfTest, WrongTeaKeyFailsTheAuthorization) {
  QuietConfigDevice::Options o;
  o.tea = true;
  QuietConfigDevice device(o);
  Events events;
  const int h = openWithTea(device, &events, nullptr); // key 0,0,0,0
  ASSERT_TRUE(readToEnd(h, events));
  // The auth failure ends the request through on_auth_failed, which counts as an end, so readToEnd
  // returns without any read_failed callback.
  EXPECT_EQ(events.list(), (std::vector<std::string>{"connected", "auth_failed:79"}));
  EXPECT_EQ(device.authFailures(), 1);
}

TEST_F(QuietConfTest, UnexpectedChallengeFailsTheAuthorization) {
  QuietConfigDevice::Options o;
  // The device challenges a module that was not set to answer; the module fails with 79 and sends
  // nothing.
  o.unexpectedChallenge = true;
  QuietConfigDevice device(o);
  Events events;
  const int h = open(device, &events);
  ASSERT_TRUE(readToEnd(h, events));
  EXPECT_EQ(events.list(), (std::vector<std::string>{"connected", "auth_failed:79"}));
  EXPECT_EQ(device.received(), "");
}

TEST_F(QuietConfTest, FailedModuleRefusesRequestsUntilReopened) {
  QuietConfigDevice::Options o;
  o.closeAfterLines = 1; // closes on "Q1"
  QuietConfigDevice device(o);
  Events events;
  int h = open(device, &events);
  ASSERT_TRUE(readToEnd(h, events));
  // The connection lost during the read ends it with read_failed:34.
  EXPECT_EQ(events.list().back(), "read_failed:34");
  EXPECT_EQ(qvquiet_conf_finish(h, 0), -1);
  EXPECT_EQ(errorCode(h), 34); // the failure's own code
  qvquiet_config rec;
  // No request has finished, so there is no record to copy: code 74.
  EXPECT_EQ(qvquiet_conf_read_cache(h, &rec), -1);
  EXPECT_EQ(errorCode(h), 74);

  // A failed module refuses every request with 17 and opens no new connection.
  EXPECT_EQ(qvquiet_conf_read(h), -1);
  EXPECT_EQ(errorCode(h), 17);
  EXPECT_EQ(qvquiet_conf_send_cmd(h, "R\r"), -1);
  EXPECT_EQ(errorCode(h), 17);
  EXPECT_EQ(device.connections(), 1);

  EXPECT_EQ(qvquiet_conf_close(h), 0);
  // Events is reused, so the read on the reopened module is its second end.
  h = open(device, &events);
  ASSERT_TRUE(readToEnd(h, events, 2));
}

TEST_F(QuietConfTest, SilentDeviceFailsTheReadAfterTheReplyTimeOut) {
  QuietConfigDevice::Options o;
  o.silent = true;
  QuietConfigDevice device(o);
  Events events;
  const int h = open(device, &events, 2);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(qvquiet_conf_read(h), 0);
  EXPECT_EQ(qvquiet_conf_wait_finish(h, 0, 1), -1); // still waiting for the greeting
  EXPECT_EQ(errorCode(h), 1);
  // The silent device lets the read run into the 2 s reply time-out, so it ends with code 19 well
  // before 8 s.
  ASSERT_TRUE(waitEnd(events));
  EXPECT_EQ(events.list(), (std::vector<std::string>{"connected", "read_failed:19"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST_F(QuietConfTest, WriteWaitsForEachAnswerAtMostTheReplyTimeOut) {
  QuietConfigDevice::Options o;
  o.answerLines = 0; // greets, then never answers
  QuietConfigDevice device(o);
  Events events;
  const int h = open(device, &events, 2);
  qvquiet_config rec = cleared();
  rec.J = 4001;
  rec.amp_B = 9600;
  // J (kind 1) goes before amp_B (kind 14). Once J's answer times out, nothing more is sent:
  // neither &B nor the command text.
  ASSERT_EQ(qvquiet_conf_write(h, &rec, "R\r"), 0);
  ASSERT_TRUE(waitEnd(events));
  EXPECT_EQ(events.list(), (std::vector<std::string>{"connected", "write_failed:19"}));
  EXPECT_EQ(device.received(), "Q1\rJ4001\r"); // nothing after the unanswered command
}

TEST_F(QuietConfTest, DeviceThatNeverPausesFailsTheReplyTimeOut) {
  QuietConfigDevice::Options o;
  // The simulator keeps sending every 200 ms, yet the read still fails with 19 after the 2 s reply
  // time-out, so ongoing data does not hold the wait open.
  o.babbleMs = 200;
  QuietConfigDevice device(o);
  Events events;
  const int h = open(device, &events, 2);
  ASSERT_TRUE(readToEnd(h, events));
  EXPECT_EQ(events.list(), (std::vector<std::string>{"connected", "read_failed:19"}));
}

TEST_F(QuietConfTest, MalformedDumps) {
  struct Case {
    std::string dump;
    std::string end;
  };
  // 600 characters, more than QVQUIET_REPLY_MAX.
  const std::string longItem(600, 'x');
  // Dumps not in the expected form fail with 74. The third case mixes oversized items, items
  // without a key and a %K item without its colon; these are skipped or cut, and the read still
  // ends in read_done.
  const Case cases[] = {
      {"garbage\r\n", "read_failed:74"},
      {"I1.2.3.4;DUD51=1=m\r\n", "read_failed:74"},
      {"DUD51=1=m;" + longItem + ";N" + longItem + ";=;&;%K1x;J77\r\n", "read_done"},
  };
  for (const Case &c : cases) {
    QuietConfigDevice device;
    device.setRawDump(c.dump);
    Events events;
    const int h = open(device, &events);
    ASSERT_TRUE(readToEnd(h, events));
    EXPECT_EQ(events.list().back(), c.end);
    // Closed so that each case's module is freed before the next case.
    qvquiet_conf_close(h);
  }
}

TEST_F(QuietConfTest, FieldsAbsentFromTheDumpKeepTheModulesValues) {
  QuietConfigDevice device;
  // Only J is in the dump; the other fields keep the module's values, which start zeroed rather
  // than marked unset.
  device.setRawDump("DUD51=1=m;J77\r\n");
  Events events;
  const int h = open(device, &events);
  ASSERT_TRUE(readToEnd(h, events));
  EXPECT_EQ(events.record.J, 77);
  EXPECT_EQ(events.record.amp_B, 0); // never read or written: zero
  EXPECT_STREQ(events.record.I, "");
}

TEST_F(QuietConfTest, ConnectFailureIsReported) {
  Events events;
  const qvquiet_conf_settings s = settingsFor(&events);
  // Nothing listens on this port, so the request ends in connect_failed:28 without a connected
  // event; readToEnd works because that callback counts as an end.
  const int h = qvquiet_conf_open("127.0.0.1", loopback::closedPort(), &s);
  ASSERT_TRUE(readToEnd(h, events));
  EXPECT_EQ(events.list(), (std::vector<std::string>{"connect_failed:28"}));
}

TEST_F(QuietConfTest, CloseEndsARunningSessionWithoutCallbacks) {
  QuietConfigDevice::Options o;
  o.silent = true;
  QuietConfigDevice device(o);
  Events events;
  const int h = open(device, &events);
  ASSERT_EQ(qvquiet_conf_read(h), 0);
  // Waits for the connected event, so the close hits a session that is already waiting on the
  // device.
  ASSERT_TRUE(testsupport::waitUntil([&] { return !events.list().empty(); }, 10s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qvquiet_conf_close(h), 0);
  // Close ends the session at its next wait, well inside its 3000 ms limit, and no end callback
  // follows.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(events.list(), (std::vector<std::string>{"connected"}));
  EXPECT_EQ(qvquiet_conf_finish(h, 0), -1);
  qv_error_record rec;
  // The module is no longer open, so its failure is recorded in slot 0.
  qvquiet_conf_error(0, &rec);
  EXPECT_EQ(rec.code, 3); // no longer open
}

TEST_F(QuietConfTest, CloseFromTheModulesOwnCallback) {
  QuietConfigDevice device;
  Events events;
  // The read_done callback closes its own module, which the family allows.
  events.closeOnReadDone = true;
  const int h = open(device, &events);
  ASSERT_TRUE(readToEnd(h, events));
  // Polled because the module may be freed only after readToEnd has returned.
  EXPECT_TRUE(testsupport::waitUntil([&] { return qvquiet_conf_finish(h, 0) == -1; }, 5s));
}

TEST_F(QuietConfTest, LastUninitStopsRunningSessions) {
  QuietConfigDevice::Options o;
  o.silent = true;
  QuietConfigDevice device(o);
  Events events;
  const int h = open(device, &events);
  ASSERT_EQ(qvquiet_conf_read(h), 0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return device.connections() == 1; }, 10s));
  // The last uninit stops the running read without any end callback. Afterwards open fails with 40
  // until the family is initialised again, which TearDown needs.
  EXPECT_EQ(qvquiet_conf_uninit(), 0);
  EXPECT_EQ(events.ends.load(), 0);
  EXPECT_EQ(qvquiet_conf_open("127.0.0.1", device.port(), nullptr), -1);
  EXPECT_EQ(errorCode(0), 40);
  ASSERT_EQ(qvquiet_conf_init(), 0);
}

TEST_F(QuietConfTest, ModulesAreHandedOutInTurnThenTheLowestFree) {
  // The turn goes on where earlier opens in this process left it.
  std::vector<int> handles;
  // Opening does not connect, so port 99 needs no device; this claims every module.
  for (int i = 0; i < QV_HANDLES; ++i)
    handles.push_back(qvquiet_conf_open("127.0.0.1", 99, nullptr));
  for (int i = 1; i < QV_HANDLES; ++i)
    ASSERT_EQ(handles[i], handles[i - 1] % QV_HANDLES + 1);
  EXPECT_EQ(qvquiet_conf_open("127.0.0.1", 99, nullptr), -1);
  // All modules are taken: code 18 in slot 0.
  EXPECT_EQ(errorCode(0), 18);

  const int turn = handles.back() % QV_HANDLES + 1; // free slots away from it
  // Picks two free modules away from the turn's next number. Closing the higher one first shows
  // that reopening takes the lowest free module, not the order of closing.
  const int low = turn == 7 ? 8 : 7;
  const int high = turn == 40 ? 41 : 40;
  EXPECT_EQ(qvquiet_conf_close(high), 0);
  EXPECT_EQ(qvquiet_conf_close(low), 0);
  EXPECT_EQ(qvquiet_conf_open("127.0.0.1", 99, nullptr), low);
  EXPECT_EQ(qvquiet_conf_open("127.0.0.1", 99, nullptr), high);
  EXPECT_EQ(qvquiet_conf_open("127.0.0.1", 99, nullptr), -1);
}

TEST_F(QuietConfTest, OpenChecksItsArguments) {
  // 100 characters is one too many; 99 is accepted.
  EXPECT_EQ(qvquiet_conf_open(std::string(100, 'h').c_str(), 99, nullptr), -1);
  EXPECT_EQ(errorCode(0), 13);
  EXPECT_GT(qvquiet_conf_open(std::string(99, 'h').c_str(), 99, nullptr), 0);
  // Ports must be 1..65535.
  EXPECT_EQ(qvquiet_conf_open("127.0.0.1", 0, nullptr), -1);
  EXPECT_EQ(errorCode(0), 72);
  EXPECT_EQ(qvquiet_conf_open("127.0.0.1", 65536, nullptr), -1);
  EXPECT_EQ(qvquiet_conf_open(nullptr, 99, nullptr), -1);
  EXPECT_EQ(errorCode(0), 85);

  // QV_SLOTS lies outside the module range: code 4. A module in range that is not open gives 3.
  EXPECT_EQ(qvquiet_conf_read(QV_SLOTS), -1);
  EXPECT_EQ(errorCode(0), 4);
  EXPECT_EQ(qvquiet_conf_read(50), -1); // never opened
  EXPECT_EQ(errorCode(0), 3);
  // Closing a module that is not open succeeds; 0, which is no module, fails.
  EXPECT_EQ(qvquiet_conf_close(50), 0);
  EXPECT_EQ(qvquiet_conf_close(0), -1);
}

TEST_F(QuietConfTest, InitIsCounted) {
  // A second init fails with 80 but is counted, so the first uninit only releases it, also with
  // 80, and modules stay usable.
  EXPECT_EQ(qvquiet_conf_init(), -1);
  EXPECT_EQ(errorCode(0), 80);
  EXPECT_EQ(qvquiet_conf_uninit(), -1);
  EXPECT_EQ(errorCode(0), 80);
  EXPECT_GT(qvquiet_conf_open("127.0.0.1", 99, nullptr), 0);
  EXPECT_EQ(qvquiet_conf_uninit(), 0);
  EXPECT_EQ(qvquiet_conf_uninit(), 0); // not initialised: nothing to do
  // TearDown needs the family initialised.
  ASSERT_EQ(qvquiet_conf_init(), 0);
}

TEST_F(QuietConfTest, DefaultSettings) {
  qvquiet_conf_settings s;
  // Filling with 0x5a first shows that every checked field is set by the call rather than left
  // over.
  std::memset(&s, 0x5a, sizeof s);
  EXPECT_EQ(qvquiet_conf_clr_settings_struct(&s), 0);
  EXPECT_EQ(s.context, nullptr);
  EXPECT_EQ(s.tea, 0);
  EXPECT_EQ(s.connect_timeout, 5);
  EXPECT_EQ(s.reply_timeout, 10);
  EXPECT_EQ(s.tea_key[0] | s.tea_key[1] | s.tea_key[2] | s.tea_key[3], 0u);
  EXPECT_EQ(s.on_read_done, nullptr);
  EXPECT_EQ(s.on_auth_failed, nullptr);
}
