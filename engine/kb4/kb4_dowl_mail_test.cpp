/*
 * Tests the e-mail cycle of TKb4Dowl end to end. The simulator writes encrypted data files into a
 * private mail folder, the harness runs cycles, and each test checks the logged lines, the
 * delivered blocks and what is left in the mail and temporary folders. Two standalone tests at the
 * end check Start and Stop without the fixture's Terminate hand-over, and the truncation of the
 * decryption password.
 */
#include "engine/kb4/kb4_dowl_harness.h"
#include "sim/kb4/kb4_file_writer.h"
#include "tests/support/inode_flag.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kb4sim::Kb4FileParams;

// Each test gets its own mail and temporary folder. The device ID and password set here are the
// defaults of put, so files written by put are accepted unless a test overrides them.
class Kb4MailCycleTest : public kb4test::CollectorTest {
protected:
  Kb4MailCycleTest() {
    raw->SetMode(TKb4Dowl::ModeEmail);
    raw->SetMailFolder(QString::fromStdString(mail.path().string()));
    raw->SetDeviceId("KB4-A");
    raw->SetDecryptPassword("pw");
    raw->SetTempFolder(QString::fromStdString(temp.path().string()));
  }

  // Writes a properly encrypted data file through the simulator. The name is independent of the
  // file ID, and only the ID decides processing order. EXPECT rather than ASSERT lets a failed
  // write still show up in the test's later checks.
  std::string put(const std::string &name, const std::string &fileId, const std::string &data,
                  const std::string &device = "KB4-A", const std::string &password = "pw") {
    std::string path = mail.file(name);
    EXPECT_TRUE(kb4sim::writeKb4File(path, Kb4FileParams{device, fileId, password}, data));
    return path;
  }
  // Writes bytes verbatim, replacing any file of that name, for files the simulator would not
  // produce or that a test has tampered with.
  std::string putRaw(const std::string &name, const std::string &bytes) {
    std::ofstream(mail.file(name), std::ios::binary) << bytes;
    return mail.file(name);
  }
  static std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Sorted, so the checks do not depend on the order in which the directory lists its entries.
  std::vector<std::string> folder(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::TempDir mail;
  testsupport::TempDir temp;
};

// Names a, b, c are deliberately out of ID order. IDs 0011, 0007 and 0008 give the order 7, 8, 11,
// and the jump from 8 to 11 warns about 9 and 10 before 11 is processed. Payload lengths are 5, 5
// and 6 bytes.
TEST_F(Kb4MailCycleTest, ProcessesFilesInFileIdOrderAndWarnsAboutGaps) {
  std::string p11 = put("a.dat", "240102_080000_0011", "eleven");
  std::string p7 = put("b.dat", "240101_080000_0007", "seven");
  std::string p8 = put("c.dat", "240101_090000_0008", "eight");
  runCycle();

  std::vector<std::string> expected = {
      "Data file was decoded successful (5 bytes): " + p7,
      "Data file was decoded successful (5 bytes): " + p8,
      "Warning: Data file number 9 is missing",
      "Warning: Data file number 10 is missing",
      "Data file was decoded successful (6 bytes): " + p11,
  };
  EXPECT_EQ(window.logs(), expected);
  std::vector<QByteArray> blocks = {"seven", "eight", "eleven"};
  EXPECT_EQ(window.blocks(), blocks);
  EXPECT_TRUE(folder(mail.path()).empty());
  EXPECT_TRUE(folder(temp.path()).empty());
  // The cycle announces its state first and its end last.
  ASSERT_FALSE(window.messages.empty());
  EXPECT_EQ(window.messages.front().code, WM_COLLECTOR_STATE);
  EXPECT_EQ(window.messages.back().code, WM_COLLECTOR_DONE);
  EXPECT_EQ(window.count(WM_COLLECTOR_DONE), 1);
  expectAllFrom(channel);
}

// From 9998 the next ID is 0000, a lower number, so no warnings for 9999 are logged and counting
// restarts. The step from 0000 to 0002 then warns only about 1.
TEST_F(Kb4MailCycleTest, LowerNumberStartsCountingAfresh) {
  put("a.dat", "231231_235900_9998", "a");
  put("b.dat", "240101_000100_0000", "b");
  put("c.dat", "240101_000200_0002", "c");
  runCycle();
  std::vector<std::string> warnings;
  for (const std::string &line : window.logs())
    if (line.rfind("Warning", 0) == 0)
      warnings.push_back(line);
  EXPECT_EQ(warnings, std::vector<std::string>{"Warning: Data file number 1 is missing"});
  EXPECT_EQ(window.blocks().size(), 3u);
}

// Exactly five log lines: three invalid files, one duplicate and one decoded file. The empty mail
// folder afterwards shows that invalid and duplicate files are deleted rather than left. The file
// ID holding "../" must count as invalid, which keeps it out of the temporary file path built from
// it.
TEST_F(Kb4MailCycleTest, DeletesDuplicatesAndInvalidFiles) {
  std::string first = put("dup1.dat", "240101_080000_0001", "one");
  std::string second = put("dup2.dat", "240101_080000_0001", "one");
  std::string garbage = putRaw("notes.txt", "hello, not a data file at all, long enough..........");
  std::string shortFile = putRaw("short.dat", "<QvxKB4>KB4-A");
  std::string badId = putRaw(
      "badid.dat", kb4sim::kb4FileBytes(Kb4FileParams{"KB4-A", "../../../tmp/x_0001", "pw"}, "x"));
  runCycle();

  std::vector<std::string> logs = window.logs();
  auto logged = [&](const std::string &line) {
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  };
  EXPECT_TRUE(logged("Invalid data file was deleted: " + garbage));
  EXPECT_TRUE(logged("Invalid data file was deleted: " + shortFile));
  EXPECT_TRUE(logged("Invalid data file was deleted: " + badId));
  // Whichever of the two the folder lists first is processed.
  bool firstKept = logged("Duplicate data file ID=240101_080000_0001 was deleted: " + second);
  bool secondKept = logged("Duplicate data file ID=240101_080000_0001 was deleted: " + first);
  EXPECT_NE(firstKept, secondKept);
  EXPECT_TRUE(
      logged("Data file was decoded successful (3 bytes): " + (firstKept ? first : second)));
  EXPECT_EQ(logs.size(), 5u);
  EXPECT_EQ(window.blocks(), std::vector<QByteArray>{"one"});
  EXPECT_TRUE(folder(mail.path()).empty());
  EXPECT_TRUE(folder(temp.path()).empty());
}

// A file of another device, encrypted with another password, is not touched at all: its bytes are
// unchanged and the scan reports the folder as empty.
TEST_F(Kb4MailCycleTest, LeavesOtherDevicesFilesAlone) {
  std::string other = put("other.dat", "240101_080000_0001", "theirs", "KB4-B", "their pw");
  std::string before = read(other);
  runCycle();
  EXPECT_EQ(window.logs(), std::vector<std::string>{"No data files are available in directory: " +
                                                    mail.path().string()});
  EXPECT_EQ(read(other), before);
  EXPECT_TRUE(window.blocks().empty());
}

TEST_F(Kb4MailCycleTest, MovesUndecryptableFilesToRejected) {
  std::string wrongPassword = put("wrong.dat", "240101_080000_0001", "secret data", "KB4-A", "x");
  std::string corrupted = put("bad.dat", "240101_080000_0002", "call records");
  std::string bytes = read(corrupted);
  // Flipping one bit of the written file must make the file fail its check, so it is rejected like
  // the file with the wrong password.
  bytes[60] = static_cast<char>(bytes[60] ^ 0x20);
  putRaw("bad.dat", bytes);
  std::string wrongBytes = read(wrongPassword);
  // A name already taken in "rejected" is not overwritten.
  fs::create_directory(mail.path() / "rejected");
  std::ofstream(mail.path() / "rejected" / "bad.dat") << "earlier";
  runCycle();

  std::string movedWrong = (mail.path() / "rejected" / "wrong.dat").string();
  std::string movedBad = (mail.path() / "rejected" / "bad_1.dat").string();
  // wrong.dat has ID 0001 and bad.dat has ID 0002, so their moves are logged in that order.
  std::vector<std::string> expected = {"Decryption failed the data file was moved to: " +
                                           movedWrong,
                                       "Decryption failed the data file was moved to: " + movedBad};
  EXPECT_EQ(window.logs(), expected);
  EXPECT_EQ(read(movedWrong), wrongBytes);
  EXPECT_EQ(read(movedBad), bytes);
  EXPECT_EQ(read((mail.path() / "rejected" / "bad.dat").string()), "earlier");
  EXPECT_TRUE(window.blocks().empty());
  EXPECT_EQ(folder(mail.path()), std::vector<std::string>{"rejected"});
  EXPECT_TRUE(folder(temp.path()).empty());

  // The scan never enters "rejected".
  runCycle();
  EXPECT_EQ(window.logs().back(),
            "No data files are available in directory: " + mail.path().string());
}

// A file with no payload still yields one empty block, a success line of 0 bytes, and the removal
// of the file.
TEST_F(Kb4MailCycleTest, SmallestFilePostsAnEmptyBlock) {
  std::string path = put("empty.dat", "240101_080000_0001", "");
  ASSERT_EQ(fs::file_size(path), 46u + 8 + 32);
  runCycle();
  EXPECT_EQ(window.logs(),
            std::vector<std::string>{"Data file was decoded successful (0 bytes): " + path});
  EXPECT_EQ(window.blocks(), std::vector<QByteArray>{QByteArray()});
  EXPECT_FALSE(fs::exists(path));
}

// A temporary folder that does not exist makes the temporary file fail. Only that one line is
// logged, and the data file stays for a later cycle.
TEST_F(Kb4MailCycleTest, UnusableTempFolderKeepsTheDataFile) {
  std::string path = put("a.dat", "240101_080000_0001", "data");
  std::string missing = (temp.path() / "missing").string();
  raw->SetTempFolder(QString::fromStdString(missing));
  runCycle();
  ASSERT_EQ(window.logs().size(), 1u);
  EXPECT_EQ(window.logs()[0].rfind(
                "Temporary destination data file can't be opened: " + missing + "/", 0),
            0u);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(window.blocks().empty());
}

// A decoded file that cannot be removed is not delivered (it would be again
// by every later cycle and after a restart): its data waits in it, the
// failure is logged once, and it is delivered once it can be removed.
TEST_F(Kb4MailCycleTest, FileThatCannotBeRemovedIsNeverDeliveredTwice) {
  std::string path = put("a.dat", "240101_080000_0001", "data");
  // The immutable flag makes unlink fail with EPERM. Where the flag cannot be set, the test is
  // skipped instead of failing.
  testsupport::InodeFlag keep(QString::fromStdString(path), FS_IMMUTABLE_FL);
  if (!keep.Set())
    GTEST_SKIP() << "inode flags are not available here";
  runCycle();
  // The second cycle decodes the file again but logs nothing new, since undeletable_ already holds
  // the path.
  runCycle();
  const std::string refused =
      "Data file can't be deleted (Operation not permitted), it is kept and not delivered: " + path;
  EXPECT_EQ(window.logs(), std::vector<std::string>{refused});
  EXPECT_TRUE(window.blocks().empty());
  EXPECT_TRUE(fs::exists(path));

  // Once the flag is cleared, the next cycle removes the file and delivers its data once.
  keep.Clear();
  runCycle();
  EXPECT_EQ(window.blocks(), std::vector<QByteArray>{"data"});
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(folder(temp.path()).empty());
}

TEST_F(Kb4MailCycleTest, TemporaryFileNeverFollowsWhatOthersPlanted) {
  std::string path = put("a.dat", "240101_080000_0001", "data");
  char identity[32];
  // Rebuilds the exact temporary path ProcessFile will use: the collector's address, "_", the file
  // ID and ".tmp". A symbolic link to another file is planted there.
  std::snprintf(identity, sizeof identity, "%p", static_cast<const void *>(raw));
  fs::path planted = temp.path() / (std::string(identity) + "_240101_080000_0001.tmp");
  std::string victim = temp.file("victim");
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, planted);
  runCycle();
  // The link's target keeps its content, the data is still delivered, and no file is left at the
  // planted path.
  EXPECT_EQ(read(victim), "precious");
  EXPECT_EQ(window.blocks(), std::vector<QByteArray>{"data"});
  EXPECT_FALSE(fs::exists(planted));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(Kb4MailCycleTest, StopEndsTheCycleBeforeTheNextFile) {
  // The first file takes long enough to decode that Stop lands while the
  // scan or that file is in progress.
  std::string big(8 << 20, 'b');
  put("1.dat", "240101_080000_0001", big);
  std::string second = put("2.dat", "240101_080000_0002", "two");
  std::string third = put("3.dat", "240101_080000_0003", "three");
  ASSERT_EQ(raw->Start(), 0);
  // The first WM_COLLECTOR_STATE comes from MailCycle before the scan, so Stop lands inside the
  // cycle.
  ASSERT_TRUE(testsupport::waitUntil([&] { return window.count(WM_COLLECTOR_STATE) > 0; }));
  EXPECT_EQ(raw->Stop(), 0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return window.count(WM_COLLECTOR_DONE) == 1; },
                                     std::chrono::seconds(60)));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_TRUE(fs::exists(third));
  // The first file may or may not have finished before Stop was seen. Files 2 and 3 are never
  // reached.
  EXPECT_LE(window.blocks().size(), 1u);
  EXPECT_EQ(raw->Stop(), -2); // idle again
}

