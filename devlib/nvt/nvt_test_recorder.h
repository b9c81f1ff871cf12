/*
 * Records NVT callbacks for tests. Recorder keeps each callback's data in vectors and counters
 * guarded by one mutex, because callbacks may run on a thread other than the test's. Tests read
 * these through with() or rxSize(). settings() returns cleared settings whose callbacks cast the
 * owner pointer back to a Recorder, so the Recorder passed as owner must outlive its handle.
 * NvtFamily initialises the family before each test, then drops references and uninitialises after
 * it.
 */
#pragma once
// Test helper: a callback owner that records what an NVT handle reports, and
// a fixture that initialises the family around each test.
#include "devlib/nvt/nvt.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace nvttest {

struct Recorder {
  mutable std::mutex m;
  std::vector<uint8_t> rx;
  std::vector<int> lost, connectFailed, listenFailed, teaFailed;
  int connected = 0, listening = 0, teaOk = 0, nops = 0, txFailed = 0;
  long txDone = 0;
  std::vector<int> clients; // handles reported by on_client
  std::vector<std::string> ayt;
  std::vector<std::vector<uint8_t>> telnet, cmdSent;
  std::vector<qvnvt_cache_entry> baud;
  std::vector<qvnvt_inputs> changes;
  std::vector<int> high0; // input 0 callbacks: 1 high, 0 low

  // Runs f under the lock and returns its result by value, so callers get a copy made while the
  // lock was held.
  template <class F> auto with(F &&f) const {
    std::lock_guard l(m);
    return f();
  }
  size_t rxSize() const {
    return with([&] { return rx.size(); });
  }

  // The owner pointer must point at a Recorder, and nothing checks this.
  static Recorder &of(void *owner) { return *static_cast<Recorder *>(owner); }

  // Settings with every callback pointing at the recorder given as owner.
  static qvnvt_settings settings(bool nvt = true) {
    qvnvt_settings s;
    // The struct is cleared first, so the fields not set below keep the cleared values.
    qvnvt_clr_settings_struct(&s);
    s.nvt = nvt;
    s.on_rx = [](int, void *o, const uint8_t *b, int n) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      r.rx.insert(r.rx.end(), b, b + n);
    };
    s.on_tx_done = [](int, void *o, int n) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      r.txDone += n;
    };
    s.on_tx_failed = [](int, void *o) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      ++r.txFailed;
    };
    s.on_lost = [](int, void *o, const qv_error_record *e) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      r.lost.push_back(e->code);
    };
    s.on_connect_failed = [](int, void *o, const qv_error_record *e) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      r.connectFailed.push_back(e->code);
    };
    s.on_connected = [](int, void *o) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      ++r.connected;
    };
    // Records only the new handle nh and ignores the peer's address and port.
    s.on_client = [](int, void *o, int nh, const char *, int) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      r.clients.push_back(nh);
    };
    s.on_ayt_text = [](int, void *o, const char *t, int n) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      r.ayt.emplace_back(t, size_t(n));
    };
    s.on_nop = [](int, void *o) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      ++r.nops;
    };
    s.on_baud = [](int, void *o, const qvnvt_cache_entry *e) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      r.baud.push_back(*e);
    };
    s.on_telnet = [](int, void *o, const uint8_t *b, int n) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      r.telnet.emplace_back(b, b + n);
    };
    s.on_cmd_sent = [](int, void *o, const uint8_t *b, int n) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      r.cmdSent.emplace_back(b, b + n);
    };
    s.on_listen = [](int, void *o) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      ++r.listening;
    };
    s.on_listen_failed = [](int, void *o, const qv_error_record *e) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      r.listenFailed.push_back(e->code);
    };
    // Failures are recorded by error code only. The text arguments are ignored.
    s.on_tea_failed = [](int, void *o, const qv_error_record *e, const char *, int) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      r.teaFailed.push_back(e->code);
    };
    s.on_tea_ok = [](int, void *o, const char *, int) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      ++r.teaOk;
    };
    return s;
  }

  // Returns a callback set for input changes, to be installed separately from the settings. The 1s
  // and 0s pushed by on_high[0] and on_low[0] keep the order of input 0's transitions.
  static qvnvt_callbacks inputCallbacks() {
    qvnvt_callbacks c;
    qvnvt_clr_callback_struct(0, &c);
    c.on_change = [](int, void *o, const qvnvt_inputs *in) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      r.changes.push_back(*in);
    };
    c.on_high[0] = [](int, void *o, const qvnvt_inputs *) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      r.high0.push_back(1);
    };
    c.on_low[0] = [](int, void *o, const qvnvt_inputs *) {
      auto &r = of(o);
      std::lock_guard l(r.m);
      r.high0.push_back(0);
    };
    return c;
  }
};

// Reads the last error record of handle h. The tests pass 0 after an open that made no handle.
inline int lastCode(int h) {
  qv_error_record rec;
  qvnvt_error(h, &rec);
  return rec.code;
}

class NvtFamily : public testing::Test {
protected:
  // ASSERT_EQ in SetUp stops the test when the family fails to initialise.
  void SetUp() override { ASSERT_EQ(qvnvt_init(), 0); }
  void TearDown() override {
    qvnvt_count_ref2zero();
    EXPECT_EQ(qvnvt_uninit(), 0);
  }
};

} // namespace nvttest
