/*
 * Streams a data file through a Kb4Decoder. Each chunk read from the source descriptor is fed to
 * the decoder, whose output callback writes the decoded bytes straight to the destination
 * descriptor. After end of input, the decoded header must match the expected device and file ID
 * and the decoder must finish; otherwise the default Rejected status stays.
 */
#include "engine/kb4/kb4_file_decode.h"

#include "devlib/core/posix_file.h"
#include "engine/kb4/kb4_decoder.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t ReadSize = 65536;

} // namespace

Kb4DecodeResult DecodeKb4File(int sourceFd, int destinationFd, std::string_view password,
                              const Kb4Header &expected) {
  Kb4DecodeResult result;
  Kb4Decoder decoder(password, [destinationFd](const char *data, std::size_t size) {
    return posix::WriteAll(destinationFd, data, size);
  });
  std::vector<char> buffer(ReadSize);
  for (;;) {
    ssize_t n = ::read(sourceFd, buffer.data(), buffer.size());
    // Interrupted reads are retried; any other read failure ends with ReadError.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      result.status = Kb4DecodeStatus::ReadError;
      return result;
    }
    if (n == 0)
      break;
    // A failed feed is told apart by the decoder's outputFailed flag: a refused write gives
    // WriteError, anything else gives Rejected.
    if (!decoder.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      result.status =
          decoder.outputFailed() ? Kb4DecodeStatus::WriteError : Kb4DecodeStatus::Rejected;
      return result;
    }
  }
  const std::optional<Kb4Header> &header = decoder.header();
  bool same = header && header->deviceId == expected.deviceId && header->fileId == expected.fileId;
  if (!same || !decoder.finish())
    return result;
  result.status = Kb4DecodeStatus::Ok;
  result.length = decoder.length();
  return result;
}
