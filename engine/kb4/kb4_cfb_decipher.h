#pragma once
// Blowfish in 8-bit cipher feedback, decrypting, with libmcrypt's "blowfish"
// cipher and a key of the password's bytes zero-padded to 32 bytes (a longer
// password is cut to 32). The output equals libmcrypt's own "cfb" mode.
//
// In 8-bit CFB each plain byte is the cipher byte XOR the first byte of the
// block cipher applied to the previous eight cipher bytes. On decryption all
// those inputs are known in advance, so the keystream of a whole slice comes
// from one ECB call over the sliding windows; that is about twice as fast as
// the library's byte-by-byte "cfb" loop. The register therefore is simply the
// last eight cipher bytes, which also means no initial vector is needed once
// eight cipher bytes are known.
//
// One object decrypts one stream and is used by one thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class Kb4CfbDecipher {
public:
  static constexpr std::size_t KeySize = 32;
  static constexpr std::size_t RegisterSize = 8;

  explicit Kb4CfbDecipher(std::string_view password);
  ~Kb4CfbDecipher();
  Kb4CfbDecipher(const Kb4CfbDecipher &) = delete;
  Kb4CfbDecipher &operator=(const Kb4CfbDecipher &) = delete;

  // False when the library could not set the cipher up.
  bool ok() const { return ready_; }

  // Sets the feedback register: the eight cipher bytes that precede the next
  // byte to decrypt (or the initial vector at the start of a stream).
  void setRegister(const std::uint8_t *bytes);

  // Decrypts n bytes in place, continuing the stream.
  void decrypt(std::uint8_t *data, std::size_t n);

private:
  static constexpr std::size_t Slice = 4096;

  void *td_ = nullptr; // the library's MCRYPT handle
  bool ready_ = false;
  std::array<std::uint8_t, RegisterSize + Slice> history_{}; // register + slice
  std::vector<std::uint8_t> windows_;
};
