/*
 * Feed delays each character by two positions through hold_. put splits that delayed stream at ';'
 * into item_, and end_item passes the first item to the mark and MAC search and every later item
 * to qvquiet_store_item. finish throws away the held pair and flushes the last item.
 */
#include "devlib/quiet/quiet_dump_parser.h"

#include <cstring>

namespace {

constexpr char kMark[] = "DUD51=";
constexpr size_t kMarkLen = sizeof kMark - 1;
// For "DUD51=2.1 MAC=00:..." the search starts at index 6, which skips the mark's own '=' at index
// 5 and stops at the '=' after MAC.
constexpr size_t kMacSearchFrom = 6; // the MAC follows the first "=" from the seventh character

} // namespace

void qvquiet_dump_parser::feed(const char *data, size_t len) {
  if (finished_ || data == nullptr)
    return;
  fed_ += len;
  for (size_t i = 0; i < len; ++i) {
    if (held_ < 2) {
      hold_[held_++] = data[i];
      continue;
    }
    put(hold_[0]);
    hold_[0] = hold_[1];
    hold_[1] = data[i];
  }
}

bool qvquiet_dump_parser::finish() {
  if (!finished_) {
    finished_ = true;
    held_ = 0;
    end_item(); // the text's end ends an item too
  }
  return marked_;
}

void qvquiet_dump_parser::put(char c) {
  if (c == ';') {
    end_item();
    return;
  }
  if (len_ < kItemMax)
    item_[len_++] = c;
}

void qvquiet_dump_parser::end_item() {
  if (items_++ == 0)
    first_item();
  else
    qvquiet_store_item(rec_, item_, len_);
  len_ = 0;
}

void qvquiet_dump_parser::first_item() {
  for (size_t i = 0; i + kMarkLen <= len_ && !marked_; ++i)
    marked_ = std::memcmp(item_ + i, kMark, kMarkLen) == 0;
  if (!marked_ || rec_ == nullptr)
    return;
  for (size_t i = kMacSearchFrom; i < len_; ++i) {
    if (item_[i] != '=')
      continue;
    const size_t room = sizeof rec_->mac - 1;
    const size_t n = len_ - i - 1 < room ? len_ - i - 1 : room;
    std::memcpy(rec_->mac, item_ + i + 1, n);
    std::memset(rec_->mac + n, 0, sizeof rec_->mac - n);
    return;
  }
}
