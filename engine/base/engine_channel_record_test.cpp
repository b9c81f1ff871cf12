/*
 * Pins the byte layout of TChannelRecord by copying records into raw byte images and checking each
 * field's offset, width, terminator and the bytes no field covers. It also checks how text fields
 * are cut, terminated and padded, and when a field mark makes a field apply. Multi-byte numbers
 * are read back byte by byte in little-endian order, so the checks also require a little-endian
 * image.
 */
#include "engine/base/channel_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using Image = std::array<uint8_t, sizeof(TChannelRecord)>;

// The raw image that the layout checks read, taken byte for byte from memory.
Image ImageOf(const TChannelRecord &record) {
  Image image;
  std::memcpy(image.data(), &record, image.size());
  return image;
}

TChannelRecord RecordOf(const Image &image) {
  TChannelRecord record;
  std::memcpy(&record, image.data(), image.size());
  return record;
}

// Reads four bytes as a little-endian unsigned value; a Port of -2 reads as 0xFFFFFFFE.
uint32_t U32At(const Image &image, size_t offset) {
  return uint32_t(image[offset]) | uint32_t(image[offset + 1]) << 8 |
         uint32_t(image[offset + 2]) << 16 | uint32_t(image[offset + 3]) << 24;
}

// Assembles the eight bytes little-endian, starting from the highest one, then reinterprets the
// bits as a double.
double DoubleAt(const Image &image, size_t offset) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i)
    bits = bits << 8 | image[offset + size_t(i)];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Stops at the first zero or after width bytes, so a field filled to its full width reads whole
// without any terminator.
std::string TextAt(const Image &image, size_t offset, size_t width) {
  std::string text;
  for (size_t i = 0; i < width && image[offset + i] != 0; ++i)
    text.push_back(char(image[offset + i]));
  return text;
}

// Every field set to a value of its own, so a shifted field shows up.
TChannelRecord FullRecord() {
  TChannelRecord r = EmptyChannelRecord();
  r.Complete = 1;
  r.Active = 1;
  r.State = 5;
  r.NextDue = 45322.5;
  r.LastDownload = 45321.25;
  // Each counter has distinct bytes, so a swapped or shifted counter fails its U32At check.
  r.Status = {0x01020304, 0x11121314, 0x21222324, 0x31323334};
  r.DataFileName.Set("PBX_20240131.txt");
  r.Name.Set("PBX one");
  // The marks take the consecutive values 0x51 to 0x67, so each mark byte in the offset table
  // identifies its own field.
  r.NameMark = 0x51;
  r.IP.Set("192.168.1.5");
  r.IPMark = 0x52;
  // A negative port checks that Port is stored as four bytes of a signed value.
  r.Port = -2;
  r.PortMark = 0x53;
  r.Server = 1;
  r.ServerMark = 0x54;
  r.LogEnable = 1;
  r.LogEnableMark = 0x55;
  r.Nvt = 1;
  r.NvtMark = 0x56;
  r.AutoActive = 1;
  r.AutoActiveMark = 0x57;
  r.Mode = 4;
  r.ModeMark = 0x58;
  r.DownloadFreq = 13;
  r.DownloadFreqMark = 0x59;
  r.FileDestDir.Set("$(DEST_DIR)\\Quarvel\\Orlix");
  r.FileDestDirMark = 0x5a;
  r.FileSrcDir.Set("$(SRC_DIR)\\Quarvel\\Orlix\\Src");
  r.FileSrcDirMark = 0x5b;
  r.FilePrefix.Set("$(CHANNEL_NAME)");
  r.FilePrefixMark = 0x5c;
  r.FileExt.Set("txt");
  r.FileExtMark = 0x5d;
  r.FileDateFormat.Set("YYYYMMDD");
  r.FileDateFormatMark = 0x5e;
  r.FileDateEnable = 1;
  r.FileDateEnableMark = 0x5f;
  r.Pswd.Set("9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6");
  r.PswdMark = 0x60;
  r.Auth = 1;
  r.AuthMark = 0x61;
  r.User.Set("ftpuser");
  r.UserMark = 0x62;
  r.Pasive = 1;
  r.PasiveMark = 0x63;
  r.FtpPort = 2121;
  r.FtpPortMark = 0x64;
  r.FtpFile.Set("default.dat");
  r.FtpFileMark = 0x65;
  r.ShareReadOnly = 1;
  r.ShareReadOnlyMark = 0x66;
  r.MAC.Set("00:20:4A:01:02:03");
  r.MACMark = 0x67;
  return r;
}

