#include "devlib/nvt/nvt_parser.h"

#include "devlib/nvt/nvt_wire.h"

using namespace qvnvt_wire;

void qvnvt_parser::reset() {
  st_ = St::Data;
  raw_.clear();
  sb_.clear();
  sb_overflow_ = false;
  banner_.clear();
  out_.clear();
}

void qvnvt_parser::flush(qvnvt_parser_sink &sink) {
  if (!out_.empty()) {
    sink.nvt_data(out_.data(), out_.size());
    out_.clear();
  }
}

void qvnvt_parser::release_held() {
  out_.insert(out_.end(), banner_.begin(), banner_.end());
  banner_.clear();
}

void qvnvt_parser::data_byte(uint8_t b, qvnvt_parser_sink &sink) {
  const size_t held = banner_.size();
  if (held < BANNER_PREFIX_LEN) {
    if (uint8_t(BANNER_PREFIX[held]) == b) {
      banner_.push_back(char(b));
      return;
    }
    if (held > 0) {
      release_held();
      if (uint8_t(BANNER_PREFIX[0]) == b) { // the breaking byte may start a new match
        banner_.push_back(char(b));
        return;
      }
    }
    out_.push_back(b);
    return;
  }
  banner_.push_back(char(b));
  if (b == '>') {
    flush(sink);
    sink.nvt_banner(banner_.data(), banner_.size());
    banner_.clear();
  } else if (banner_.size() >= BANNER_MAX) {
    release_held();
  }
}

void qvnvt_parser::after_iac(uint8_t b, qvnvt_parser_sink &sink) {
  switch (b) {
  case IAC:
    st_ = St::Data;
    data_byte(IAC, sink);
    return;
  case SB:
    raw_ = {IAC, SB};
    sb_.clear();
    sb_overflow_ = false;
    st_ = St::Sb;
    return;
  case WILL:
  case WONT:
  case DO:
  case DONT:
    raw_ = {IAC, b};
    st_ = St::Opt;
    return;
  default: {
    flush(sink);
    const uint8_t seq[2] = {IAC, b};
    sink.nvt_command(seq, 2);
    st_ = St::Data;
  }
  }
}

void qvnvt_parser::end_sb(qvnvt_parser_sink &sink) {
  st_ = St::Data;
  if (sb_overflow_)
    return;
  flush(sink);
  sink.nvt_command(raw_.data(), raw_.size());
  if (sb_.size() >= 2 && sb_[0] == COM_PORT)
    sink.nvt_comport(sb_[1], sb_.data() + 2, sb_.size() - 2);
}

void qvnvt_parser::feed(const uint8_t *data, size_t n, qvnvt_parser_sink &sink) {
  if (!telnet_) {
    if (n > 0)
      sink.nvt_data(data, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    switch (st_) {
    case St::Data:
      if (b == IAC)
        st_ = St::Iac;
      else
        data_byte(b, sink);
      break;
    case St::Iac:
      after_iac(b, sink);
      break;
    case St::Opt: {
      flush(sink);
      const uint8_t seq[3] = {IAC, raw_[1], b};
      sink.nvt_command(seq, 3);
      st_ = St::Data;
      break;
    }
    case St::Sb:
      if (b == IAC) {
        st_ = St::SbIac;
        break;
      }
      if (sb_.size() >= SB_MAX)
        sb_overflow_ = true;
      else {
        sb_.push_back(b);
        raw_.push_back(b);
      }
      break;
    case St::SbIac:
      if (b == SE) {
        raw_.push_back(IAC);
        raw_.push_back(SE);
        end_sb(sink);
      } else if (b == IAC) {
        st_ = St::Sb;
        if (sb_.size() >= SB_MAX)
          sb_overflow_ = true;
        else {
          sb_.push_back(IAC);
          raw_.push_back(IAC);
          raw_.push_back(IAC);
        }
      } else {
        // IAC x inside a subnegotiation: the peer broke it off; drop it and
        // take the command as it stands.
        st_ = St::Iac;
        after_iac(b, sink);
      }
      break;
    }
  }
  flush(sink);
}
