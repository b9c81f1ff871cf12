#pragma once
// Expansion of a channel's folder and file name patterns.
//
// Patterns may use "\" or "/" as separator; expanded folders always use "/".
// Macros ("$(DEST_DIR)", "$(SRC_DIR)", "$(CHANNEL_NAME)", "$(IP)", "$(PORT)")
// are replaced at every occurrence, letter case ignored.
//
// The two default folders come from the engine's configuration and are taken
// as paths. The channel name, address and port can come from a device (the
// install wizard names channels after what a device reports), so their values
// are made inert first (SafeMacroValue): they can neither add a folder level
// nor climb out of the configured folder.
//
// Pure functions except CreateFolder; callable from any thread.
#include <QString>

struct TPatternValues {
  QString DestDir;     // "$(DEST_DIR)", already defaulted to the program's folder
  QString SrcDir;      // "$(SRC_DIR)", likewise
  QString ChannelName; // "$(CHANNEL_NAME)"
  QString IP;          // "$(IP)"
  QString Port;        // "$(PORT)", decimal
};

// A macro value that cannot change the shape of a path: "/" and "\" become
// "_", control characters become "_", every run of two or more dots becomes
// as many "_", and a lone "." becomes "_".
QString SafeMacroValue(const QString &value);

// Destination folder: "$(DEST_DIR)" first, then "$(SRC_DIR)", the channel
// name, the address and the port; "\" turned into "/"; trailing separators
// removed (a bare "/" stays).
QString ExpandDestFolder(const QString &pattern, const TPatternValues &values);

// Source folder: as ExpandDestFolder with "$(SRC_DIR)" replaced before
// "$(DEST_DIR)".
QString ExpandSrcFolder(const QString &pattern, const TPatternValues &values);

// File name prefix: channel name, address and port replaced; "<" and ">"
// removed, ":" turned into "."; separators turned into "_" so that the prefix
// stays a plain file name whatever the pattern or the values hold.
QString ExpandPrefix(const QString &pattern, const TPatternValues &values);

// "/" and "\" turned into "_": for every other piece of a data file name (the
// formatted date, the extension).
QString PlainFileName(const QString &text);

// The data file name base + "." + ext made a name a file can have: never "."
// or ".." (a "_" goes in front), and at most the system's name length in
// bytes (NAME_MAX), cut from the end of the base first, then of the
// extension, never inside a character.
QString DataFileName(const QString &base, const QString &ext);

// Creates the folder with every missing parent; true when it exists after the
// call. Failures are left for the later file open to report.
bool CreateFolder(const QString &path);
