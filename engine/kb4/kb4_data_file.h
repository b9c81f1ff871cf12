#pragma once
// The header of a KB4 data file and the checks on what it carries. A data
// file starts with the magic "<QvxKB4>" (8 bytes), the device identification
// (20 bytes, zero-padded) and the file ID (18 bytes, zero-padded); the
// enciphered stream follows at offset 46: an 8-byte preamble, the data and
// the data's MD5 digest as 32 hexadecimal characters.
//
// Headers come from files anyone can drop into a watched folder: nothing here
// trusts them. Plain functions, callable from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kb4 {

inline constexpr std::string_view kMagic = "<QvxKB4>";
inline constexpr std::size_t kDeviceIdSize = 20;
inline constexpr std::size_t kFileIdSize = 18;
inline constexpr std::size_t kHeaderSize = 8 + kDeviceIdSize + kFileIdSize; // 46
inline constexpr std::size_t kPreambleSize = 8;
inline constexpr std::size_t kDigestTextSize = 32;

struct Kb4Header {
  std::string deviceId; // up to its first zero byte
  std::string fileId;   // up to its first zero byte; not yet checked
};

// Parses the first kHeaderSize bytes; nothing when there are fewer or the
// magic differs.
std::optional<Kb4Header> parseKb4Header(std::string_view bytes);

// Reads and parses the header of a file; nothing when the file cannot be
// opened, is too short or has another magic.
std::optional<Kb4Header> readKb4Header(const std::string &path);

// True for the form yymmdd_HHMMSS_nnnn (digits, "_", digits, "_", digits).
// Only such IDs may name files or drive the numbering.
bool isValidKb4FileId(std::string_view fileId);

// The running file number (the last four digits) of a valid file ID.
int kb4FileNumber(std::string_view validFileId);

} // namespace kb4
