/*
 * Steps through the parser's states one byte at a time, but hands plain data to the sink as runs
 * that point into the caller's chunk. run_ marks where the current run began, and flush_run emits
 * it before anything else is reported, which keeps the order. Bytes that may start a banner go one
 * at a time through data_byte, which keeps them in held_ across feeds. A command builds up in
 * raw_, and subnegotiation content in sb_, until IAC SE. The rules_ switches decide how stray
 * IACs, commands inside subnegotiations and commands during a banner match are handled.
 */
#include "devlib/core/telnet_parser.h"

#include <cstring>

namespace {

constexpr uint8_t IAC = 255, DONT = 254, WILL = 251, SB = 250, SE = 240;
constexpr char kBannerPrefix[] = "<DUD51 H";
constexpr size_t kBannerPrefixLen = sizeof kBannerPrefix - 1;

} // namespace

void qv_telnet_parser::reset() {
  state_ = state::data;
  raw_.clear();
  sb_.clear();
  sb_overflow_ = false;
  held_.clear();
  run_ = nullptr;
}

void qv_telnet_parser::set_banner_matching(bool on) {
  match_banner_ = on;
  if (!on)
    held_.clear();
}

void qv_telnet_parser::flush_run(const uint8_t *end, qv_telnet_sink &sink) {
  // The end > run_ test keeps empty runs out, since sinks are promised non-empty data.
  if (run_ != nullptr && end > run_)
    sink.telnet_data(run_, size_t(end - run_));
  run_ = nullptr;
}

void qv_telnet_parser::release_held(qv_telnet_sink &sink) {
  // Held bytes go out as data, exactly as they came.
  if (!held_.empty())
    sink.telnet_data(held_.data(), held_.size());
  held_.clear();
}

void qv_telnet_parser::data_byte(uint8_t b, qv_telnet_sink &sink) {
  if (!matching()) {
    sink.telnet_data(&b, 1);
    return;
  }
  const size_t held = held_.size();
  // While fewer bytes than the prefix are held, each byte must match the prefix at the held
  // position. Once the whole prefix is held, any byte is taken until '>' arrives or banner_max is
  // reached.
  if (held < kBannerPrefixLen) {
    if (uint8_t(kBannerPrefix[held]) == b) {
      held_.push_back(b);
      return;
    }
    if (held > 0) {
      release_held(sink);
      if (uint8_t(kBannerPrefix[0]) == b) { // the breaking byte may begin a new match
        held_.push_back(b);
        return;
      }
    }
    sink.telnet_data(&b, 1);
    return;
  }
  held_.push_back(b);
  if (b == '>') {
    sink.telnet_banner(reinterpret_cast<const char *>(held_.data()), held_.size());
    held_.clear();
  } else if (held_.size() >= rules_.banner_max) {
    release_held(sink);
  }
}

void qv_telnet_parser::after_iac(uint8_t b, qv_telnet_sink &sink) {
  if (b == IAC) {
    state_ = state::data;
    data_byte(IAC, sink);
  } else if (b == SB) {
    raw_ = {IAC, SB};
    sb_.clear();
    sb_overflow_ = false;
    state_ = state::sb;
  } else if (b >= WILL && b <= DONT) {
    raw_ = {IAC, b};
    state_ = state::option;
  } else if (b < SE && rules_.stray_iac_keeps_byte) {
    state_ = state::data; // not a command: the stray IAC is dropped
    data_byte(b, sink);
  } else {
    state_ = state::data;
    const uint8_t seq[2] = {IAC, b};
    sink.telnet_command(seq, 2);
  }
}

void qv_telnet_parser::sb_byte(uint8_t b, bool doubled) {
  // Once the limit is reached, further content is left out of both copies, and the flag makes
  // end_sb hand over nothing.
  if (sb_.size() >= rules_.sb_max) {
    sb_overflow_ = true;
    return;
  }
  sb_.push_back(b);
  raw_.push_back(b);
  if (doubled)
    raw_.push_back(b);
}

void qv_telnet_parser::end_sb(qv_telnet_sink &sink) {
  state_ = state::data;
  if (sb_overflow_)
    return;
  raw_.push_back(IAC);
  raw_.push_back(SE);
  sink.telnet_command(raw_.data(), raw_.size());
  sink.telnet_subnegotiation(sb_.data(), sb_.size());
}

void qv_telnet_parser::feed(const uint8_t *data, size_t n, qv_telnet_sink &sink) {
  const uint8_t *p = data;
  const uint8_t *const end = data + n;
  run_ = nullptr;
  while (p < end) {
    const uint8_t b = *p;
    if (!telnet_ || state_ == state::data) {
      if (!matching()) {
        // Plain data up to the next IAC (or the chunk's end) in one step.
        const auto *iac =
            telnet_ ? static_cast<const uint8_t *>(std::memchr(p, IAC, size_t(end - p))) : nullptr;
        if (run_ == nullptr)
          run_ = p;
        if (iac == nullptr) {
          p = end;
          break;
        }
        p = iac;
        // p now points at the IAC, so the run ends just before it; the ++p below steps past it.
        flush_run(p, sink);
        state_ = state::iac;
      } else if (telnet_ && b == IAC) {
        flush_run(p, sink);
        if (rules_.command_ends_banner && !held_.empty())
          release_held(sink); // a telnet command ends any banner match
        state_ = state::iac;
      } else if (!held_.empty() || b == uint8_t(kBannerPrefix[0])) {
        flush_run(p, sink);
        data_byte(b, sink);
      } else if (run_ == nullptr) {
        run_ = p; // plain data is handed over in runs
      }
      ++p;
      continue;
    }
    switch (state_) {
    case state::data:
      break;
    case state::iac:
      after_iac(b, sink);
      break;
    case state::option: {
      const uint8_t seq[3] = {IAC, raw_[1], b};
      state_ = state::data;
      sink.telnet_command(seq, 3);
      break;
    }
    case state::sb:
      if (b == IAC)
        state_ = state::sb_iac;
      else
        sb_byte(b, false);
      break;
    case state::sb_iac:
      if (b == SE) {
        end_sb(sink);
      } else if (b == IAC) {
        state_ = state::sb;
        sb_byte(IAC, true);
      } else if (rules_.command_breaks_subnegotiation || b == SB) {
        // The peer broke the subnegotiation off: drop it and take the
        // command as it stands.
        state_ = state::iac;
        after_iac(b, sink);
      } else {
        state_ = state::sb;
      }
      break;
    }
    ++p;
  }
  // Emits the run still open at the chunk's end. run_ points into this chunk, so it is never kept
  // across feeds.
  flush_run(p, sink);
}