TEST_F(Kb4MailCycleTest, LargeFileDecodesCorrectly) {
  constexpr std::size_t kSize = 50u << 20;
  std::string path = mail.file("big.dat");
  QCryptographicHash written(QCryptographicHash::Md5);
  {
    // The 50 MiB file is streamed in 1 MiB chunks, so it is never held in memory whole while
    // writing. The MD5 is taken over exactly the plaintext written.
    kb4sim::Kb4FileWriter writer(path, Kb4FileParams{"KB4-A", "240101_080000_0001", "pw"});
    std::string chunk(1 << 20, '\0');
    for (std::size_t at = 0; at < kSize; at += chunk.size()) {
      for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>((at + i) * 2654435761u >> 13);
      writer.write(chunk);
      written.addData(QByteArrayView(chunk.data(), static_cast<qsizetype>(chunk.size())));
    }
    ASSERT_TRUE(writer.finish());
  }
  // Unlike the FTP cycle, the e-mail cycle delivers a file as a single block, checked here at the
  // full 50 MiB.
  runCycle(std::chrono::seconds(240));
  ASSERT_EQ(window.blocks().size(), 1u);
  const QByteArray block = window.blocks()[0];
  EXPECT_EQ(static_cast<std::size_t>(block.size()), kSize);
  EXPECT_EQ(QCryptographicHash::hash(block, QCryptographicHash::Md5), written.result());
}

