#pragma once
// Where the session puts what the device sends in one reply: a short text
// (greeting, challenge, answer to a command) or, for the configuration dump,
// the dump parser. Pieces that arrive within the quiet window are joined; the
// CR LF that starts a reply is dropped.
#include "devlib/quiet/quiet_conf.h"
#include "devlib/quiet/quiet_dump_parser.h"

#include <cstddef>
#include <cstring>

class qvquiet_reply_sink {
public:
  virtual ~qvquiet_reply_sink() = default;
  virtual bool empty() const = 0;
  virtual void append(const char *data, size_t len) = 0;

  // One received chunk.
  void add(const char *data, size_t len) {
    if (empty() && len >= 2 && data[0] == '\r' && data[1] == '\n') {
      data += 2;
      len -= 2;
    }
    if (len > 0)
      append(data, len);
  }
};

// At most QVQUIET_REPLY_MAX characters; the rest of a longer reply is dropped.
class qvquiet_text_reply : public qvquiet_reply_sink {
public:
  bool empty() const override { return len_ == 0; }
  void append(const char *data, size_t len) override {
    const size_t n = len < QVQUIET_REPLY_MAX - len_ ? len : QVQUIET_REPLY_MAX - len_;
    std::memcpy(text_ + len_, data, n);
    len_ += n;
    text_[len_] = '\0';
  }
  const char *text() const { return text_; }
  size_t size() const { return len_; }

private:
  char text_[QVQUIET_REPLY_MAX + 1] = {};
  size_t len_ = 0;
};

// The dump goes straight into the parser, so its length is not bound by the
// reply buffer; the parser bounds every item.
class qvquiet_dump_reply : public qvquiet_reply_sink {
public:
  explicit qvquiet_dump_reply(qvquiet_dump_parser &parser) : parser_(parser) {}
  bool empty() const override { return parser_.fed() == 0; }
  void append(const char *data, size_t len) override { parser_.feed(data, len); }

private:
  qvquiet_dump_parser &parser_;
};
