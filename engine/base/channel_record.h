#pragma once
// The fixed-layout image of one channel and its transfer counters. Both are
// plain values: copied whole, sent over the control protocol byte for byte
// (memcpy of the struct is the wire form) and never referenced by pointer
// across components. The layout is little-endian and checked at compile time.
//
// Texts are UTF-8 bytes. A text field of width w holds up to w bytes,
// zero-padded, followed by a terminator that is always written as zero; a
// reader stops at the first zero or after w bytes, whatever the terminator
// holds. A longer text is cut on a character boundary, never inside one.
// DataFileName is the one text without a terminator.
//
// A record whose Complete byte is 1 carries every settable field. With
// Complete 0 only the fields whose change mark (the byte after the field) is
// non-zero carry a value; see FieldApplies.
#include <QString>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

static_assert(std::endian::native == std::endian::little,
              "TChannelRecord is used as a little-endian wire image");

// The length of the longest start of text of at most max bytes that does
// not end inside a UTF-8 character.
constexpr std::size_t Utf8CutLength(std::string_view text, std::size_t max) {
  if (text.size() <= max)
    return text.size();
  std::size_t n = max;
  // text[n] is the first byte left out: while it continues a character,
  // that character's first bytes go too.
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80;
       ++back)
    --n;
  return (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80 ? max : n;
}

// A text of at most W bytes followed by a terminator byte.
template <std::size_t W> struct TRecordText {
  char Chars[W + 1];

  static constexpr std::size_t Width = W;

  // Copies at most W bytes; a longer text is cut on a character boundary.
  // Pads with zeros and writes the terminator.
  void Set(std::string_view text) {
    const std::size_t n = Utf8CutLength(text, W);
    for (std::size_t i = 0; i < n; ++i)
      Chars[i] = text[i];
    for (std::size_t i = n; i <= W; ++i)
      Chars[i] = 0;
  }
  void Set(const char *text) { Set(std::string_view(text)); }
  // QString texts are carried as UTF-8.
  void Set(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    Set(std::string_view(utf8.constData(), std::size_t(utf8.size())));
  }

  std::string Get() const {
    std::size_t n = 0;
    while (n < W && Chars[n] != 0)
      ++n;
    return std::string(Chars, n);
  }
  QString GetQString() const { return QString::fromStdString(Get()); }
};

// A text that may fill all N bytes; no terminator.
template <std::size_t N> struct TRecordChars {
  char Chars[N];

  static constexpr std::size_t Width = N;

  void Set(std::string_view text) {
    const std::size_t n = Utf8CutLength(text, N);
    for (std::size_t i = 0; i < n; ++i)
      Chars[i] = text[i];
    for (std::size_t i = n; i < N; ++i)
      Chars[i] = 0;
  }
  void Set(const char *text) { Set(std::string_view(text)); }
  void Set(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    Set(std::string_view(utf8.constData(), std::size_t(utf8.size())));
  }

  std::string Get() const {
    std::size_t n = 0;
    while (n < N && Chars[n] != 0)
      ++n;
    return std::string(Chars, n);
  }
  QString GetQString() const { return QString::fromStdString(Get()); }
};

// Four byte counters of one channel, maintained by the channel.
struct TChannelStatus {
  uint32_t Rx;       // bytes received since the channel was last activated
  uint32_t LastRx;   // bytes of the current or last transfer
  uint32_t Queue;    // bytes waiting in the channel's queue file
  uint32_t FileSize; // size of the data file after the last write
};
static_assert(sizeof(TChannelStatus) == 16);

// Date-time fields (NextDue, LastDownload) use the encoding of date_time.h.
struct TChannelRecord {
  uint8_t Complete; // 1: every settable field valid; 0: only marked fields
  uint8_t Active;   // read only
  uint8_t State;    // connection state 0..6, read only
  uint8_t Reserved3[5];
  double NextDue;                // read only; none = 2147483647.0
  double LastDownload;           // read only; none = 2147483647.0
  TChannelStatus Status;         // read only
  TRecordChars<80> DataFileName; // read only, no terminator
  TRecordText<30> Name;
  uint8_t NameMark;
  TRecordText<15> IP;
  uint8_t IPMark;
  uint8_t Reserved169[3];
  int32_t Port; // device port, or local listening port in the server role
  uint8_t PortMark;
  uint8_t Reserved177[3];
  uint8_t Server;
  uint8_t ServerMark;
  uint8_t LogEnable;
  uint8_t LogEnableMark;
  uint8_t Nvt;
  uint8_t NvtMark;
  uint8_t AutoActive;
  uint8_t AutoActiveMark;
  uint8_t Mode; // download mode 0..4
  uint8_t ModeMark;
  uint8_t DownloadFreq; // schedule code 1..13
  uint8_t DownloadFreqMark;
  TRecordText<150> FileDestDir;
  uint8_t FileDestDirMark;
  TRecordText<150> FileSrcDir;
  uint8_t FileSrcDirMark;
  TRecordText<30> FilePrefix;
  uint8_t FilePrefixMark;
  TRecordText<4> FileExt;
  uint8_t FileExtMark;
  TRecordText<30> FileDateFormat;
  uint8_t FileDateFormatMark;
  uint8_t FileDateEnable;
  uint8_t FileDateEnableMark;
  TRecordText<35> Pswd; // secret text; never logged
  uint8_t PswdMark;
  uint8_t Auth;
  uint8_t AuthMark;
  TRecordText<25> User;
  uint8_t UserMark;
  uint8_t Pasive;
  uint8_t PasiveMark;
  int32_t FtpPort;
  uint8_t FtpPortMark;
  uint8_t Reserved641[3];
  TRecordText<20> FtpFile;
  uint8_t FtpFileMark;
  uint8_t ShareReadOnly;
  uint8_t ShareReadOnlyMark;
  TRecordText<18> MAC;
  uint8_t MACMark;
};

static_assert(std::is_standard_layout_v<TChannelRecord>);
static_assert(std::is_trivially_copyable_v<TChannelRecord>);
static_assert(sizeof(TChannelRecord) == 688);

// A record with every byte zero (Complete 0, no marks, empty texts).
TChannelRecord EmptyChannelRecord();

// True when a field with this change mark carries a value in the record.
inline bool FieldApplies(const TChannelRecord &record, uint8_t mark) {
  return record.Complete != 0 || mark != 0;
}
