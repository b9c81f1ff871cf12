#pragma once
// A byte ring of fixed capacity. Not thread-safe: its owner guards it (the
// download object keeps it under its receive lock).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvxapi {

class TCircBuffer {
public:
  // Holds up to `capacity` bytes (the ring has one spare byte, so that a full
  // ring and an empty one differ).
  explicit TCircBuffer(size_t capacity);

  size_t Capacity() const { return ring_.size() - 1; }
  size_t Count() const; // bytes stored
  size_t Room() const;  // bytes that still fit

  // Copies as many bytes as fit; the rest is not taken. Returns the number
  // copied.
  size_t Write(const void *data, size_t size);
  // Discards as many of the oldest bytes as needed, then copies. Of a block
  // larger than the whole ring only its newest Capacity() bytes are kept.
  // Returns the number copied.
  size_t WriteOver(const void *data, size_t size);
  // Copies out up to `size` of the oldest bytes and removes them.
  size_t Read(void *out, size_t size);
  // Removes up to `size` of the oldest bytes.
  size_t Skip(size_t size);
  void Clear() { read_ = write_ = 0; }

private:
  std::vector<uint8_t> ring_; // capacity + 1
  size_t read_ = 0;           // next byte to read
  size_t write_ = 0;          // next byte to write
};

} // namespace qvxapi
