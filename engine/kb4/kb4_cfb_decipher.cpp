/*
 * Implements the 8-bit CFB decipher on top of a libmcrypt Blowfish handle opened in ECB mode. The
 * constructor opens the module and keys it, setRegister loads the eight feedback bytes, and
 * decrypt turns each slice into one ECB call over overlapping windows, then XORs each window's
 * first byte into the data. The register sits at the front of history_ and is carried from slice
 * to slice, so callers may cut the stream anywhere. Opening and closing the module both hold one
 * process-wide mutex.
 */
#include "engine/kb4/kb4_cfb_decipher.h"

#include <mcrypt.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// libmcrypt keeps module state in globals while opening; keep openings apart.
std::mutex &ModuleMutex() {
  static std::mutex m;
  return m;
}

MCRYPT Handle(void *td) {
  return static_cast<MCRYPT>(td);
}

} // namespace

// windows_ holds Slice windows of RegisterSize bytes each (4096 × 8 = 32768 bytes); it is the
// buffer the single ECB call encrypts in place.
Kb4CfbDecipher::Kb4CfbDecipher(std::string_view password) : windows_(Slice * RegisterSize) {
  std::lock_guard lock(ModuleMutex());
  MCRYPT td = mcrypt_module_open(const_cast<char *>("blowfish"), nullptr, const_cast<char *>("ecb"),
                                 nullptr);
  // On failure td_ stays null and ready_ stays false, so ok() reports false and the destructor has
  // nothing to close.
  if (td == MCRYPT_FAILED)
    return;
  td_ = td;
  // The window arithmetic needs an 8-byte block. Any other size leaves ready_ false, but the
  // destructor still closes td_.
  if (mcrypt_enc_get_block_size(td) != static_cast<int>(RegisterSize))
    return;
  std::array<char, KeySize> key{};
  // Example: the password "the key" fills the first seven key bytes and the other 25 stay zero.
  std::memcpy(key.data(), password.data(), std::min(password.size(), KeySize));
  ready_ = mcrypt_generic_init(td, key.data(), KeySize, nullptr) >= 0;
}

Kb4CfbDecipher::~Kb4CfbDecipher() {
  std::lock_guard lock(ModuleMutex());
  if (!td_)
    return;
  // Deinit follows only a successful init; the module is closed either way.
  if (ready_)
    mcrypt_generic_deinit(Handle(td_));
  mcrypt_module_close(Handle(td_));
}

void Kb4CfbDecipher::setRegister(const std::uint8_t *bytes) {
  std::memcpy(history_.data(), bytes, RegisterSize);
}

void Kb4CfbDecipher::decrypt(std::uint8_t *data, std::size_t n) {
  if (!ready_)
    return;
  while (n > 0) {
    std::size_t m = std::min(n, Slice);
    // history_ = register followed by this slice's cipher bytes; window i is
    // the register in force when byte i arrives.
    std::memcpy(history_.data() + RegisterSize, data, m);
    // Example with m = 3: the windows are history_[0..8), [1..9) and [2..10), that is the register
    // shifted by one more cipher byte each time.
    for (std::size_t i = 0; i < m; ++i)
      std::memcpy(&windows_[i * RegisterSize], &history_[i], RegisterSize);
    mcrypt_generic(Handle(td_), windows_.data(), static_cast<int>(m * RegisterSize));
    for (std::size_t i = 0; i < m; ++i)
      data[i] ^= windows_[i * RegisterSize];
    // The last eight cipher bytes of this slice move to the front and become the register for the
    // next call. memmove is needed because source and destination overlap when m < 8.
    std::memmove(history_.data(), history_.data() + m, RegisterSize);
    data += m;
    n -= m;
  }
}