TEST(Kb4Collector, StartAndStopFollowTheState) {
  testsupport::qtApp();
  kb4test::MessageWindow window;
  testsupport::TempDir mail;
  // A null channel is allowed because the collector only passes it back and never dereferences it.
  auto collector = std::make_unique<TKb4Dowl>(nullptr, &window);
  collector->SetMode(TKb4Dowl::ModeEmail);
  collector->SetMailFolder(QString::fromStdString(mail.path().string()));
  EXPECT_EQ(collector->Stop(), -2);
  EXPECT_EQ(collector->Start(), 0);
  // A cycle over an empty folder may already be over here, so a second Start
  // is not sure to be refused; Kb4FtpCycleTest holds a cycle open to check that.
  EXPECT_TRUE(testsupport::waitUntil([&] { return window.count(WM_COLLECTOR_DONE) == 1; }));
  EXPECT_EQ(collector->State(), TKb4Dowl::StateIdle);
  // Destroyed directly: the thread is joined, and no hand-over message.
  collector.reset();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(window.count(WM_COLLECTOR_ENDED), 0);
}

TEST(Kb4Collector, DecryptPasswordKeeps32Characters) {
  testsupport::qtApp();
  kb4test::MessageWindow window;
  TKb4Dowl collector(nullptr, &window);
  // Forty characters are set, and only the first 32 are kept.
  collector.SetDecryptPassword(QString(40, 'p'));
  EXPECT_EQ(collector.DecryptPassword(), QString(32, 'p'));
}

} // namespace
