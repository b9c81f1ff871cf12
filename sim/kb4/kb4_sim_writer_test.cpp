/*
 * Checks the bytes kb4FileBytes produces: the clear header fields, the lengths of the enciphered
 * parts, a random initial vector per file, and that the file path and the memory path give the
 * same shape.
 */
#include "sim/kb4/kb4_file_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using kb4sim::kb4FileBytes;
using kb4sim::Kb4FileParams;

TEST(Kb4SimWriter, LaysOutHeaderStreamAndDigest) {
  std::string data(1000, 'd');
  std::string file = kb4FileBytes(Kb4FileParams{"DEV", "240101_080000_0001", "pw"}, data);
  // 46 header bytes (8 magic + 20 device + 18 file ID), 8 preamble characters, the data, then 32
  // hex digest characters.
  ASSERT_EQ(file.size(), 46 + 8 + data.size() + 32);
  EXPECT_EQ(file.substr(0, 8), "<QvxKB4>");
  EXPECT_EQ(file.substr(8, 20), std::string("DEV") + std::string(17, '\0'));
  EXPECT_EQ(file.substr(28, 18), "240101_080000_0001");
  EXPECT_NE(file.substr(46 + 8, data.size()), data); // enciphered
}

TEST(Kb4SimWriter, InitialVectorDiffersPerFile) {
  Kb4FileParams params{"DEV", "240101_080000_0001", "pw"};
  // The same inputs give different enciphered preambles, because the initial vector is random per
  // writer.
  EXPECT_NE(kb4FileBytes(params, "same").substr(46, 8), kb4FileBytes(params, "same").substr(46, 8));
}

TEST(Kb4SimWriter, FileAndMemoryFormsHaveTheSameShape) {
  testsupport::TempDir dir;
  Kb4FileParams params{"DEV", "240101_080000_0001", "pw"};
  ASSERT_TRUE(kb4sim::writeKb4File(dir.file("f.dat"), params, "abc"));
  std::ifstream in(dir.file("f.dat"), std::ios::binary);
  std::string onDisk((std::istreambuf_iterator<char>(in)), {});
  std::string inMemory = kb4FileBytes(params, "abc");
  EXPECT_EQ(onDisk.size(), inMemory.size());
  EXPECT_EQ(onDisk.substr(0, 46), inMemory.substr(0, 46));
  // fopen fails in a folder that does not exist, so the writer never becomes ok.
  EXPECT_FALSE(kb4sim::writeKb4File(dir.file("no/such/dir/f.dat"), params, "abc"));
}

} // namespace
