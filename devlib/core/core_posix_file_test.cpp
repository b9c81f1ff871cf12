/*
 * Tests posix::TFd as the single owner of a descriptor through move, move-assign, Release and
 * Reset. Also tests WriteAll and ReadAllAt, which either finish a whole transfer or fail, and
 * Open, which reports errno and sets close-on-exec. ProgramPath and ProgramFolder are checked
 * against the resolved /proc/self/exe.
 */
#include "devlib/core/posix_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// F_GETFD fails with -1 only for a descriptor that is not open, so this probes a descriptor
// without changing it.
bool IsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(PosixFile, DescriptorIsClosedByItsLastOwner) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    posix::TFd a(fds[0]);
    posix::TFd b(std::move(a));
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(b.Get(), fds[0]);
    posix::TFd c(fds[1]);
    c = std::move(b); // closes the write end, takes the read end
    EXPECT_FALSE(IsOpen(fds[1]));
    EXPECT_TRUE(IsOpen(fds[0]));
    const int kept = c.Release();
    EXPECT_EQ(kept, fds[0]);
    // Release gave up ownership without closing; Reset takes the descriptor back, so the end of
    // the scope closes it.
    c.Reset(kept);
  }
  EXPECT_FALSE(IsOpen(fds[0]));
}

TEST(PosixFile, WriteAllFinishesPartialWritesAndReadAllAtReadsExactly) {
  // More than a pipe holds: the writer's calls come back partly done.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  posix::TFd in(fds[0]), out(fds[1]);
  // 1 MiB of patterned bytes, so lost or reordered chunks would show in the comparison.
  std::vector<char> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = char(i * 7);
  std::vector<char> got;
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(in.Get(), chunk, sizeof chunk)) > 0)
      got.insert(got.end(), chunk, chunk + n);
  });
  EXPECT_TRUE(posix::WriteAll(out.Get(), data.data(), data.size()));
  // Closing the write end gives the reader end-of-file, which ends its loop so that join returns.
  out.Reset();
  reader.join();
  EXPECT_EQ(got, data);

  char name[] = "/tmp/posix_file_testXXXXXX";
  posix::TFd file(::mkstemp(name));
  ASSERT_TRUE(file.Valid());
  ::unlink(name);
  ASSERT_TRUE(posix::WriteAll(file.Get(), "0123456789", 10));
  char part[4] = {};
  EXPECT_TRUE(posix::ReadAllAt(file.Get(), part, 4, 3));
  EXPECT_EQ(std::string(part, 4), "3456");
  // Offset 8 of 10 bytes leaves only two, so a four-byte read fails instead of returning a short
  // result.
  EXPECT_FALSE(posix::ReadAllAt(file.Get(), part, 4, 8)); // only two bytes there
  EXPECT_FALSE(posix::WriteAll(-1, "x", 1));
}

TEST(PosixFile, OpenFailsWithTheReason) {
  EXPECT_EQ(posix::Open("/nonexistent/folder/file", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  posix::TFd self(posix::Open("/proc/self/exe", O_RDONLY));
  EXPECT_TRUE(self.Valid());
  EXPECT_NE(::fcntl(self.Get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(PosixFile, ProgramPathIsThisTestProgram) {
  char real[PATH_MAX];
  ASSERT_NE(::realpath("/proc/self/exe", real), nullptr);
  EXPECT_EQ(posix::ProgramPath(), real);
  const std::string folder = posix::ProgramFolder();
  EXPECT_EQ(folder + "/" + std::string(real).substr(folder.size() + 1), real);
  // The folder is the path up to the last slash, without that slash.
  EXPECT_EQ(std::string(real).rfind('/'), folder.size());
}

} // namespace
