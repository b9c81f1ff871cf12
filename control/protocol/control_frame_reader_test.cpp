/*
 * Tests TFrameReader on whole and split byte streams. Feeder wraps one reader, copies out every
 * message and keeps the first framing error. RawFrame gives any message bytes a correct CRC, so a
 * bad Length reaches DecodeMessage. The cases cover every chunk size and split point, the largest
 * message, each error kind, single-bit corruption, recovery, stopping handlers and interleaved
 * readers.
 */
#include "control/protocol/control_codes.h"
#include "control/protocol/control_frame.h"
#include "control/protocol/control_frame_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace control;

namespace {

struct Received {
  int32_t code;
  int32_t param;
  std::vector<uint8_t> data;
  bool operator==(const Received &) const = default;
};

std::vector<uint8_t> Frame(int32_t code, int32_t param, std::vector<uint8_t> data = {}) {
  return *BuildFrame(*BuildMessage(code, param, data));
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto &p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Feeds `bytes` in chunks that end at the given offsets, collecting messages;
// stops at the first framing error.
struct Feeder {
  TFrameReader reader;
  std::vector<Received> got;
  TFrameError error = TFrameError::None;

  void Feed(std::span<const uint8_t> chunk) {
    if (error != TFrameError::None)
      return;
    error = reader.Feed(chunk, [&](const TControlMessage &m) {
      // Copied because the span points into the reader's buffer.
      got.push_back({m.Code, m.Param, {m.Data.begin(), m.Data.end()}});
    });
  }
  void FeedSplit(const std::vector<uint8_t> &bytes, size_t step) {
    for (size_t at = 0; at < bytes.size(); at += step)
      Feed(std::span(bytes).subspan(at, std::min(step, bytes.size() - at)));
  }
};

// Data of 0, 3 and 4 bytes gives frames of 18, 21 and 22 bytes, 61 in all.
const std::vector<Received> kThree = {
    {ccGetChannel, 3, {}},
    {ccLog, 0, {'h', 'i', 0}},
    {ccCountActive, 0, {1, 2, 3, 4}},
};

std::vector<uint8_t> ThreeFrames() {
  std::vector<uint8_t> all;
  for (const auto &r : kThree) {
    const auto f = Frame(r.code, r.param, r.data);
    all.insert(all.end(), f.begin(), f.end());
  }
  return all;
}

// A frame with a valid CRC around whatever message bytes are given.
std::vector<uint8_t> RawFrame(const std::vector<uint8_t> &message) {
  return *BuildFrame(message);
}

} // namespace

TEST(ControlFrameReader, ThreeFramesInOneChunkAreHandledInOrder) {
  Feeder f;
  f.Feed(ThreeFrames());
  EXPECT_EQ(f.error, TFrameError::None);
  EXPECT_EQ(f.got, kThree);
  EXPECT_EQ(f.reader.Held(), 0u);
}

TEST(ControlFrameReader, EveryChunkSizeGivesTheSameMessagesOnce) {
  const auto bytes = ThreeFrames();
  // Steps 1 to 61 split headers, bodies and CRCs, and also put several frames in one chunk.
  for (size_t step = 1; step <= bytes.size(); ++step) {
    Feeder f;
    f.FeedSplit(bytes, step);
    EXPECT_EQ(f.error, TFrameError::None) << "step " << step;
    EXPECT_EQ(f.got, kThree) << "step " << step;
  }
}

TEST(ControlFrameReader, EverySingleSplitPointWorks) {
  const auto bytes = ThreeFrames();
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    Feeder f;
    f.Feed(std::span(bytes).first(cut));
    f.Feed(std::span(bytes).subspan(cut));
    EXPECT_EQ(f.got, kThree) << "cut " << cut;
  }
}

