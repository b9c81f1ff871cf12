#pragma once
// Decodes one KB4 data file from an open file into another, streaming with
// constant memory (see Kb4Decoder). Plain function, any thread.
#include "engine/kb4/kb4_data_file.h"

#include <cstdint>
#include <string_view>

enum class Kb4DecodeStatus {
  Ok,
  Rejected,   // the content does not decode: header, length or digest wrong
  ReadError,  // the data file could not be read to its end
  WriteError, // the output could not be written
};

struct Kb4DecodeResult {
  Kb4DecodeStatus status = Kb4DecodeStatus::Rejected;
  std::uint64_t length = 0; // data bytes written when Ok
};

// Reads the data file from sourceFd (from its current offset, which must be
// the start) and writes the data to destinationFd. The file must carry the
// expected device identification and file ID.
Kb4DecodeResult DecodeKb4File(int sourceFd, int destinationFd, std::string_view password,
                              const Kb4Header &expected);
