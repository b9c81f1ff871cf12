#pragma once
// A configuration file in the Windows INI form, read whole on construction
// and written whole by Save - and only by Save: changes that are not saved
// are dropped with the object, the file stays as it was.
//
// Rules (those of the platform INI functions the files were made for):
// section and key names are compared without regard to case; when a file
// holds a key (or a section) twice, the first one wins; names and values are
// trimmed, and one pair of matching quotes around a value is removed on read
// (a quoted value keeps its inner blanks). New keys are appended to their
// section, new sections to the file. Integers are decimal, booleans are
// written 1/0 and any non-zero number reads as true, binary values are two
// upper-case hexadecimal digits per byte.
//
// The file is kept line by line: a rewrite changes only the lines of the
// values written (and adds new ones), so comments, unknown sections and
// keys, spacing and line ends stay byte for byte where they were, and a
// rewrite without a change gives the same bytes (Save then leaves the file
// alone). Lines that are neither comments, headers nor "key=value" are kept
// and ignored. A section name that repeats is read as one section. Save
// writes the whole file to a temporary file beside it and renames it over
// the old one, so a write that is interrupted half-way leaves the old file
// intact; a file Save creates is readable by its owner only (it may hold
// secrets), an existing one keeps its permissions.
//
// Texts are stored as UTF-8. A file that is not valid UTF-8 is read as
// Latin-1 (a file from an older system keeps its names) and written back as
// UTF-8. Line breaks in a written value are turned into blanks: a value can
// never add lines (keys, sections) to the file.
//
// An IniFile is a plain object for one thread at a time; open one per piece
// of work (it reflects the file as it was when constructed).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class IniFile {
public:
  // Reads the file; a missing or unreadable file gives an empty document.
  explicit IniFile(const QString &fileName);
  // Drops unsaved changes; never writes.
  ~IniFile();
  IniFile(const IniFile &) = delete;
  IniFile &operator=(const IniFile &) = delete;

  const QString &FileName() const;

  bool SectionExists(const QString &section) const;
  bool ValueExists(const QString &section, const QString &key) const;
  QStringList ReadSections() const;                      // in file order
  QStringList ReadSection(const QString &section) const; // key names, in file order

  QString ReadString(const QString &section, const QString &key, const QString &def) const;
  // A value that is not a decimal number in the int range gives def.
  int ReadInteger(const QString &section, const QString &key, int def) const;
  bool ReadBool(const QString &section, const QString &key, bool def) const;
  // Hex digit pairs up to the first pair that is not one; empty when the key
  // is absent or empty.
  QByteArray ReadBinary(const QString &section, const QString &key) const;

  void WriteString(const QString &section, const QString &key, const QString &value);
  void WriteInteger(const QString &section, const QString &key, int value);
  void WriteBool(const QString &section, const QString &key, bool value);
  void WriteBinary(const QString &section, const QString &key, const QByteArray &value);

  void EraseSection(const QString &section);
  // Gives a section another name, its lines unchanged. False when from is
  // missing or to exists already.
  bool RenameSection(const QString &from, const QString &to);
  void DeleteKey(const QString &section, const QString &key);

  // The file content as Save writes it.
  QByteArray Text() const;
  // Writes the whole file (temporary file, then rename). False when any step
  // fails; the old file is then unchanged.
  bool Save();
  bool Modified() const;
  // The file was not valid UTF-8 and was read as Latin-1.
  bool ReadAsLatin1() const;

private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};
