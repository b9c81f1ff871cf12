#pragma once
// The collector's temporary files: created exclusively in a folder others may
// share (never following or reusing what someone else put there), removed
// when the work on them ends. Descriptors, reads and writes: devlib/core's
// posix_file.h.
#include <string>

// Removes the file at `path` when it goes, however the work ended.
struct Kb4TempFileRemover {
  std::string path;
  ~Kb4TempFileRemover();
};

// Creates the file for reading and writing, mode 0600, refusing links; a
// leftover of ours under that name is replaced. The descriptor or -1.
int CreateKb4TempFile(const std::string &path);
