#pragma once
// The receive buffer of a handle whose owner reads with qvnvt_read_rx: a ring
// that keeps the newest bytes when the reader falls behind. Not locked: the
// handle's session lock guards it.
#include <cstddef>
#include <cstdint>
#include <vector>

class qvnvt_rx_ring {
public:
  explicit qvnvt_rx_ring(size_t capacity) : buf_(capacity) {}

  // Appends all of `n` bytes; the oldest stored bytes make room.
  void write(const uint8_t *data, size_t n);
  // Copies out and removes up to `room` of the oldest bytes; their number.
  size_t read(uint8_t *out, size_t room);
  size_t count() const { return count_; }
  size_t capacity() const { return buf_.size(); }
  void clear() { head_ = count_ = 0; }

private:
  std::vector<uint8_t> buf_;
  size_t head_ = 0; // oldest byte
  size_t count_ = 0;
};
