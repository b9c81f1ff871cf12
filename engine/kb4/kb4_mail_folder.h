#pragma once
// The e-mail folder of KB4 data files: the scan that picks out one device's
// files in file-ID order, the running-number check, and the "rejected"
// subfolder that keeps files which failed decryption.
//
// Log texts go to the given callback. The functions may be called from any
// thread; scans of all collectors in the process are serialised.
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using Kb4Log = std::function<void(const std::string &text)>;

// File ID -> path, in file-ID order.
using Kb4FileList = std::map<std::string, std::string>;

// Visits every plain file directly in folder (subfolders are never entered).
// Files whose header cannot be read or has another magic, and files of this
// device whose file ID is not of the form yymmdd_HHMMSS_nnnn, are deleted as
// invalid; files of other devices are left alone; a second file with an ID
// already listed is deleted as a duplicate. Stops with an empty list when
// stop becomes true. Logs when nothing was found.
Kb4FileList ScanKb4Folder(const std::string &folder, const std::string &deviceId,
                          const std::atomic<bool> &stop, const Kb4Log &log);

// Follows the running numbers (0..9999) of the files of one cycle, taken in
// file-ID order, and names the numbers skipped between them.
class Kb4Numbering {
public:
  // The numbers missing before this one. The first file only sets the
  // expectation. A number below the expected one means the device's counter
  // wrapped after 9999 or started again; counting resumes from that file
  // without warnings.
  std::vector<int> missingBefore(int number);

private:
  std::optional<int> expected_;
};

// Moves the file at path into folder's subfolder "rejected", created when
// needed. A name already taken there gets "_1", "_2", ... before its
// extension; nothing is overwritten. Returns the new path, or nothing when the
// file could not be moved.
std::optional<std::string> MoveToRejected(const std::string &folder, const std::string &path);
