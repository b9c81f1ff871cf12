// The family frame: module counting, open refusals, handle limits, errors.
#include "devlib/core/family.h"
#include "devlib/dowtty/dowtty_test_fixture.h"

#include <cstring>
#include <string>

using sim::Kb2Config;

// Init is counted. A second init returns -1 and records code 80 under handle 0, and the module
// then needs two uninits: the first returns -1 while one init is still held, the second returns 0.
TEST(DowttyModule, InitTwiceNeedsTwoUninits) {
  ASSERT_EQ(qvdowtty_init(), 0);
  EXPECT_EQ(qvdowtty_init(), -1);
  qv_error_record rec;
  EXPECT_EQ(qvdowtty_error(0, &rec), -1);
  EXPECT_EQ(rec.code, 80);
  EXPECT_EQ(qvdowtty_uninit(), -1);
  EXPECT_EQ(qvdowtty_uninit(), 0);
  EXPECT_EQ(qvdowtty_uninit(), 0); // never initialised now
}

// Without an init, open fails with -1 and records code 2 under handle 0, the handle used for
// module-level errors.
TEST(DowttyModule, OpenNeedsAnInitialisedModule) {
  qvdowtty_settings s;
  qvdowtty_clr_settings_struct(&s);
  EXPECT_EQ(qvdowtty_open("127.0.0.1", 1, &s), -1);
  qv_error_record rec;
  qvdowtty_error(0, &rec);
  EXPECT_EQ(rec.code, 2);
}

TEST(DowttySettings, ClearedRecordIsNeutral) {
  qvdowtty_settings s;
  // Filling the record with 0xAB first means each checked field must be set by the clear call
  // itself. A record that merely started zeroed would not show this.
  std::memset(&s, 0xAB, sizeof s);
  qvdowtty_clr_settings_struct(&s);
  EXPECT_EQ(s.telnet | s.tea | s.repbuf | s.read_all | s.reconnect | s.delete_buffer |
                s.auto_detect | s.server | s.idle_timeout,
            0);
  EXPECT_STREQ(s.tea_key[0], "");
  EXPECT_EQ(s.owner, nullptr);
  EXPECT_EQ(s.on_data, nullptr);
  EXPECT_EQ(s.on_server_error, nullptr);
}

// A host text of 99 characters passes the open check and fails later with 87. At 100 characters it
// is refused at once with 13. A null host also gives 13, and null settings give 85.
TEST_F(DowttyTest, HostTextOf99IsAcceptedAnd100Refused) {
  DowttyRecorder rec;
  auto s = rec.settings();
  const std::string host99(99, 'h');
  const int h = qvdowtty_open(host99.c_str(), 1, &s);
  EXPECT_GT(h, 0); // it fails later, on the worker, resolving the name
  EXPECT_TRUE(rec.wait([&] { return rec.stopped; }));
  EXPECT_EQ(rec.stop_error.code, 87);

  const std::string host100(100, 'h');
  EXPECT_EQ(qvdowtty_open(host100.c_str(), 1, &s), -1);
  EXPECT_EQ(errorCode(0), 13);
  EXPECT_EQ(qvdowtty_open(nullptr, 1, &s), -1);
  EXPECT_EQ(errorCode(0), 13);
  EXPECT_EQ(qvdowtty_open("127.0.0.1", 1, nullptr), -1);
  EXPECT_EQ(errorCode(0), 85);
}

// client_close on a client handle fails with code 2 and the text "Action not valid". Handles 0 and
// QV_SLOTS are refused as well.
TEST_F(DowttyTest, ClientCloseOnAClientHandleGivesCode2) {
  Kb2Config cfg;
  auto &dev = device(cfg);
  DowttyRecorder rec;
  const int h = openClient(dev, rec.settings());
  ASSERT_GT(h, 0);
  EXPECT_EQ(qvdowtty_client_close(h), -1);
  EXPECT_EQ(errorCode(h), 2);
  EXPECT_STREQ(
      [&] {
        // The record is static so that the text pointer the lambda returns still points at live
        // storage when EXPECT_STREQ reads it.
        static qv_error_record r;
        qvdowtty_error(h, &r);
        return r.text;
      }(),
      "Action not valid");
  EXPECT_EQ(qvdowtty_client_close(0), -1);
  EXPECT_EQ(qvdowtty_client_close(QV_SLOTS), -1);
  qvdowtty_close(h);
}

// All QV_HANDLES handles are filled: one client plus QV_HANDLES - 1 servers on port 0. The next
// open is then refused with code 18, recorded under handle 0.
TEST_F(DowttyTest, EveryHandleThenOneMoreIsRefusedWith18) {
  Kb2Config cfg;
  cfg.telnet = true;
  cfg.nop_interval_ms = 0;
  auto &dev = device(cfg);
  // One streaming client among QV_HANDLES - 1 listening servers.
  DowttyRecorder streaming;
  const int first = openClient(dev, streaming.settings());
  ASSERT_GT(first, 0);
  std::vector<DowttyRecorder> recs(QV_HANDLES - 1);
  std::vector<int> handles{first};
  for (auto &r : recs) {
    auto s = r.settings();
    s.server = 1;
    const int h = qvdowtty_open("0.0.0.0", 0, &s);
    ASSERT_GT(h, 0);
    handles.push_back(h);
  }
  // Waiting until every server listens and the client has connected makes sure the refusal happens
  // while all workers are running.
  for (auto &r : recs)
    ASSERT_TRUE(r.wait([&] { return r.listens == 1; }));
  ASSERT_TRUE(streaming.wait([&] { return streaming.connects == 1; }));

  DowttyRecorder refused;
  auto s = refused.settings();
  EXPECT_EQ(qvdowtty_open("127.0.0.1", dev.port(), &s), -1);
  EXPECT_EQ(errorCode(0), 18);

  // No open handle was disturbed: each still works and reports no error.
  dev.append_serial(bytes("still here"));
  EXPECT_TRUE(streaming.wait([&] { return streaming.data.size() == 10; }));
  for (int h : handles)
    EXPECT_EQ(errorCode(h), 0) << h;
  for (auto &r : recs)
    EXPECT_FALSE(r.stopped);
  EXPECT_FALSE(refused.stopped);

  // A freed handle is given out again.
  EXPECT_EQ(qvdowtty_close(handles[50]), 0);
  auto again = recs[0].settings();
  again.server = 1;
  EXPECT_EQ(qvdowtty_open("0.0.0.0", 0, &again), handles[50]);
  for (int h : handles) // before the recorders go
    EXPECT_EQ(qvdowtty_close(h), 0);
}

// error_print returns 0 and writes exactly one newline-terminated line. With nothing recorded, the
// line shows the text NULL, code 0, then strerror(0) and its number 0.
TEST_F(DowttyTest, ErrorPrintWritesOneLine) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(qvdowtty_error_print(3), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string("NULL (0): ") + std::strerror(0) + " (0)\n");
}
