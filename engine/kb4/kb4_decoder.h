#pragma once
// Decodes one KB4 data file fed as a byte stream in pieces of any size: reads
// the header, skips the enciphered preamble, decrypts the rest, passes every
// data byte on as soon as it is known not to be part of the trailing digest,
// and at the end checks the MD5 of the data against the decrypted digest
// text. Memory stays constant whatever the file size.
//
// One object decodes one file and is used by one thread.
#include "engine/kb4/kb4_cfb_decipher.h"
#include "engine/kb4/kb4_data_file.h"

#include <QCryptographicHash>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Kb4Decoder {
public:
  // Receives decoded data bytes; returns false when it cannot take them
  // (for instance a failed write), which stops the decoding.
  using Output = std::function<bool(const char *data, std::size_t size)>;

  Kb4Decoder(std::string_view password, Output output);

  // Feeds the next bytes of the file (the first call starts at offset 0).
  // Returns false once the file can no longer decode: another magic, a cipher
  // that could not be set up, or an output that refused data.
  bool feed(std::string_view bytes);

  // Call after the last byte. True when the header was complete, the data was
  // followed by 32 digest characters and the digest matches.
  bool finish();

  // The header, once its 46 bytes have arrived with the right magic.
  const std::optional<Kb4Header> &header() const { return header_; }
  // True when the output refused data.
  bool outputFailed() const { return outputFailed_; }
  // Number of data bytes passed to the output.
  std::uint64_t length() const { return length_; }

private:
  enum class Stage { Header, Preamble, Body, Failed };

  void body(std::string_view cipher);

  Kb4CfbDecipher decipher_;
  Output output_;
  QCryptographicHash md5_{QCryptographicHash::Md5};
  Stage stage_ = Stage::Header;
  std::string head_; // header and preamble bytes while they arrive
  std::optional<Kb4Header> header_;
  // Decrypted bytes not yet passed on; the last 32 may be the digest text.
  std::vector<std::uint8_t> pending_;
  std::uint64_t length_ = 0;
  bool outputFailed_ = false;
};
