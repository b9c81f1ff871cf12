/*
 * Parses the fixed 46-byte KB4 header and checks file IDs; every function works on its arguments
 * alone and keeps no state.
 */
#include "engine/kb4/kb4_data_file.h"

#include <cstdio>

namespace {

std::string UntilZero(std::string_view field) {
  // When there is no zero byte, find returns npos and substr keeps the whole field, so a
  // full-width field keeps all 20 or 18 bytes.
  std::size_t n = field.find('\0');
  return std::string(field.substr(0, n));
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

} // namespace

std::optional<Kb4Header> ParseKb4Header(std::string_view bytes) {
  if (bytes.size() < Kb4HeaderSize || bytes.substr(0, Kb4Magic.size()) != Kb4Magic)
    return std::nullopt;
  Kb4Header h;
  h.deviceId = UntilZero(bytes.substr(Kb4Magic.size(), Kb4DeviceIdSize));
  h.fileId = UntilZero(bytes.substr(Kb4Magic.size() + Kb4DeviceIdSize, Kb4FileIdSize));
  return h;
}

std::optional<Kb4Header> ReadKb4Header(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f)
    return std::nullopt;
  char buf[Kb4HeaderSize];
  // A short read gives n below 46, which ParseKb4Header turns into nothing; a read error looks the
  // same as a short file.
  std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  return ParseKb4Header(std::string_view(buf, n));
}

bool IsValidKb4FileId(std::string_view id) {
  if (id.size() != Kb4FileIdSize)
    return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Positions 6 and 13 are the two underscores of yymmdd_HHMMSS_nnnn; the other 16 must be ASCII
    // digits, so an embedded zero byte fails.
    bool separator = i == 6 || i == 13;
    if (separator ? id[i] != '_' : !IsDigit(id[i]))
      return false;
  }
  return true;
}

int Kb4FileNumber(std::string_view id) {
  int n = 0;
  // Relies on a valid ID, where offset 14 starts the four-digit run. Example: "0042" gives 0, 0,
  // 4, then 42.
  for (char c : id.substr(14, 4))
    n = n * 10 + (c - '0');
  return n;
}
