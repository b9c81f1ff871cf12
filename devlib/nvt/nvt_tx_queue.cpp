/*
 * Keeps the ring as a head index plus a count, so no slot is left unused to tell full from empty.
 */
#include "devlib/nvt/nvt_tx_queue.h"

bool qvnvt_tx_queue::push(std::vector<uint8_t> bytes) {
  if (count_ == ENTRIES)
    return false;
  entries_[(head_ + count_) % ENTRIES] = std::move(bytes);
  ++count_;
  return true;
}

bool qvnvt_tx_queue::pop(std::vector<uint8_t> &out) {
  if (count_ == 0)
    return false;
  out = std::move(entries_[head_]);
  // Resets the moved-from slot to a known empty vector.
  entries_[head_] = {};
  head_ = (head_ + 1) % ENTRIES;
  --count_;
  return true;
}

void qvnvt_tx_queue::clear() {
  for (auto &e : entries_)
    e = {};
  head_ = 0;
  count_ = 0;
}
