/*
 * Stores bytes in a ring: head_ indexes the oldest byte, count_ bytes follow it, and positions
 * wrap at the buffer size. write drops the oldest bytes to make room, and each copy is done in at
 * most two pieces across the wrap.
 */
#include "devlib/nvt/nvt_rx_ring.h"

#include <algorithm>
#include <cstring>

void qvnvt_rx_ring::write(const uint8_t *data, size_t n) {
  const size_t cap = buf_.size();
  if (cap == 0 || n == 0)
    return;
  if (n >= cap) { // only the newest `cap` bytes can stay
    std::memcpy(buf_.data(), data + (n - cap), cap);
    head_ = 0;
    count_ = cap;
    return;
  }
  // For example, with cap 8, count_ 6 and n 4, drop is 2: head moves on by 2 and count_ falls to 4
  // before the 4 new bytes go in at the tail.
  const size_t drop = count_ + n > cap ? count_ + n - cap : 0;
  head_ = (head_ + drop) % cap;
  count_ -= drop;
  size_t tail = (head_ + count_) % cap;
  const size_t first = std::min(n, cap - tail);
  std::memcpy(buf_.data() + tail, data, first);
  std::memcpy(buf_.data(), data + first, n - first);
  count_ += n;
}

size_t qvnvt_rx_ring::read(uint8_t *out, size_t room) {
  const size_t cap = buf_.size();
  const size_t n = std::min(room, count_);
  const size_t first = std::min(n, cap - head_);
  std::memcpy(out, buf_.data() + head_, first);
  std::memcpy(out + first, buf_.data(), n - first);
  // The cap == 0 test avoids a modulo by zero. In that case count_ is 0, so n is 0 too.
  head_ = cap == 0 ? 0 : (head_ + n) % cap;
  count_ -= n;
  return n;
}
