#pragma once
// Writes KB4 data files the way a KB4 device does, for tests, benchmarks and
// the demo. Layout: the magic "<QvxKB4>", the device identification (20 bytes,
// zero-padded), the file ID (18 bytes, zero-padded), then one Blowfish 8-bit
// CFB stream (libmcrypt "blowfish"/"cfb", key = the password zero-padded to
// 32 bytes, random initial vector) over eight "A" characters, the data and
// the MD5 digest of the data as 32 lowercase hexadecimal characters.
//
// The writer streams: data of any size can be appended piece by piece with
// constant memory. One object writes one file and is used by one thread.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

class QCryptographicHash;

namespace kb4sim {

struct Kb4FileParams {
  std::string deviceId; // at most 20 bytes are written
  std::string fileId;   // at most 18 bytes are written, e.g. "240131_235959_0007"
  std::string password; // at most 32 bytes form the key
};

class Kb4FileWriter {
public:
  // Creates (truncates) the file and writes the header and the preamble.
  Kb4FileWriter(const std::string &path, const Kb4FileParams &params);
  // Appends the file's bytes to *out instead; out must outlive the writer.
  Kb4FileWriter(std::string *out, const Kb4FileParams &params);
  ~Kb4FileWriter();
  Kb4FileWriter(const Kb4FileWriter &) = delete;
  Kb4FileWriter &operator=(const Kb4FileWriter &) = delete;

  // False once anything failed (open, cipher set-up, write).
  bool ok() const { return ok_; }

  // Appends data bytes.
  void write(std::string_view data);

  // Appends the digest and closes the file; returns ok(). Also called by the
  // destructor when not called before.
  bool finish();

private:
  struct Cipher;
  void start(const Kb4FileParams &params);
  void output(const char *bytes, std::size_t n);
  void put(std::string_view clear);

  std::FILE *file_ = nullptr;
  std::string *out_ = nullptr;
  std::unique_ptr<Cipher> cipher_;
  std::unique_ptr<QCryptographicHash> md5_;
  bool ok_ = false;
  bool finished_ = false;
};

// The whole file as bytes (small data only).
std::string kb4FileBytes(const Kb4FileParams &params, std::string_view data);

// Writes a complete file; returns success.
bool writeKb4File(const std::string &path, const Kb4FileParams &params, std::string_view data);

} // namespace kb4sim
