#include "engine/kb4/kb4_decoder.h"

#include <algorithm>
#include <cstring>

namespace kb4 {

namespace {
constexpr std::size_t kSlice = 16384;
}

Kb4Decoder::Kb4Decoder(std::string_view password, Output output)
    : decipher_(password), output_(std::move(output)) {
  pending_.reserve(kDigestTextSize + kSlice);
  if (!decipher_.ok())
    stage_ = Stage::Failed;
}

bool Kb4Decoder::feed(std::string_view bytes) {
  while (!bytes.empty() && stage_ != Stage::Failed) {
    if (stage_ == Stage::Body) {
      std::size_t n = std::min(bytes.size(), kSlice);
      body(bytes.substr(0, n));
      bytes.remove_prefix(n);
      continue;
    }
    std::size_t want = (stage_ == Stage::Header ? kHeaderSize : kHeaderSize + kPreambleSize);
    std::size_t n = std::min(bytes.size(), want - head_.size());
    head_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (head_.size() < want)
      break;
    if (stage_ == Stage::Header) {
      header_ = parseKb4Header(head_);
      stage_ = header_ ? Stage::Preamble : Stage::Failed;
    } else {
      // The preamble's plain text depends on the unknown initial vector and
      // is not needed: its cipher bytes are the register for the data.
      decipher_.setRegister(reinterpret_cast<const std::uint8_t *>(head_.data() + kHeaderSize));
      stage_ = Stage::Body;
    }
  }
  return stage_ != Stage::Failed;
}

void Kb4Decoder::body(std::string_view cipher) {
  std::size_t held = pending_.size();
  pending_.resize(held + cipher.size());
  std::uint8_t *fresh = pending_.data() + held;
  std::memcpy(fresh, cipher.data(), cipher.size());
  decipher_.decrypt(fresh, cipher.size());
  if (pending_.size() <= kDigestTextSize)
    return;
  std::size_t ready = pending_.size() - kDigestTextSize;
  const char *data = reinterpret_cast<const char *>(pending_.data());
  md5_.addData(QByteArrayView(data, static_cast<qsizetype>(ready)));
  length_ += ready;
  if (!output_(data, ready)) {
    outputFailed_ = true;
    stage_ = Stage::Failed;
    return;
  }
  std::memmove(pending_.data(), pending_.data() + ready, kDigestTextSize);
  pending_.resize(kDigestTextSize);
}

bool Kb4Decoder::finish() {
  if (stage_ != Stage::Body || pending_.size() != kDigestTextSize)
    return false;
  QByteArray digest = md5_.result().toHex();
  return digest.size() == static_cast<qsizetype>(kDigestTextSize) &&
         std::memcmp(digest.constData(), pending_.data(), kDigestTextSize) == 0;
}

} // namespace kb4
