/*
 * Creates the collector's temporary file exclusively, and unlinks it when a Kb4TempFileRemover is
 * destroyed.
 */
#include "engine/kb4/kb4_temp_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

Kb4TempFileRemover::~Kb4TempFileRemover() {
  ::unlink(path.c_str());
}

int CreateKb4TempFile(const std::string &path) {
  constexpr int OpenFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), OpenFlags, 0600);
  // Only EEXIST leads to one unlink and retry; any other failure returns -1.
  if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0)
    fd = ::open(path.c_str(), OpenFlags, 0600);
  return fd;
}
