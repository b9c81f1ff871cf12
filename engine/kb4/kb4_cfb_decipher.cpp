#include "engine/kb4/kb4_cfb_decipher.h"

#include <mcrypt.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace kb4 {

namespace {

// libmcrypt keeps module state in globals while opening; keep openings apart.
std::mutex &moduleMutex() {
  static std::mutex m;
  return m;
}

MCRYPT handle(void *td) {
  return static_cast<MCRYPT>(td);
}

} // namespace

Kb4CfbDecipher::Kb4CfbDecipher(std::string_view password) : windows_(kSlice * kRegisterSize) {
  std::lock_guard lock(moduleMutex());
  MCRYPT td = mcrypt_module_open(const_cast<char *>("blowfish"), nullptr, const_cast<char *>("ecb"),
                                 nullptr);
  if (td == MCRYPT_FAILED)
    return;
  td_ = td;
  if (mcrypt_enc_get_block_size(td) != static_cast<int>(kRegisterSize))
    return;
  std::array<char, kKeySize> key{};
  std::memcpy(key.data(), password.data(), std::min(password.size(), kKeySize));
  ready_ = mcrypt_generic_init(td, key.data(), kKeySize, nullptr) >= 0;
}

Kb4CfbDecipher::~Kb4CfbDecipher() {
  std::lock_guard lock(moduleMutex());
  if (!td_)
    return;
  if (ready_)
    mcrypt_generic_deinit(handle(td_));
  mcrypt_module_close(handle(td_));
}

void Kb4CfbDecipher::setRegister(const std::uint8_t *bytes) {
  std::memcpy(history_.data(), bytes, kRegisterSize);
}

void Kb4CfbDecipher::decrypt(std::uint8_t *data, std::size_t n) {
  if (!ready_)
    return;
  while (n > 0) {
    std::size_t m = std::min(n, kSlice);
    // history_ = register followed by this slice's cipher bytes; window i is
    // the register in force when byte i arrives.
    std::memcpy(history_.data() + kRegisterSize, data, m);
    for (std::size_t i = 0; i < m; ++i)
      std::memcpy(&windows_[i * kRegisterSize], &history_[i], kRegisterSize);
    mcrypt_generic(handle(td_), windows_.data(), static_cast<int>(m * kRegisterSize));
    for (std::size_t i = 0; i < m; ++i)
      data[i] ^= windows_[i * kRegisterSize];
    std::memmove(history_.data(), history_.data() + m, kRegisterSize);
    data += m;
    n -= m;
  }
}

} // namespace kb4
