#pragma once
// The stored settings of a channel (its own keys of a "[CHANNEL<n>]" INI
// section; the connection's keys follow them, see connection.h) with their
// defaults at creation. Each key is a row of the setting table
// (channel_setting_table.h), which reads and writes them.
//
// Keys in the order they are written:
//   Name, LogEnable, AutoActive, FileDestDir, FileSrcDir, FilePrefix,
//   FileExt, FileDateFormat, FileDateEnable, TmpFileName, DownloadFreq,
//   ShareReadOnly, MAC
// FilePrefix is written between double quotes so that its blanks survive
// the file. Folder defaults use "/" (patterns may use "\" as well).
//
// Plain value and functions, any thread.
#include <QString>
#include <cstdint>

class IniFile;

inline constexpr const char *DefaultFileDestDir = "$(DEST_DIR)/Quarvel/Orlix";
// The source folder read from a section that lacks the key (a new channel's
// source folder is empty).
inline constexpr const char *DefaultFileSrcDir = "$(SRC_DIR)/Quarvel/Orlix/Src";

struct TChannelSettings {
  QString Name = QStringLiteral("<Unknown>");
  bool LogEnable = true;
  bool AutoActive = true;
  QString FileDestDir = QString::fromLatin1(DefaultFileDestDir);
  QString FileSrcDir;
  QString FilePrefix = QStringLiteral("$(CHANNEL_NAME)");
  QString FileExt = QStringLiteral("txt");
  QString FileDateFormat = QStringLiteral("YYYYMMDD");
  bool FileDateEnable = true;
  QString TmpFileName; // the queue file's name; empty until generated
  uint8_t DownloadFreq = 1;
  bool ShareReadOnly = true;
  QString MAC = QStringLiteral("00:00:00:00:00:00");
};

// "CHANNEL" + index.
QString ChannelSection(int index);

// The prefix with its leading blanks removed (trailing blanks stay).
QString StripLeadingBlanks(const QString &text);

// Reads the keys of section into settings, each with its default when
// absent. False, and settings unchanged, when the section does not exist.
// A stored TmpFileName that is not a plain file name (a separator, "." or
// "..") is dropped, so a new queue file name is generated; an out-of-range
// DownloadFreq reads as 0 (never due).
bool ReadChannelSettings(const IniFile &ini, const QString &section, TChannelSettings &settings);

// Writes the keys of the table in order into section.
void WriteChannelSettings(IniFile &ini, const QString &section, const TChannelSettings &settings);