TEST(ControlFrameReader, HoldsPartialFrameBetweenReads) {
  const auto frame = Frame(ccGetChannel, 1);
  Feeder f;
  // Seven bytes are the 4-byte header plus 3 body bytes; the header passes and the reader waits.
  f.Feed(std::span(frame).first(7));
  EXPECT_TRUE(f.got.empty());
  EXPECT_EQ(f.reader.Held(), 7u);
  f.Feed(std::span(frame).subspan(7));
  EXPECT_EQ(f.got.size(), 1u);
  EXPECT_EQ(f.reader.Held(), 0u);
}

TEST(ControlFrameReader, LongestMessageIsAccepted) {
  // The fill equals kFrameStart; the reader counts bytes rather than scanning for starts, so it
  // takes the fill as body.
  const std::vector<uint8_t> data(kMaxDataSize, 0x23);
  Feeder f;
  // 1010 data bytes make a 1022-byte message and a 1028-byte frame, fed 100 bytes at a time.
  f.FeedSplit(Frame(ccLog, 0, data), 100);
  ASSERT_EQ(f.got.size(), 1u);
  EXPECT_EQ(f.got[0].data, data);
}

TEST(ControlFrameReader, WrongStartByteIsRefusedAtTheHeader) {
  auto frame = Frame(ccGetChannel, 1);
  frame[0] = '$';
  Feeder f;
  f.Feed(std::span(frame).first(4));
  EXPECT_EQ(f.error, TFrameError::BadStart);
  EXPECT_TRUE(f.got.empty());
  EXPECT_EQ(f.reader.Held(), 0u);
}

TEST(ControlFrameReader, OversizeLengthIsRefusedWithoutWaitingForTheBody) {
  // 1023 is one over kMaxMessageSize; the header alone fails, with no body fed.
  for (unsigned n : {1023u, 2000u, 0xFFFFu}) {
    const std::vector<uint8_t> header = {0x23, uint8_t(n), uint8_t(n >> 8), 0};
    TFrameReader reader;
    EXPECT_EQ(reader.Feed(header, [](const TControlMessage &) {}), TFrameError::TooLong) << n;
  }
}

TEST(ControlFrameReader, LengthShorterThanMessageHeaderIsRefused) {
  for (unsigned n : {0u, 1u, 11u}) {
    const std::vector<uint8_t> header = {0x23, uint8_t(n), 0, 0};
    TFrameReader reader;
    EXPECT_EQ(reader.Feed(header, [](const TControlMessage &) {}), TFrameError::TooShort) << n;
  }
}

TEST(ControlFrameReader, MessageLengthDisagreeingWithFrameIsRefused) {
  auto message = *BuildMessage(ccLog, 0, std::vector<uint8_t>{'a', 0});
  // The frame carries 14 message bytes and Length 3 would need 15. The CRC is valid, so the error
  // comes from DecodeMessage.
  message[8] = 3; // claims one byte more than the frame carries
  Feeder f;
  f.Feed(RawFrame(message));
  EXPECT_EQ(f.error, TFrameError::BadLength);
  EXPECT_TRUE(f.got.empty());

  // Four 0xFF bytes read as Length -1.
  message[8] = 0xFF, message[9] = 0xFF, message[10] = 0xFF, message[11] = 0xFF;
  Feeder g;
  g.Feed(RawFrame(message));
  EXPECT_EQ(g.error, TFrameError::BadLength);
}

TEST(ControlFrameReader, NoSingleBitFlipGetsThrough) {
  const auto good = Frame(ccLog, 7, {'a', 'b', 'c', 0});
  // 22 frame bytes give 176 single-bit variants.
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    auto bad = good;
    bad[bit / 8] ^= uint8_t(1u << (bit % 8));
    Feeder f;
    f.Feed(bad);
    EXPECT_TRUE(f.got.empty()) << "bit " << bit;
    // A larger announced length may simply wait for bytes that never come.
    EXPECT_TRUE(f.error != TFrameError::None || f.reader.Held() > 0) << "bit " << bit;
    // Bytes 1 and 2 change the announced length, which may fail TooShort or TooLong, wait, or fail
    // the CRC, so no error is pinned for them; from byte 3 on the CRC always catches the flip.
    if (bit / 8 == 0) {
      EXPECT_EQ(f.error, TFrameError::BadStart);
    } else if (bit / 8 >= 3) {
      EXPECT_EQ(f.error, TFrameError::BadCrc) << "bit " << bit;
    }
  }
}

