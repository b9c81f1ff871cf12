/*
 * Tests TControlCustom through TestEnd, an end that records each write with its target, returns
 * scripted SendBuffer results, counts retry waits and logs handled messages with their connection
 * id. The tests cover one-write framing, the single retry, refusal of oversize data,
 * per-connection reassembly, framing errors that get no reply, and a handler that stops the read.
 */
#include "control/protocol/control_codes.h"
#include "control/protocol/control_custom.h"
#include "control/protocol/control_payloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <vector>

using namespace control;

namespace {

struct Conn {
  int id = 0;
};

struct Handled {
  int conn;
  int32_t code;
  int32_t param;
  std::vector<uint8_t> data;
  bool operator==(const Handled &) const = default;
};

// An end whose writes go to a list and whose writes can be made to fail.
class TestEnd : public TControlCustom<Conn> {
public:
  using TControlCustom::SocketRead;

  std::vector<std::vector<uint8_t>> written;
  std::deque<int> results; // what the next SendBuffer calls return; 0 when empty
  std::vector<Conn *> targets;
  int waits = 0;
  bool realWait = false;
  std::vector<Handled> handled;
  // When not negative, HandleMessage returns false once this many messages are handled; -1 never
  // stops.
  int stopAfter = -1;

protected:
  int SendBuffer(std::span<const uint8_t> bytes, Conn *connection) override {
    written.emplace_back(bytes.begin(), bytes.end());
    targets.push_back(connection);
    // With nothing scripted, a write reports the whole buffer as sent.
    if (results.empty())
      return int(bytes.size());
    const int r = results.front();
    results.pop_front();
    return r;
  }
  bool HandleMessage(const TControlMessage &m, Conn *connection) override {
    handled.push_back(
        {connection ? connection->id : -1, m.Code, m.Param, {m.Data.begin(), m.Data.end()}});
    return stopAfter < 0 || int(handled.size()) < stopAfter;
  }
  void WaitBeforeRetry() override {
    ++waits;
    // Only the timing test turns on the real sleep; the other tests stay instant.
    if (realWait)
      TControlCustom::WaitBeforeRetry();
  }
};

} // namespace

TEST(ControlCustom, SendMessageWritesOneCompleteFrame) {
  TestEnd end;
  Conn c{1};
  const auto data = EncodeCount(9);
  // 22 = 6 bytes of frame overhead + the 12-byte message header + 4 data bytes.
  EXPECT_EQ(end.SendMessage(ccCountActive, 0, &c, data), 22);
  ASSERT_EQ(end.written.size(), 1u);
  EXPECT_EQ(end.written[0], *BuildFrame(*BuildMessage(ccCountActive, 0, data)));
  EXPECT_EQ(end.targets[0], &c);
  EXPECT_EQ(end.waits, 0);
}

TEST(ControlCustom, FailedWriteIsRetriedOnceAfterAWait) {
  TestEnd end;
  // The first write fails and the retry returns 18, the size of a frame with no data (6 + 12).
  end.results = {-1, 18};
  EXPECT_EQ(end.SendMessage(ccGetChannel, 4, nullptr, {}), 18);
  ASSERT_EQ(end.written.size(), 2u);
  EXPECT_EQ(end.written[0], end.written[1]);
  EXPECT_EQ(end.waits, 1);
}

TEST(ControlCustom, SecondFailureIsFinal) {
  TestEnd end;
  end.results = {-1, -1};
  EXPECT_EQ(end.SendMessage(ccGetChannel, 4, nullptr, {}), -1);
  EXPECT_EQ(end.written.size(), 2u);
  EXPECT_EQ(end.waits, 1);
}

TEST(ControlCustom, DefaultRetryWaitsAtLeast100Ms) {
  TestEnd end;
  end.realWait = true;
  end.results = {-1, 0};
  const auto start = std::chrono::steady_clock::now();
  end.SendMessage(ccGetChannel, 0, nullptr, {});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(ControlCustom, OversizeMessageIsNotSent) {
  TestEnd end;
  // Both entry points refuse one byte over their limit before SendBuffer, so nothing is written
  // and there is no wait.
  EXPECT_EQ(end.SendMessage(ccSetChannels, 0, nullptr, std::vector<uint8_t>(kMaxDataSize + 1)), -1);
  EXPECT_EQ(end.SendFrame(std::vector<uint8_t>(kMaxMessageSize + 1), nullptr), -1);
  EXPECT_TRUE(end.written.empty());
  EXPECT_EQ(end.waits, 0);
}

TEST(ControlCustom, SocketReadHandsEveryMessageWithItsConnection) {
  TestEnd end;
  Conn a{1}, b{2};
  TFrameReader ra, rb;
  const auto fa = *BuildFrame(*BuildMessage(ccGetChannel, 10, {}));
  const auto fb = *BuildFrame(*BuildMessage(ccDataFilePath, 20, {}));
  std::vector<uint8_t> twoA = fa;
  twoA.insert(twoA.end(), fa.begin(), fa.end());

  // 20 bytes are one 18-byte frame plus 2 bytes of the next. Connection a gets one message and
  // holds 2 bytes while b's frame arrives whole.
  EXPECT_EQ(end.SocketRead(&a, ra, std::span(twoA).first(20)), TFrameError::None);
  EXPECT_EQ(end.SocketRead(&b, rb, fb), TFrameError::None);
  EXPECT_EQ(end.SocketRead(&a, ra, std::span(twoA).subspan(20)), TFrameError::None);
  EXPECT_EQ(end.handled, (std::vector<Handled>{{1, ccGetChannel, 10, {}},
                                               {2, ccDataFilePath, 20, {}},
                                               {1, ccGetChannel, 10, {}}}));
}

TEST(ControlCustom, SocketReadReportsFramingErrors) {
  TestEnd end;
  Conn a{1};
  TFrameReader r;
  auto frame = *BuildFrame(*BuildMessage(ccGetChannel, 10, {}));
  // Flipping a bit of the CRC's high byte makes the check fail.
  frame.back() ^= 1;
  EXPECT_EQ(end.SocketRead(&a, r, frame), TFrameError::BadCrc);
  EXPECT_TRUE(end.handled.empty());
  EXPECT_TRUE(end.written.empty()); // no reply to a broken frame
}

TEST(ControlCustom, HandlerCanStopTheRead) {
  TestEnd end;
  end.stopAfter = 1;
  Conn a{1};
  TFrameReader r;
  const auto f = *BuildFrame(*BuildMessage(ccGetChannel, 10, {}));
  std::vector<uint8_t> two = f;
  two.insert(two.end(), f.begin(), f.end());
  EXPECT_EQ(end.SocketRead(&a, r, two), TFrameError::None);
  EXPECT_EQ(end.handled.size(), 1u);
}

TEST(ControlCustom, CalcCrcIsTheFrameCrc) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0x31C3 is the CRC-16/XMODEM check value for the nine ASCII digits.
  EXPECT_EQ(TControlCustom<Conn>::CalcCrc(0, check), 0x31C3);
}
