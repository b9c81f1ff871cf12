/*
 * Implements the byte ring: read_ and write_ index a vector one byte longer than the capacity, so
 * equal indices mean empty and a write_ just behind read_ means full. Write and Read each copy in
 * at most two memcpy spans, split where the ring wraps to its start, and advance their index
 * modulo the ring size.
 */
#include "devobj/kbdowl/circ_buffer.h"

#include <algorithm>
#include <cstring>

namespace qvxapi {

TCircBuffer::TCircBuffer(size_t capacity) : ring_(capacity + 1) {}

size_t TCircBuffer::Count() const {
  // Example: a ring of 8 (capacity 7) with read_ 6 and write_ 2 holds 8 - 6 + 2 = 4 bytes.
  return write_ >= read_ ? write_ - read_ : ring_.size() - read_ + write_;
}

size_t TCircBuffer::Room() const {
  return Capacity() - Count();
}

size_t TCircBuffer::Write(const void *data, size_t size) {
  const size_t n = std::min(size, Room());
  const auto *src = static_cast<const uint8_t *>(data);
  const size_t first = std::min(n, ring_.size() - write_); // up to the end of the ring
  if (first > 0)
    std::memcpy(ring_.data() + write_, src, first);
  if (n > first)
    std::memcpy(ring_.data(), src + first, n - first);
  write_ = (write_ + n) % ring_.size();
  return n;
}

size_t TCircBuffer::WriteOver(const void *data, size_t size) {
  const auto *src = static_cast<const uint8_t *>(data);
  if (size > Capacity()) {
    // Keeps the newest bytes: a 10-byte block into capacity 7 starts 3 bytes in.
    src += size - Capacity();
    size = Capacity();
  }
  if (size > Room())
    Skip(size - Room());
  return Write(src, size);
}

size_t TCircBuffer::Read(void *out, size_t size) {
  const size_t n = std::min(size, Count());
  auto *dst = static_cast<uint8_t *>(out);
  const size_t first = std::min(n, ring_.size() - read_);
  if (first > 0)
    std::memcpy(dst, ring_.data() + read_, first);
  if (n > first)
    std::memcpy(dst + first, ring_.data(), n - first);
  read_ = (read_ + n) % ring_.size();
  return n;
}

size_t TCircBuffer::Skip(size_t size) {
  const size_t n = std::min(size, Count());
  read_ = (read_ + n) % ring_.size();
  return n;
}

} // namespace qvxapi
