/*
 * Pins every field of TChannelRecord to its wire offset at compile time and builds the all-zero
 * record. A layout change fails the build here instead of shifting bytes on the control protocol.
 */
#include "engine/base/channel_record.h"

#include <cstring>

// The wire layout; any change here breaks every peer of the control protocol.
static_assert(offsetof(TChannelRecord, Complete) == 0);
static_assert(offsetof(TChannelRecord, Active) == 1);
static_assert(offsetof(TChannelRecord, State) == 2);
// Complete, Active, State and Reserved3[5] fill bytes 0..7, so the first double starts aligned at
// 8.
static_assert(offsetof(TChannelRecord, NextDue) == 8);
static_assert(offsetof(TChannelRecord, LastDownload) == 16);
static_assert(offsetof(TChannelRecord, Status) == 24);
// Status is 16 bytes starting at 24, and DataFileName's 80 bytes have no terminator, which puts
// Name at 120.
static_assert(offsetof(TChannelRecord, DataFileName) == 40);
static_assert(offsetof(TChannelRecord, Name) == 120);
// Each mark follows its text's terminator. Name is 30 bytes plus one, so its mark sits at 120 + 31
// = 151.
static_assert(offsetof(TChannelRecord, NameMark) == 151);
static_assert(offsetof(TChannelRecord, IP) == 152);
static_assert(offsetof(TChannelRecord, IPMark) == 168);
// IPMark at 168 and Reserved169[3] bring Port to 172, a multiple of 4.
static_assert(offsetof(TChannelRecord, Port) == 172);
static_assert(offsetof(TChannelRecord, PortMark) == 176);
static_assert(offsetof(TChannelRecord, Server) == 180);
static_assert(offsetof(TChannelRecord, ServerMark) == 181);
static_assert(offsetof(TChannelRecord, LogEnable) == 182);
static_assert(offsetof(TChannelRecord, LogEnableMark) == 183);
static_assert(offsetof(TChannelRecord, Nvt) == 184);
static_assert(offsetof(TChannelRecord, NvtMark) == 185);
static_assert(offsetof(TChannelRecord, AutoActive) == 186);
static_assert(offsetof(TChannelRecord, AutoActiveMark) == 187);
static_assert(offsetof(TChannelRecord, Mode) == 188);
static_assert(offsetof(TChannelRecord, ModeMark) == 189);
static_assert(offsetof(TChannelRecord, DownloadFreq) == 190);
static_assert(offsetof(TChannelRecord, DownloadFreqMark) == 191);
static_assert(offsetof(TChannelRecord, FileDestDir) == 192);
// Each 150-byte directory takes 151 bytes with its terminator: 192 + 151 = 343, and FileSrcDir
// repeats the pattern from 344.
static_assert(offsetof(TChannelRecord, FileDestDirMark) == 343);
static_assert(offsetof(TChannelRecord, FileSrcDir) == 344);
static_assert(offsetof(TChannelRecord, FileSrcDirMark) == 495);
static_assert(offsetof(TChannelRecord, FilePrefix) == 496);
static_assert(offsetof(TChannelRecord, FilePrefixMark) == 527);
static_assert(offsetof(TChannelRecord, FileExt) == 528);
static_assert(offsetof(TChannelRecord, FileExtMark) == 533);
static_assert(offsetof(TChannelRecord, FileDateFormat) == 534);
static_assert(offsetof(TChannelRecord, FileDateFormatMark) == 565);
static_assert(offsetof(TChannelRecord, FileDateEnable) == 566);
static_assert(offsetof(TChannelRecord, FileDateEnableMark) == 567);
static_assert(offsetof(TChannelRecord, Pswd) == 568);
static_assert(offsetof(TChannelRecord, PswdMark) == 604);
static_assert(offsetof(TChannelRecord, Auth) == 605);
static_assert(offsetof(TChannelRecord, AuthMark) == 606);
static_assert(offsetof(TChannelRecord, User) == 607);
static_assert(offsetof(TChannelRecord, UserMark) == 633);
static_assert(offsetof(TChannelRecord, Pasive) == 634);
static_assert(offsetof(TChannelRecord, PasiveMark) == 635);
static_assert(offsetof(TChannelRecord, FtpPort) == 636);
static_assert(offsetof(TChannelRecord, FtpPortMark) == 640);
// FtpPortMark and Reserved641[3] fill bytes 640..643 after the four-byte port.
static_assert(offsetof(TChannelRecord, FtpFile) == 644);
static_assert(offsetof(TChannelRecord, FtpFileMark) == 665);
static_assert(offsetof(TChannelRecord, ShareReadOnly) == 666);
static_assert(offsetof(TChannelRecord, ShareReadOnlyMark) == 667);
static_assert(offsetof(TChannelRecord, MAC) == 668);
// MACMark is the last byte, and with the size check in the header the record is 688 bytes.
static_assert(offsetof(TChannelRecord, MACMark) == 687);

TChannelRecord EmptyChannelRecord() {
  TChannelRecord record;
  // Zeroing every byte, reserved ones included, gives Complete 0 and no marks, so FieldApplies is
  // false for every field and every byte of the image sent by memcpy has a set value.
  std::memset(&record, 0, sizeof record);
  return record;
}
