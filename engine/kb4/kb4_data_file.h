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

inline constexpr std::string_view Kb4Magic = "<QvxKB4>";
inline constexpr std::size_t Kb4DeviceIdSize = 20;
inline constexpr std::size_t Kb4FileIdSize = 18;
inline constexpr std::size_t Kb4HeaderSize = 8 + Kb4DeviceIdSize + Kb4FileIdSize; // 46
inline constexpr std::size_t Kb4PreambleSize = 8;
inline constexpr std::size_t Kb4DigestTextSize = 32;

struct Kb4Header {
  std::string deviceId; // up to its first zero byte
  std::string fileId;   // up to its first zero byte; not yet checked
};

// Parses the first Kb4HeaderSize bytes; nothing when there are fewer or the
// magic differs.
std::optional<Kb4Header> ParseKb4Header(std::string_view bytes);

// Reads and parses the header of a file; nothing when the file cannot be
// opened, is too short or has another magic.
std::optional<Kb4Header> ReadKb4Header(const std::string &path);

// True for the form yymmdd_HHMMSS_nnnn (digits, "_", digits, "_", digits).
// Only such IDs may name files or drive the numbering.
bool IsValidKb4FileId(std::string_view fileId);

// The running file number (the last four digits) of a valid file ID.
int Kb4FileNumber(std::string_view validFileId);
