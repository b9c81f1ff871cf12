/*
 * Drives a KB4 decode as a small state machine. feed gathers the 46 header bytes and the 8
 * preamble bytes in head_, then hands body bytes to body slice by slice. body decrypts them in
 * place and releases all but the last 32 held bytes to the MD5 and the output. finish then
 * compares the hash with those 32 held bytes. Any stage can end in Failed, after which feed
 * ignores further bytes.
 */
#include "engine/kb4/kb4_decoder.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::size_t Slice = 16384;
}

Kb4Decoder::Kb4Decoder(std::string_view password, Output output)
    : decipher_(password), output_(std::move(output)) {
  // pending_ never holds more than 32 bytes plus one slice, so this reserve avoids reallocating
  // during the decode.
  pending_.reserve(Kb4DigestTextSize + Slice);
  if (!decipher_.ok())
    stage_ = Stage::Failed;
}

bool Kb4Decoder::feed(std::string_view bytes) {
  while (!bytes.empty() && stage_ != Stage::Failed) {
    if (stage_ == Stage::Body) {
      std::size_t n = std::min(bytes.size(), Slice);
      body(bytes.substr(0, n));
      bytes.remove_prefix(n);
      continue;
    }
    // head_ accumulates across calls; the target is 46 bytes for the header, then 54 once the
    // preamble is included.
    std::size_t want = (stage_ == Stage::Header ? Kb4HeaderSize : Kb4HeaderSize + Kb4PreambleSize);
    std::size_t n = std::min(bytes.size(), want - head_.size());
    head_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    // Not enough bytes yet: head_ is kept until the next feed.
    if (head_.size() < want)
      break;
    if (stage_ == Stage::Header) {
      header_ = ParseKb4Header(head_);
      stage_ = header_ ? Stage::Preamble : Stage::Failed;
    } else {
      // The preamble's plain text depends on the unknown initial vector and
      // is not needed: its cipher bytes are the register for the data.
      decipher_.setRegister(reinterpret_cast<const std::uint8_t *>(head_.data() + Kb4HeaderSize));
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
  if (pending_.size() <= Kb4DigestTextSize)
    return;
  // Example: 32 held bytes plus 100 new ones make 132; the first 100 go out and the last 32 wait,
  // as they may be the digest.
  std::size_t ready = pending_.size() - Kb4DigestTextSize;
  const char *data = reinterpret_cast<const char *>(pending_.data());
  md5_.addData(QByteArrayView(data, static_cast<qsizetype>(ready)));
  length_ += ready;
  // The bytes are hashed and counted before the output is asked, so length_ includes a refused
  // batch.
  if (!output_(data, ready)) {
    outputFailed_ = true;
    stage_ = Stage::Failed;
    return;
  }
  std::memmove(pending_.data(), pending_.data() + ready, Kb4DigestTextSize);
  pending_.resize(Kb4DigestTextSize);
}

bool Kb4Decoder::finish() {
  // A file cut inside the header, the preamble or the digest leaves either the stage or the held
  // count wrong, so it fails here without hashing.
  if (stage_ != Stage::Body || pending_.size() != Kb4DigestTextSize)
    return false;
  // toHex yields lower-case hex and the comparison is byte for byte, so the digest text must be
  // lower case to match.
  QByteArray digest = md5_.result().toHex();
  return digest.size() == static_cast<qsizetype>(Kb4DigestTextSize) &&
         std::memcmp(digest.constData(), pending_.data(), Kb4DigestTextSize) == 0;
}
