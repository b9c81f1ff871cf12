/*
 * Writes the KB4 file layout described in the header, either to a file or appended to a string.
 * start() writes the clear header, then the first enciphered bytes; write() hashes each piece of
 * cleartext and enciphers it; finish() enciphers the hex MD5 digest and closes. Every byte goes
 * through output(), so both targets get the same bytes. The libmcrypt Blowfish CFB handle lives in
 * Cipher, and one stream runs across all put() calls. ok_ becomes false on any failure, and from
 * then on write() and put() do nothing.
 */
#include "sim/kb4/kb4_file_writer.h"

#include <QCryptographicHash>
#include <mcrypt.h>

#include <array>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

namespace kb4sim {

namespace {

constexpr char Kb4Magic[] = "<QvxKB4>";
constexpr std::size_t Kb4DeviceIdSize = 20;
constexpr std::size_t Kb4FileIdSize = 18;
constexpr std::size_t kKeySize = 32;

// libmcrypt keeps module state in globals while opening; keep openings apart.
std::mutex &moduleMutex() {
  static std::mutex m;
  return m;
}

// Returns exactly width bytes: the text cut to width, then zeros. For example, "DEV" at width 20
// gives "DEV" followed by 17 NUL bytes.
std::string padded(std::string_view text, std::size_t width) {
  std::string field(width, '\0');
  std::memcpy(field.data(), text.data(), std::min(text.size(), width));
  return field;
}

} // namespace

// Owns one libmcrypt handle. ready is true only when the key and initial vector were accepted, and
// the destructor undoes only what succeeded.
struct Kb4FileWriter::Cipher {
  MCRYPT td = MCRYPT_FAILED;
  bool ready = false;

  explicit Cipher(const std::string &password) {
    std::lock_guard lock(moduleMutex());
    td = mcrypt_module_open(const_cast<char *>("blowfish"), nullptr, const_cast<char *>("cfb"),
                            nullptr);
    if (td == MCRYPT_FAILED)
      return;
    // The key is always 32 bytes: the password copied into a zero-filled array and cut at 32.
    std::array<char, kKeySize> key{};
    std::memcpy(key.data(), password.data(), std::min(password.size(), kKeySize));
    std::vector<char> iv(static_cast<std::size_t>(mcrypt_enc_get_iv_size(td)));
    // Each IV byte is the low byte of a random_device value, so two writers with the same password
    // produce different ciphertext.
    std::random_device rd;
    for (char &c : iv)
      c = static_cast<char>(rd());
    ready = mcrypt_generic_init(td, key.data(), kKeySize, iv.data()) >= 0;
  }
  ~Cipher() {
    std::lock_guard lock(moduleMutex());
    if (td == MCRYPT_FAILED)
      return;
    if (ready)
      mcrypt_generic_deinit(td);
    mcrypt_module_close(td);
  }
  Cipher(const Cipher &) = delete;
  Cipher &operator=(const Cipher &) = delete;
};

// When fopen fails, start() never runs: ok_ stays false and cipher_ and md5_ stay null, which
// finish() tolerates because it returns before touching them.
Kb4FileWriter::Kb4FileWriter(const std::string &path, const Kb4FileParams &params)
    : file_(std::fopen(path.c_str(), "wb")) {
  if (file_)
    start(params);
}

Kb4FileWriter::Kb4FileWriter(std::string *out, const Kb4FileParams &params) : out_(out) {
  start(params);
}

// The hash object is created even when the cipher failed; ok_ is set only after the cipher is
// ready. The header is written in the clear, and the eight "A" characters become the first
// enciphered bytes.
void Kb4FileWriter::start(const Kb4FileParams &params) {
  cipher_ = std::make_unique<Cipher>(params.password);
  md5_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
  if (!cipher_->ready)
    return;
  ok_ = true;
  // Kb4Magic holds 9 chars including its terminator; the length 8 leaves the NUL out. The header
  // totals 8 + 20 + 18 = 46 bytes.
  std::string header = std::string(Kb4Magic, 8) + padded(params.deviceId, Kb4DeviceIdSize) +
                       padded(params.fileId, Kb4FileIdSize);
  output(header.data(), header.size());
  put("AAAAAAAA");
}

// The string target cannot fail; only a short fwrite clears ok_.
void Kb4FileWriter::output(const char *bytes, std::size_t n) {
  if (out_)
    out_->append(bytes, n);
  else if (std::fwrite(bytes, 1, n, file_) != n)
    ok_ = false;
}

Kb4FileWriter::~Kb4FileWriter() {
  finish();
}

// mcrypt_generic enciphers in place, so the const cleartext is copied into a local buffer 4096
// bytes at a time.
void Kb4FileWriter::put(std::string_view clear) {
  if (!ok_)
    return;
  // Enciphers in pieces; the CFB stream runs on across calls.
  char buf[4096];
  while (!clear.empty()) {
    std::size_t n = std::min(clear.size(), sizeof buf);
    std::memcpy(buf, clear.data(), n);
    mcrypt_generic(cipher_->td, buf, static_cast<int>(n));
    output(buf, n);
    clear.remove_prefix(n);
  }
}

// Only the data feeds the digest; the preamble and the digest itself do not.
void Kb4FileWriter::write(std::string_view data) {
  if (!ok_)
    return;
  md5_->addData(QByteArrayView(data.data(), static_cast<qsizetype>(data.size())));
  put(data);
}

// A second call only repeats the first result. After a failure, the file is closed without a
// digest.
bool Kb4FileWriter::finish() {
  if (finished_)
    return ok_;
  finished_ = true;
  if (!ok_) {
    if (file_)
      std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  QByteArray digest = md5_->result().toHex();
  put(std::string_view(digest.constData(), static_cast<std::size_t>(digest.size())));
  // A failing fclose, for example when flushing buffered bytes fails, still turns the result
  // false.
  if (file_ && std::fclose(file_) != 0)
    ok_ = false;
  file_ = nullptr;
  return ok_;
}

bool writeKb4File(const std::string &path, const Kb4FileParams &params, std::string_view data) {
  Kb4FileWriter writer(path, params);
  writer.write(data);
  return writer.finish();
}

// The result of finish() is dropped; the string holds whatever was appended, which is only the
// header's absence or a partial file on failure.
std::string kb4FileBytes(const Kb4FileParams &params, std::string_view data) {
  std::string bytes;
  Kb4FileWriter writer(&bytes, params);
  writer.write(data);
  writer.finish();
  return bytes;
}

} // namespace kb4sim
