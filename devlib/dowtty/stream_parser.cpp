#include "devlib/dowtty/stream_parser.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254;
constexpr uint8_t COM_PORT = 44, BUFFER_INFO = 160;
constexpr char kPrefix[] = "<DUD51 "; // followed by the "H" that starts the banner text
constexpr int kPrefixLen = 7;

} // namespace

void qvdowtty_stream_parser::reset() {
  state_ = state::data;
  info_len_ = 0;
  prefix_len_ = 0;
  collecting_ = false;
  banner_len_ = 0;
}

void qvdowtty_stream_parser::set_banner_matching(bool on) {
  match_banner_ = on;
  if (!on) {
    prefix_len_ = 0;
    collecting_ = false;
    banner_len_ = 0;
  }
}

void qvdowtty_stream_parser::releaseBanner(sink &out) {
  // Held-back bytes go out as data, exactly as they came.
  if (prefix_len_ > 0)
    out.data(reinterpret_cast<const uint8_t *>(kPrefix), size_t(prefix_len_));
  if (banner_len_ > 0)
    out.data(reinterpret_cast<const uint8_t *>(banner_), size_t(banner_len_));
  prefix_len_ = 0;
  collecting_ = false;
  banner_len_ = 0;
}

// A data byte outside any telnet command, through the banner matcher.
void qvdowtty_stream_parser::dataByte(uint8_t b, sink &out) {
  if (match_banner_) {
    if (collecting_) {
      if (b == '>') {
        out.banner(banner_, size_t(banner_len_));
        prefix_len_ = 0;
        collecting_ = false;
        banner_len_ = 0;
        return;
      }
      banner_[banner_len_++] = char(b);
      if (banner_len_ == QVDOWTTY_BANNER_MAX)
        releaseBanner(out);
      return;
    }
    if (prefix_len_ < kPrefixLen && b == uint8_t(kPrefix[prefix_len_])) {
      ++prefix_len_;
      return;
    }
    if (prefix_len_ == kPrefixLen && b == 'H') {
      collecting_ = true;
      banner_[0] = 'H';
      banner_len_ = 1;
      return;
    }
    if (prefix_len_ > 0) {
      releaseBanner(out);
      if (b == '<') { // the breaking byte may begin a new banner
        prefix_len_ = 1;
        return;
      }
    }
  }
  out.data(&b, 1);
}

void qvdowtty_stream_parser::flushRun(const uint8_t *&runStart, const uint8_t *p, sink &out) {
  if (runStart != nullptr && p > runStart)
    out.data(runStart, size_t(p - runStart));
  runStart = nullptr;
}

void qvdowtty_stream_parser::feed(const uint8_t *bytes, size_t n, sink &out) {
  const uint8_t *p = bytes;
  const uint8_t *end = bytes + n;
  // Runs of plain data bytes are handed over whole when no banner matching
  // is going on (the common case, and the fast one).
  const uint8_t *run = nullptr;
  while (p < end) {
    const uint8_t b = *p;
    switch (state_) {
    case state::data:
      if (!match_banner_) {
        // Plain data up to the next IAC (or the chunk's end) in one step.
        const auto *iac =
            telnet_ ? static_cast<const uint8_t *>(std::memchr(p, IAC, size_t(end - p))) : nullptr;
        if (run == nullptr)
          run = p;
        if (iac == nullptr) {
          p = end;
          continue;
        }
        p = iac;
        flushRun(run, p, out);
        state_ = state::iac;
        break;
      }
      // Banner matching goes byte by byte.
      if (telnet_ && b == IAC) {
        if (prefix_len_ > 0 || collecting_)
          releaseBanner(out); // a telnet command ends any banner match
        state_ = state::iac;
      } else {
        dataByte(b, out);
      }
      break;
    case state::iac:
      if (b == IAC) {
        state_ = state::data;
        dataByte(IAC, out);
      } else if (b == SB) {
        state_ = state::sb;
      } else if (b >= WILL && b <= DONT) {
        state_ = state::option;
      } else if (b >= SE) {
        state_ = state::data; // SE, NOP, AYT and the other two-byte commands
      } else {
        state_ = state::data; // not a command: the stray IAC is dropped
        dataByte(b, out);
      }
      break;
    case state::option:
      state_ = state::data;
      break;
    case state::sb:
      state_ = b == COM_PORT ? state::sb_44 : state::skip_sb;
      if (b == IAC)
        state_ = state::skip_sb_iac;
      break;
    case state::sb_44:
      if (b == BUFFER_INFO) {
        state_ = state::info;
        info_len_ = 0;
      } else {
        state_ = b == IAC ? state::skip_sb_iac : state::skip_sb;
      }
      break;
    case state::info:
      if (b == IAC) {
        state_ = state::info_iac;
        break;
      }
      info_[info_len_++] = b;
      if (info_len_ == QVDOWTTY_INFO_PAYLOAD) {
        state_ = state::skip_sb; // up to its IAC SE
        out.buffer_info(info_);
      }
      break;
    case state::info_iac:
      if (b == IAC) {
        state_ = state::info;
        info_[info_len_++] = IAC;
        if (info_len_ == QVDOWTTY_INFO_PAYLOAD) {
          state_ = state::skip_sb;
          out.buffer_info(info_);
        }
      } else {
        // Cut short (IAC SE or another command): the payload is incomplete.
        state_ = b == SB ? state::sb : state::data;
        if (b >= WILL && b <= DONT)
          state_ = state::option;
      }
      break;
    case state::skip_sb:
      if (b == IAC)
        state_ = state::skip_sb_iac;
      break;
    case state::skip_sb_iac:
      if (b == SE)
        state_ = state::data;
      else if (b == SB)
        state_ = state::sb;
      else
        state_ = state::skip_sb;
      break;
    }
    ++p;
  }
  flushRun(run, p, out);
}

qvdowtty_banner_info qvdowtty_interpret_banner(const char *text, size_t len) {
  qvdowtty_banner_info info{};
  const std::string_view banner(text, len);

  const size_t star = banner.rfind('*');
  if (star != std::string_view::npos) {
    const std::string_view mode = banner.substr(star + 1, sizeof info.mode - 1);
    std::memcpy(info.mode, mode.data(), mode.size());
  }

  const size_t hash = banner.rfind('#');
  if (hash != std::string_view::npos && hash > 0) {
    const std::string_view before = banner.substr(0, hash - 1);
    const size_t space = before.rfind(' ');
    if (space != std::string_view::npos) {
      const std::string_view six = before.substr(space + 1, 6);
      std::string mac = QVDOWTTY_MAC_PREFIX;
      for (size_t i = 0; i < six.size(); ++i) {
        if (i > 0 && i % 2 == 0)
          mac += ':';
        mac += six[i];
      }
      std::memcpy(info.mac, mac.data(), std::min(mac.size(), sizeof info.mac - 1));
    }
  }
  return info;
}
