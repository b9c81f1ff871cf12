/*
 * Tests the running-number check on listed sequences and on its widest gap, the folder scan's
 * behaviour on a stop request and on a missing folder, and the suffixes MoveToRejected adds to
 * names that are already taken.
 */
#include "engine/kb4/kb4_mail_folder.h"
#include "sim/kb4/kb4_file_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(Kb4Numbering, NamesTheGapsAndRestartsOnALowerNumber) {
  struct Case {
    std::vector<int> numbers;
    std::vector<int> missing;
  };
  // For {9998, 0, 2}: 0 is below the expected 9999, so counting restarts and expects 1; 2 then
  // reports 1 as missing.
  const Case cases[] = {
      {{7, 8, 11}, {9, 10}}, // two numbers skipped
      {{5}, {}},             // the first file only sets the expectation
      {{1, 2, 3}, {}},       // no gap
      {{9998, 0, 2}, {1}},   // the counter wrapped
      {{40, 12, 13}, {}},    // the counter started again
      {{3, 3}, {}},          // the same number twice
  };
  for (const Case &c : cases) {
    Kb4Numbering numbering;
    std::vector<int> missing;
    for (int n : c.numbers)
      for (int m : numbering.missingBefore(n))
        missing.push_back(m);
    EXPECT_EQ(missing, c.missing) << ::testing::PrintToString(c.numbers);
  }
  // The widest gap four digits allow.
  Kb4Numbering numbering;
  numbering.missingBefore(0);
  // After 0 the expectation is 1, so 9999 reports 1 through 9998, which is 9998 numbers.
  EXPECT_EQ(numbering.missingBefore(9999).size(), 9998u);
}

TEST(Kb4MailFolder, StopRequestEndsTheScanWithAnEmptyList) {
  testsupport::TempDir dir;
  ASSERT_TRUE(kb4sim::writeKb4File(dir.file("a.dat"), {"D", "240101_080000_0001", "pw"}, "x"));
  // With stop already set, the scan returns at the first entry, so the valid file is neither
  // listed nor deleted and no log is written.
  std::atomic<bool> stop{true};
  std::vector<std::string> logs;
  auto files = ScanKb4Folder(dir.path().string(), "D", stop, [&](auto &t) { logs.push_back(t); });
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(logs.empty());
  EXPECT_TRUE(fs::exists(dir.file("a.dat")));
}

TEST(Kb4MailFolder, MissingFolderHasNoFiles) {
  testsupport::TempDir dir;
  std::atomic<bool> stop{false};
  std::vector<std::string> logs;
  std::string missing = dir.file("none");
  auto files = ScanKb4Folder(missing, "D", stop, [&](auto &t) { logs.push_back(t); });
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(logs, std::vector<std::string>{"No data files are available in directory: " + missing});
}

TEST(Kb4MailFolder, RejectedNamesCountUpAndNothingIsOverwritten) {
  testsupport::TempDir dir;
  std::vector<std::string> moved;
  // The same path is written and moved three times; each move finds the earlier names taken and
  // picks the next suffix.
  for (int i = 0; i < 3; ++i) {
    std::string path = dir.file("x.dat");
    FILE *f = std::fopen(path.c_str(), "w");
    std::fputc('0' + i, f);
    std::fclose(f);
    auto target = MoveToRejected(dir.path().string(), path);
    ASSERT_TRUE(target);
    moved.push_back(*target);
  }
  fs::path rejected = dir.path() / "rejected";
  EXPECT_EQ(moved, (std::vector<std::string>{(rejected / "x.dat").string(),
                                             (rejected / "x_1.dat").string(),
                                             (rejected / "x_2.dat").string()}));
  // A source that does not exist fails with an error other than EEXIST, so no further name is
  // tried.
  EXPECT_FALSE(MoveToRejected(dir.path().string(), dir.file("gone.dat")));
}

} // namespace
