#include "engine/kb4/kb4_data_file.h"

#include <cstdio>

namespace kb4 {

namespace {

std::string untilZero(std::string_view field) {
  std::size_t n = field.find('\0');
  return std::string(field.substr(0, n));
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

} // namespace

std::optional<Kb4Header> parseKb4Header(std::string_view bytes) {
  if (bytes.size() < kHeaderSize || bytes.substr(0, kMagic.size()) != kMagic)
    return std::nullopt;
  Kb4Header h;
  h.deviceId = untilZero(bytes.substr(kMagic.size(), kDeviceIdSize));
  h.fileId = untilZero(bytes.substr(kMagic.size() + kDeviceIdSize, kFileIdSize));
  return h;
}

std::optional<Kb4Header> readKb4Header(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f)
    return std::nullopt;
  char buf[kHeaderSize];
  std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  return parseKb4Header(std::string_view(buf, n));
}

bool isValidKb4FileId(std::string_view id) {
  if (id.size() != kFileIdSize)
    return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool separator = i == 6 || i == 13;
    if (separator ? id[i] != '_' : !isDigit(id[i]))
      return false;
  }
  return true;
}

int kb4FileNumber(std::string_view id) {
  int n = 0;
  for (char c : id.substr(14, 4))
    n = n * 10 + (c - '0');
  return n;
}

} // namespace kb4