TEST(ControlFrameReader, FlippedBitInBodyFailsTheCrc) {
  auto frame = Frame(ccLog, 7, {'a', 'b', 'c', 0});
  // Byte 10 lies in the message's Param field, inside the CRC-covered body.
  frame[10] ^= 0x10;
  Feeder f;
  f.Feed(frame);
  EXPECT_EQ(f.error, TFrameError::BadCrc);
}

TEST(ControlFrameReader, GarbageAfterValidFrameFailsAfterHandlingIt) {
  // The trailing bytes begin with 'G', so they fail as BadStart once 4 of them are held.
  const auto bytes = Concat({Frame(ccGetChannel, 2), {'G', 'E', 'T', ' ', '/'}});
  for (size_t step : {1u, 3u, 100u}) {
    Feeder f;
    f.FeedSplit(bytes, step);
    EXPECT_EQ(f.got, (std::vector<Received>{{ccGetChannel, 2, {}}})) << step;
    EXPECT_EQ(f.error, TFrameError::BadStart) << step;
  }
}

TEST(ControlFrameReader, StartsAfreshAfterAnError) {
  TFrameReader reader;
  const std::vector<uint8_t> bad = {'x', 'y', 'z', 'w'};
  EXPECT_EQ(reader.Feed(bad, [](const TControlMessage &) {}), TFrameError::BadStart);
  int handled = 0;
  EXPECT_EQ(reader.Feed(Frame(ccHello, 0), [&](const TControlMessage &) { ++handled; }),
            TFrameError::None);
  EXPECT_EQ(handled, 1);
}

TEST(ControlFrameReader, ClearDropsPartialFrame) {
  TFrameReader reader;
  const auto frame = Frame(ccGetChannel, 1);
  // Nine bytes are left held; without Clear, the next frame would be read as their continuation.
  reader.Feed(std::span(frame).first(9), [](const TControlMessage &) {});
  reader.Clear();
  int handled = 0;
  reader.Feed(frame, [&](const TControlMessage &) { ++handled; });
  EXPECT_EQ(handled, 1);
}

TEST(ControlFrameReader, HandlerReturningFalseStopsTheChunk) {
  TFrameReader reader;
  int handled = 0;
  // The handler returns bool, so false stops Feed after the first frame and the result is still
  // None.
  EXPECT_EQ(reader.Feed(ThreeFrames(),
                        [&](const TControlMessage &) {
                          ++handled;
                          return false;
                        }),
            TFrameError::None);
  EXPECT_EQ(handled, 1);
}

TEST(ControlFrameReader, ReaderMayBeDestroyedByTheHandler) {
  auto reader = std::make_unique<TFrameReader>();
  int handled = 0;
  reader->Feed(ThreeFrames(), [&](const TControlMessage &) {
    ++handled;
    // The reader is destroyed inside its own Feed; returning false makes Feed return without
    // touching it.
    reader.reset();
    return false;
  });
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(reader, nullptr);
}

TEST(ControlFrameReader, ReadersAreIndependent) {
  // Interleaved partial frames of two connections each arrive intact.
  const auto a = Frame(ccGetChannel, 1), b = Frame(ccGetChannel, 2);
  Feeder fa, fb;
  // Reader a holds 5 bytes and b holds 9; each completes only with its own bytes.
  fa.Feed(std::span(a).first(5));
  fb.Feed(std::span(b).first(9));
  fa.Feed(std::span(a).subspan(5));
  fb.Feed(std::span(b).subspan(9));
  EXPECT_EQ(fa.got, (std::vector<Received>{{ccGetChannel, 1, {}}}));
  EXPECT_EQ(fb.got, (std::vector<Received>{{ccGetChannel, 2, {}}}));
}
