/*
 * Unit tests of TCircBuffer, the fixed-capacity byte ring behind the download object's receive
 * buffer. Each test fills the ring through Write, WriteOver and Skip, then drains it with Read and
 * compares the bytes with counting sequences, so any loss, duplicate or reordering shows up. The
 * tests cover the empty and full cases, writes cut to the free room, splits across the ring's end
 * and overwriting of the oldest bytes.
 */
#include "devobj/kbdowl/circ_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using qvxapi::TCircBuffer;

namespace {

// Counting bytes from `from` upward, wrapping past 255, so each position's value is known.
std::vector<uint8_t> seq(uint8_t from, size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

std::vector<uint8_t> readAll(TCircBuffer &b) {
  // Resizing to Read's return keeps only the bytes actually copied, so a short read shows up as a
  // mismatch.
  std::vector<uint8_t> out(b.Count());
  out.resize(b.Read(out.data(), out.size()));
  return out;
}

} // namespace

TEST(CircBuffer, EmptyAndFullDiffer) {
  TCircBuffer b(8);
  EXPECT_EQ(b.Capacity(), 8u);
  EXPECT_EQ(b.Count(), 0u);
  EXPECT_EQ(b.Room(), 8u);
  const auto d = seq(1, 8);
  EXPECT_EQ(b.Write(d.data(), d.size()), 8u);
  EXPECT_EQ(b.Count(), 8u);
  EXPECT_EQ(b.Room(), 0u);
  EXPECT_EQ(readAll(b), d);
  EXPECT_EQ(b.Count(), 0u);
}

TEST(CircBuffer, WriteTakesOnlyWhatFits) {
  TCircBuffer b(5);
  const auto d = seq(10, 7);
  EXPECT_EQ(b.Write(d.data(), d.size()), 5u);
  EXPECT_EQ(b.Write(d.data(), 1), 0u);
  EXPECT_EQ(readAll(b), seq(10, 5));
}

// Every split of a write and a read across the end of the ring keeps the
// bytes in order.
TEST(CircBuffer, WrapAroundAtEveryPosition) {
  // Writing and then skipping `start` bytes moves both ends to that position; start 6 on a 6-byte
  // ring is the end position, and n up to 6 makes most cases split across the end.
  for (size_t start = 0; start <= 6; ++start) {
    for (size_t n = 1; n <= 6; ++n) {
      TCircBuffer b(6);
      std::vector<uint8_t> pad(start, 0xEE);
      b.Write(pad.data(), pad.size());
      EXPECT_EQ(b.Skip(start), start);
      const auto d = seq(uint8_t(start * 10), n);
      ASSERT_EQ(b.Write(d.data(), n), n) << start << "/" << n;
      std::vector<uint8_t> got(n);
      ASSERT_EQ(b.Read(got.data(), n), n);
      EXPECT_EQ(got, d) << "start " << start << " size " << n;
    }
  }
}

TEST(CircBuffer, ReadAndSkipStopAtCount) {
  TCircBuffer b(10);
  const auto d = seq(0, 4);
  b.Write(d.data(), d.size());
  EXPECT_EQ(b.Skip(1), 1u);
  std::vector<uint8_t> out(10);
  EXPECT_EQ(b.Read(out.data(), out.size()), 3u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3), seq(1, 3));
  EXPECT_EQ(b.Skip(5), 0u);
  EXPECT_EQ(b.Read(out.data(), 5), 0u);
}

TEST(CircBuffer, WriteOverDropsTheOldest) {
  TCircBuffer b(6);
  const auto first = seq(1, 5);
  b.Write(first.data(), first.size());
  const auto more = seq(100, 3);
  EXPECT_EQ(b.WriteOver(more.data(), more.size()), 3u);
  // Five bytes plus three overflow the 6-byte ring by two, so 1 and 2 are dropped.
  EXPECT_EQ(readAll(b), (std::vector<uint8_t>{3, 4, 5, 100, 101, 102}));

  // A block larger than the ring: its newest bytes survive.
  const auto big = seq(0, 9);
  EXPECT_EQ(b.WriteOver(big.data(), big.size()), 6u);
  // Of the nine bytes 0..8, only the last six (3..8) fit.
  EXPECT_EQ(readAll(b), seq(3, 6));
}
