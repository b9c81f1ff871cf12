#pragma once
// Reads the configuration dump of the quiet port as it arrives: a text of
// items separated by ";" followed by a two-character line end. Fed chunks in
// any split, it holds back the last two characters seen (dropped when the
// dump ends), cuts items at 107 characters and stores each complete item into
// the record it was given: the first item must carry "DUD51=" and gives the
// MAC text, every further one is stored by its key (qvquiet_store_item).
//
// Fields the dump does not mention keep their values. One parser per dump;
// used from one thread; the record must outlive it.
#include "devlib/quiet/quiet_config.h"

#include <cstddef>

class qvquiet_dump_parser {
public:
  static constexpr size_t kItemMax = 107;

  explicit qvquiet_dump_parser(qvquiet_config *rec) : rec_(rec) {}

  void feed(const char *data, size_t len);
  // The dump ended: the held-back line end is dropped and the last item
  // stored. True when the first item carried "DUD51=". Further feeds are
  // ignored.
  bool finish();
  // Characters fed so far (including the held-back ones).
  size_t fed() const { return fed_; }

private:
  void put(char c);
  void end_item();
  void first_item();

  qvquiet_config *rec_;
  char hold_[2] = {};
  size_t held_ = 0;
  char item_[kItemMax] = {};
  size_t len_ = 0;
  size_t items_ = 0;
  size_t fed_ = 0;
  bool marked_ = false;
  bool finished_ = false;
};
