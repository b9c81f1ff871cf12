#include "engine/kb4/kb4_temp_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kb4 {

Kb4TempFileRemover::~Kb4TempFileRemover() {
  ::unlink(path.c_str());
}

int createKb4TempFile(const std::string &path) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0600);
  if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0)
    fd = ::open(path.c_str(), kFlags, 0600);
  return fd;
}

} // namespace kb4