TEST(ChannelRecord, EveryFieldSitsAtItsOffset) {
  const Image image = ImageOf(FullRecord());

  // Each text field is followed by its terminator byte and then its mark; for example, Name spans
  // 120 to 149, its terminator is at 150 and NameMark is at 151.
  const std::vector<std::pair<size_t, uint8_t>> bytes = {
      {0, 1},      {1, 1},      {2, 5},      {151, 0x51}, {168, 0x52}, {176, 0x53},
      {180, 1},    {181, 0x54}, {182, 1},    {183, 0x55}, {184, 1},    {185, 0x56},
      {186, 1},    {187, 0x57}, {188, 4},    {189, 0x58}, {190, 13},   {191, 0x59},
      {343, 0x5a}, {495, 0x5b}, {527, 0x5c}, {533, 0x5d}, {565, 0x5e}, {566, 1},
      {567, 0x5f}, {604, 0x60}, {605, 1},    {606, 0x61}, {633, 0x62}, {634, 1},
      {635, 0x63}, {640, 0x64}, {665, 0x65}, {666, 1},    {667, 0x66}, {687, 0x67}};
  for (const auto &[offset, value] : bytes)
    EXPECT_EQ(image[offset], value) << "byte " << offset;

  // The doubles sit at 8 and 16, after the reserved bytes 3 to 7, and the four status counters
  // fill 24 to 39.
  EXPECT_EQ(DoubleAt(image, 8), 45322.5);
  EXPECT_EQ(DoubleAt(image, 16), 45321.25);
  EXPECT_EQ(U32At(image, 24), 0x01020304u);
  EXPECT_EQ(U32At(image, 28), 0x11121314u);
  EXPECT_EQ(U32At(image, 32), 0x21222324u);
  EXPECT_EQ(U32At(image, 36), 0x31323334u);
  EXPECT_EQ(U32At(image, 172), uint32_t(-2));
  EXPECT_EQ(U32At(image, 636), 2121u);

  // Offset and width of each text field; the byte at offset plus width is that field's terminator.
  const std::vector<std::tuple<size_t, size_t, std::string>> texts = {
      {40, 80, "PBX_20240131.txt"},
      {120, 30, "PBX one"},
      {152, 15, "192.168.1.5"},
      {192, 150, "$(DEST_DIR)\\Quarvel\\Orlix"},
      {344, 150, "$(SRC_DIR)\\Quarvel\\Orlix\\Src"},
      {496, 30, "$(CHANNEL_NAME)"},
      {528, 4, "txt"},
      {534, 30, "YYYYMMDD"},
      {568, 35, "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6"},
      {607, 25, "ftpuser"},
      {644, 20, "default.dat"},
      {668, 18, "00:20:4A:01:02:03"}};
  for (const auto &[offset, width, text] : texts) {
    EXPECT_EQ(TextAt(image, offset, width), text) << "text at " << offset;
    // DataFileName at 40 runs its 80 bytes straight into Name at 120, so it has no terminator byte
    // to check.
    if (offset != 40) {
      EXPECT_EQ(image[offset + width], 0) << "terminator of text at " << offset;
    }
  }
}

TEST(ChannelRecord, ReservedBytesAreIgnoredOnRead) {
  Image image = ImageOf(FullRecord());
  // These are the bytes no field covers: 3 to 7 before NextDue, 169 to 171 and 177 to 179 on
  // either side of Port, and 641 to 643 after FtpPortMark. Filling them must change no field that
  // is read.
  for (size_t offset : {3, 4, 5, 6, 7, 169, 170, 171, 177, 178, 179, 641, 642, 643})
    image[offset] = 0xA5;
  const TChannelRecord read = RecordOf(image);
  const TChannelRecord expected = FullRecord();

  EXPECT_EQ(read.State, expected.State);
  EXPECT_EQ(read.NextDue, expected.NextDue);
  EXPECT_EQ(read.IP.Get(), "192.168.1.5");
  EXPECT_EQ(read.Port, -2);
  EXPECT_EQ(read.Server, 1);
  EXPECT_EQ(read.FtpPort, 2121);
  EXPECT_EQ(read.FtpFile.Get(), "default.dat");
}

TEST(ChannelRecord, TextIsCutToItsWidthAndTerminated) {
  TChannelRecord r = EmptyChannelRecord();
  // Prefilling with 'x' shows that Set rewrites every byte of the field, terminator included.
  std::memset(&r.Name, 'x', sizeof r.Name);
  r.Name.Set(std::string(30, 'N'));
  Image image = ImageOf(r);
  for (size_t i = 120; i < 150; ++i)
    ASSERT_EQ(image[i], 'N') << i;
  EXPECT_EQ(image[150], 0);

  // 31 letters plus a tail are cut to the 30-byte width, and the terminator stays zero.
  r.Name.Set(std::string(31, 'L') + "tail");
  EXPECT_EQ(r.Name.Get(), std::string(30, 'L'));
  EXPECT_EQ(ImageOf(r)[150], 0);

  // A shorter text zeroes the rest of the field, so no 'L' from the previous value survives in 122
  // to 150.
  r.Name.Set("ab");
  image = ImageOf(r);
  EXPECT_EQ(r.Name.Get(), "ab");
  for (size_t i = 122; i <= 150; ++i)
    ASSERT_EQ(image[i], 0) << "padding at " << i;
}

