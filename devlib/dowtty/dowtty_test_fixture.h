#pragma once
// Test fixture: the download module initialised per test, handles closed and
// the module torn down afterwards.
#include "devlib/dowtty/dowtty.h"
#include "devlib/dowtty/dowtty_recorder.h"
#include "sim/kb2/kb2_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class DowttyTest : public testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(qvdowtty_init(), 0); }
  void TearDown() override {
    qvdowtty_count_ref2zero();
    EXPECT_EQ(qvdowtty_uninit(), 0);
    devices_.clear();
  }

  // A started simulator; it lives until the end of the test.
  sim::Kb2Device &device(sim::Kb2Config cfg) {
    devices_.push_back(std::make_unique<sim::Kb2Device>(std::move(cfg)));
    EXPECT_TRUE(devices_.back()->start());
    return *devices_.back();
  }

  // Opens a client handle to `dev`.
  int openClient(const sim::Kb2Device &dev, const qvdowtty_settings &s) {
    return qvdowtty_open("127.0.0.1", dev.port(), &s);
  }

  // Opens a server handle on a free port; returns the handle and the port.
  std::pair<int, int> openServer(DowttyRecorder &rec, const qvdowtty_settings &s) {
    const int h = qvdowtty_open("0.0.0.0", 0, &s);
    EXPECT_GT(h, 0);
    EXPECT_TRUE(rec.wait([&] { return rec.listens > 0; }));
    return {h, qvdowtty_local_port(h)};
  }

  static int errorCode(int handle) {
    qv_error_record rec;
    qvdowtty_error(handle, &rec);
    return rec.code;
  }

  static std::vector<uint8_t> bytes(const std::string &s) {
    return std::vector<uint8_t>(s.begin(), s.end());
  }

private:
  std::vector<std::unique_ptr<sim::Kb2Device>> devices_;
};
