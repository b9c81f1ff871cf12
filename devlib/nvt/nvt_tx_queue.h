#pragma once
// The transmit queue of a handle: a ring of QVNVT_TX_ENTRIES entries, each
// owning the bytes of one write as they go on the wire. Not locked: the
// handle's session lock guards it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class qvnvt_tx_queue {
public:
  static constexpr size_t ENTRIES = 1024;

  // false when the next entry is still occupied (the queue is full).
  bool push(std::vector<uint8_t> bytes);
  // Moves the oldest entry into `out`; false when empty.
  bool pop(std::vector<uint8_t> &out);
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  void clear();

private:
  std::array<std::vector<uint8_t>, ENTRIES> entries_;
  size_t head_ = 0; // next to send
  size_t count_ = 0;
};