TEST(ChannelRecord, ReaderDoesNotTrustTheTerminator) {
  Image image = ImageOf(EmptyChannelRecord());
  // The 31 'Q' bytes overwrite the terminator slot and NameMark is nonzero, yet Get still stops at
  // 30 bytes.
  std::memset(image.data() + 120, 'Q', 31); // a peer sent no terminator
  image[151] = 'Z';
  EXPECT_EQ(RecordOf(image).Name.Get(), std::string(30, 'Q'));
}

TEST(ChannelRecord, DataFileNameOfEightyCharactersHasNoTerminator) {
  TChannelRecord r = EmptyChannelRecord();
  r.Name.Set("after");
  // 80 bytes fill DataFileName exactly; Name at 120 must still read "after", so nothing spills
  // past the field.
  r.DataFileName.Set(std::string(80, 'D'));
  const Image image = ImageOf(r);
  for (size_t i = 40; i < 120; ++i)
    ASSERT_EQ(image[i], 'D') << i;
  EXPECT_EQ(r.DataFileName.Get(), std::string(80, 'D'));
  EXPECT_EQ(r.Name.Get(), "after");

  r.DataFileName.Set(std::string(90, 'E'));
  EXPECT_EQ(r.DataFileName.Get(), std::string(80, 'E'));
  EXPECT_EQ(r.Name.Get(), "after");
}

TEST(ChannelRecord, QStringTextsAreUtf8CutOnACharacterBoundary) {
  TChannelRecord r = EmptyChannelRecord();
  r.User.Set(QString::fromUtf8("M\u00fcller"));
  // The QString setter stores UTF-8, so ü takes two bytes.
  EXPECT_EQ(r.User.Get(), "M\xc3\xbcller");
  EXPECT_EQ(r.User.GetQString(), QString::fromUtf8("M\u00fcller"));

  // 29 ASCII bytes and a two-byte character: the character does not fit
  // the 30 bytes of Name and goes whole.
  r.Name.Set(QString(29, u'a') + QString::fromUtf8("\u00e9"));
  EXPECT_EQ(r.Name.Get(), std::string(29, 'a'));
  // A four-byte character cut after one, two or three of its bytes.
  for (int ascii = 27; ascii <= 29; ++ascii) {
    r.Name.Set(QString(ascii, u'b') + QString::fromUtf8("\U0001F600"));
    EXPECT_EQ(r.Name.Get(), std::string(size_t(ascii), 'b')) << ascii;
  }
  // 26 letters leave exactly four bytes, so the character fits and reads back intact.
  r.Name.Set(QString(26, u'c') + QString::fromUtf8("\U0001F600"));
  EXPECT_EQ(r.Name.GetQString(), QString(26, u'c') + QString::fromUtf8("\U0001F600"));
  // 79 letters plus a two-byte character make 81 bytes, one over DataFileName's 80, so the
  // character goes.
  r.DataFileName.Set(QString(79, u'd') + QString::fromUtf8("\u00e9"));
  EXPECT_EQ(r.DataFileName.Get(), std::string(79, 'd'));
  // Bytes that are not UTF-8 are cut at the width.
  r.Name.Set(std::string(40, '\x80'));
  EXPECT_EQ(r.Name.Get(), std::string(30, '\x80'));
}

TEST(ChannelRecord, MarksSelectFieldsOnlyInAPartialRecord) {
  TChannelRecord r = EmptyChannelRecord();
  r.Name.Set("renamed");
  r.NameMark = 1;
  // In a partial record (Complete is 0) a field applies only when its mark is nonzero; NameMark is
  // 1, while IPMark and MACMark stay 0.
  EXPECT_TRUE(FieldApplies(r, r.NameMark));
  EXPECT_FALSE(FieldApplies(r, r.IPMark));
  EXPECT_FALSE(FieldApplies(r, r.MACMark));

  // Once the record is complete, IP applies even though its mark is still 0.
  r.Complete = 1;
  EXPECT_TRUE(FieldApplies(r, r.IPMark));
}

TEST(ChannelStatus, IsFourLittleEndianCounters) {
  const TChannelStatus s{1, 0x100, 0x10000, 0x1000000};
  uint8_t bytes[16];
  std::memcpy(bytes, &s, sizeof bytes);
  // Each value has one set byte, at byte 0, 1, 2 and 3 of its counter respectively, which shows
  // little-endian order.
  const uint8_t expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 16));
}

} // namespace
