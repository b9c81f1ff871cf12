#include "engine/base/ini_file.h"

#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <QFile>
#include <QSaveFile>
#include <string>

struct IniFile::Impl {
  QString fileName;
  // Case-blind names, several values per key kept in file order (the first
  // is the one read), no multi-line values.
  CSimpleIniA ini{true, true, false};
  // Comment lines after the last entry, which the parser would drop.
  std::string tail;
  bool modified = false;
};

namespace {

std::string Utf8(const QString &text) {
  return text.toUtf8().toStdString();
}

bool IsBlankOrComment(const std::string &line) {
  const size_t first = line.find_first_not_of(" \t\r");
  return first == std::string::npos || line[first] == ';' || line[first] == '#';
}

// Splits text into the part the parser reads and the trailing block of
// comment and blank lines. A text of comments only is kept whole as the tail.
std::pair<std::string, std::string> SplitTail(const std::string &text) {
  size_t end = text.size();
  size_t tailStart = end;
  while (end > 0) {
    size_t lineStart = text.rfind('\n', end - 1);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    if (!IsBlankOrComment(text.substr(lineStart, end - lineStart)))
      break;
    tailStart = lineStart;
    end = lineStart == 0 ? 0 : lineStart - 1;
  }
  std::string tail = text.substr(tailStart);
  if (tail.find_first_of(";#") == std::string::npos)
    tail.clear();
  // The rest of the file is written with plain line feeds.
  std::erase(tail, '\r');
  return {text.substr(0, tailStart), tail};
}

// Makes text safe for the parser: a zero byte would end the text early (and a
// rewrite would lose the rest of the file), and a "[" line without "]" would
// make the parser take the following lines into a section name. Both are
// dropped, as lines the parser cannot read are.
std::string Sanitize(std::string text) {
  std::erase(text, '\0');
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    end = end == std::string::npos ? text.size() : end;
    const size_t first = text.find_first_not_of(" \t", start);
    const bool brokenHeader = first < end && text[first] == '[' && text.find(']', first) >= end;
    size_t next = end;
    while (next < text.size() && (text[next] == '\r' || text[next] == '\n'))
      ++next;
    if (!brokenHeader)
      out.append(text, start, next - start);
    start = next;
  }
  return out;
}

QString Unquote(QString value) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front())
    return value.mid(1, value.size() - 2);
  return value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

} // namespace

IniFile::IniFile(const QString &fileName) : d_(std::make_unique<Impl>()) {
  d_->fileName = fileName;
  d_->ini.SetSpaces(false);
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    return;
  const QByteArray raw = file.readAll();
  auto [body, tail] = SplitTail(Sanitize(raw.toStdString()));
  d_->tail = std::move(tail);
  if (d_->ini.LoadData(body) < 0)
    d_->ini.Reset();
}

IniFile::~IniFile() {
  if (d_->modified)
    Save();
}

const QString &IniFile::FileName() const {
  return d_->fileName;
}

bool IniFile::Modified() const {
  return d_->modified;
}

bool IniFile::SectionExists(const QString &section) const {
  return d_->ini.SectionExists(Utf8(section).c_str());
}

bool IniFile::ValueExists(const QString &section, const QString &key) const {
  return d_->ini.KeyExists(Utf8(section).c_str(), Utf8(key).c_str());
}

QStringList IniFile::ReadSections() const {
  CSimpleIniA::TNamesDepend names;
  d_->ini.GetAllSections(names);
  names.sort(CSimpleIniA::Entry::LoadOrder());
  QStringList out;
  for (const auto &name : names)
    out << QString::fromUtf8(name.pItem);
  return out;
}

QStringList IniFile::ReadSection(const QString &section) const {
  CSimpleIniA::TNamesDepend names;
  if (!d_->ini.GetAllKeys(Utf8(section).c_str(), names))
    return {};
  names.sort(CSimpleIniA::Entry::LoadOrder());
  QStringList out;
  for (const auto &name : names) {
    const QString key = QString::fromUtf8(name.pItem);
    if (!out.contains(key, Qt::CaseInsensitive))
      out << key;
  }
  return out;
}

QString IniFile::ReadString(const QString &section, const QString &key, const QString &def) const {
  const char *value = d_->ini.GetValue(Utf8(section).c_str(), Utf8(key).c_str(), nullptr);
  if (value == nullptr)
    return def;
  return Unquote(QString::fromUtf8(value));
}

int IniFile::ReadInteger(const QString &section, const QString &key, int def) const {
  bool ok = false;
  const int value = ReadString(section, key, QString()).trimmed().toInt(&ok, 10);
  return ok ? value : def;
}

bool IniFile::ReadBool(const QString &section, const QString &key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

QByteArray IniFile::ReadBinary(const QString &section, const QString &key) const {
  const QByteArray text = ReadString(section, key, QString()).toLatin1();
  QByteArray out;
  for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0)
      break;
    out.append(char(hi << 4 | lo));
  }
  return out;
}

void IniFile::WriteString(const QString &section, const QString &key, const QString &value) {
  QString clean = value;
  clean.replace(u'\r', u' ').replace(u'\n', u' ');
  const std::string s = Utf8(section);
  std::string k = Utf8(key);
  // Keep the spelling the file already uses for this key.
  CSimpleIniA::TNamesDepend names;
  if (d_->ini.GetAllKeys(s.c_str(), names)) {
    for (const auto &name : names) {
      if (QString::fromUtf8(name.pItem).compare(key, Qt::CaseInsensitive) == 0) {
        k = name.pItem;
        break;
      }
    }
  }
  d_->ini.SetValue(s.c_str(), k.c_str(), Utf8(clean).c_str(), nullptr, true);
  d_->modified = true;
}

void IniFile::WriteInteger(const QString &section, const QString &key, int value) {
  WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString &section, const QString &key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::WriteBinary(const QString &section, const QString &key, const QByteArray &value) {
  WriteString(section, key, QString::fromLatin1(value.toHex().toUpper()));
}

void IniFile::EraseSection(const QString &section) {
  if (d_->ini.Delete(Utf8(section).c_str(), nullptr, true))
    d_->modified = true;
}

void IniFile::DeleteKey(const QString &section, const QString &key) {
  if (d_->ini.Delete(Utf8(section).c_str(), Utf8(key).c_str(), false))
    d_->modified = true;
}

QByteArray IniFile::Text() const {
  std::string text;
  d_->ini.Save(text, false);
  if (!d_->tail.empty()) {
    if (!text.empty())
      text += "\n";
    text += d_->tail;
  }
  return QByteArray::fromStdString(text);
}

bool IniFile::Save() {
  const QByteArray text = Text();
  QSaveFile file(d_->fileName);
  // Never fall back to writing in place: the old file must stay whole.
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly))
    return false;
  if (file.write(text) != text.size()) {
    file.cancelWriting();
    return false;
  }
  if (!file.commit())
    return false;
  d_->modified = false;
  return true;
}
