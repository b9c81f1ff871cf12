/*
 * Handles a device's mail folder: scanning for data files, checking running numbers, and moving
 * rejected files aside. ScanKb4Folder reads each plain file's header, deletes unreadable, badly
 * named and duplicate files of its device, and returns the rest keyed by file ID. A process-wide
 * mutex lets only one scan run at a time. Kb4Numbering keeps only the next expected number between
 * calls, and MoveToRejected renames files into the "rejected" subfolder without overwriting
 * anything.
 */
#include "engine/kb4/kb4_mail_folder.h"

#include "engine/kb4/kb4_data_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

std::mutex &ScanMutex() {
  static std::mutex m;
  return m;
}

void DeleteFile(const std::string &path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Renames without replacing an existing target; false with errno EEXIST when
// the target exists.
bool RenameNoReplace(const fs::path &from, const fs::path &to) {
  // RENAME_NOREPLACE makes the existence check and the rename a single step; EINVAL or ENOSYS
  // means the file system or kernel does not offer it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS)
    return false;
  // The file system cannot refuse to replace; check first instead.
  std::error_code ec;
  if (fs::exists(to, ec)) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

Kb4FileList ScanKb4Folder(const std::string &folder, const std::string &deviceId,
                          const std::atomic<bool> &stop, const Kb4Log &log) {
  std::lock_guard lock(ScanMutex());
  Kb4FileList files;
  std::error_code ec;
  // An error opening or advancing the iterator ends the loop quietly, so a missing folder yields
  // an empty list and the "no files" log.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Checked before each entry, so a stop returns before anything is read, deleted or logged.
    if (stop) {
      files.clear();
      return files;
    }
    std::error_code typeError;
    if (!it->is_regular_file(typeError))
      continue;
    const std::string path = it->path().string();
    std::optional<Kb4Header> header = ReadKb4Header(path);
    if (!header) {
      DeleteFile(path);
      log("Invalid data file was deleted: " + path);
      continue;
    }
    if (header->deviceId != deviceId)
      continue; // another channel's file
    // The file ID names the temporary file and drives the numbering.
    if (!IsValidKb4FileId(header->fileId)) {
      DeleteFile(path);
      log("Invalid data file was deleted: " + path);
      continue;
    }
    // The first file seen with a given ID is kept; directory order decides which one that is.
    if (files.count(header->fileId)) {
      DeleteFile(path);
      log("Duplicate data file ID=" + header->fileId + " was deleted: " + path);
      continue;
    }
    files.emplace(header->fileId, path);
  }
  if (files.empty())
    log("No data files are available in directory: " + folder);
  return files;
}

std::vector<int> Kb4Numbering::missingBefore(int number) {
  std::vector<int> missing;
  // Only a number above the expected one yields gaps: with 9 expected, number 11 gives 9 and 10.
  // An equal or lower number yields nothing, and in every case the expectation moves to number +
  // 1.
  if (expected_ && number > *expected_) {
    for (int n = *expected_; n < number; ++n)
      missing.push_back(n);
  }
  expected_ = number + 1;
  return missing;
}

std::optional<std::string> MoveToRejected(const std::string &folder, const std::string &path) {
  const fs::path dir = fs::path(folder) / "rejected";
  std::error_code ec;
  fs::create_directory(dir, ec);
  if (!fs::is_directory(dir, ec))
    return std::nullopt;
  const fs::path name = fs::path(path).filename();
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  constexpr int MaxSuffix = 100000;
  // Tries "x.dat", then "x_1.dat", "x_2.dat" and so on. Only EEXIST moves on to the next name; any
  // other failure, such as a missing source, gives up at once.
  for (int n = 0; n < MaxSuffix; ++n) {
    fs::path target = n == 0 ? dir / name : dir / (stem + "_" + std::to_string(n) + extension);
    if (RenameNoReplace(path, target))
      return target.string();
    if (errno != EEXIST)
      return std::nullopt;
  }
  return std::nullopt;
}
