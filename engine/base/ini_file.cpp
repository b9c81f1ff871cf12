#include "engine/base/ini_file.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace {

enum class TLineKind { Blank, Comment, Section, Key, Other };

// One line of the file as read, or as written by a change. Text holds the
// line without its end; Eol the end as it was ("\r\n", "\n", "\r", or empty
// for a last line without one).
struct TLine {
  QString Text;
  QByteArray Eol;
  TLineKind Kind = TLineKind::Other;
  QString Name;  // section or key name, trimmed
  QString Value; // key value, trimmed, quotes kept
};

// A section header and the lines up to the next header. The block before
// the first header has no header and the empty name.
struct TBlock {
  std::vector<TLine> Lines; // with the header, when there is one
  bool HasHeader = false;
  bool Erased = false;
  QString Name;
  // Lower-case key name -> its first line in Lines.
  QHash<QString, int> Keys;
};

bool IsSpace(QChar c) {
  return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

QString Trim(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsSpace(text[begin]))
    ++begin;
  while (end > begin && IsSpace(text[end - 1]))
    --end;
  return text.mid(begin, end - begin).toString();
}

void Classify(TLine &line) {
  const QString trimmed = Trim(line.Text);
  line.Name.clear();
  line.Value.clear();
  if (trimmed.isEmpty()) {
    line.Kind = TLineKind::Blank;
  } else if (trimmed.front() == u';' || trimmed.front() == u'#') {
    line.Kind = TLineKind::Comment;
  } else if (trimmed.front() == u'[') {
    // A header without "]" is not one; the line is kept and ignored.
    const qsizetype close = trimmed.indexOf(u']');
    line.Kind = close < 0 ? TLineKind::Other : TLineKind::Section;
    if (close >= 0)
      line.Name = Trim(QStringView(trimmed).mid(1, close - 1));
  } else if (const qsizetype eq = trimmed.indexOf(u'='); eq > 0) {
    line.Kind = TLineKind::Key;
    line.Name = Trim(QStringView(trimmed).left(eq));
    line.Value = Trim(QStringView(trimmed).mid(eq + 1));
    if (line.Name.isEmpty())
      line.Kind = TLineKind::Other;
  } else {
    line.Kind = TLineKind::Other;
  }
}

QString Unquote(QString value) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front())
    return value.mid(1, value.size() - 2);
  return value;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  if (c >= u'a' && c <= u'f')
    return c - u'a' + 10;
  return -1;
}

// The file's text: UTF-8 when it is valid UTF-8, otherwise Latin-1 (a file
// from an older system keeps its names). Sets latin1 accordingly.
QString Decode(const QByteArray &raw, bool &latin1) {
  QStringDecoder utf8(QStringDecoder::Utf8,
                      QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = utf8.decode(raw);
  latin1 = utf8.hasError();
  return latin1 ? QString::fromLatin1(raw) : text;
}

} // namespace

struct IniFile::Impl {
  QString fileName;
  QByteArray original; // the bytes read; a save that would write them again is skipped
  bool existed = false;
  bool latin1 = false;
  bool bom = false;
  QByteArray newEol = "\n";   // line end for lines written new: the file's own
  std::vector<TBlock> blocks; // blocks[0] is the part before the first header
  // Lower-case section name -> its blocks in file order (a name may repeat).
  QHash<QString, std::vector<int>> sections;
  bool modified = false;

  void Parse(const QString &text);
  void IndexKeys(int block);
  void IndexSections();
  const std::vector<int> *Blocks(const QString &section) const;
  // The first line of key in section: block and line, or {-1, -1}.
  std::pair<int, int> Find(const QString &section, const QString &key) const;
  int AppendSection(const QString &section);
  void EnsureEndsWithEol();
};

void IniFile::Impl::Parse(const QString &text) {
  blocks.assign(1, TBlock{});
  bool firstEol = true;
  qsizetype start = 0;
  const qsizetype n = text.size();
  while (start < n) {
    qsizetype end = start;
    while (end < n && text[end] != u'\r' && text[end] != u'\n')
      ++end;
    TLine line;
    line.Text = text.mid(start, end - start);
    if (end < n) {
      const bool crlf = text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n';
      line.Eol = crlf ? QByteArray("\r\n") : QByteArray(1, char(text[end].unicode()));
      if (firstEol) {
        newEol = line.Eol;
        firstEol = false;
      }
      end += crlf ? 2 : 1;
    }
    start = end;
    Classify(line);
    if (line.Kind == TLineKind::Section) {
      TBlock block;
      block.HasHeader = true;
      block.Name = line.Name;
      block.Lines.push_back(std::move(line));
      blocks.push_back(std::move(block));
    } else {
      blocks.back().Lines.push_back(std::move(line));
    }
  }
  for (int i = 0; i < int(blocks.size()); ++i)
    IndexKeys(i);
  IndexSections();
}

void IniFile::Impl::IndexKeys(int b) {
  TBlock &block = blocks[size_t(b)];
  block.Keys.clear();
  for (int i = 0; i < int(block.Lines.size()); ++i) {
    const TLine &line = block.Lines[size_t(i)];
    if (line.Kind != TLineKind::Key)
      continue;
    const QString lower = line.Name.toLower();
    if (!block.Keys.contains(lower)) // the first one wins
      block.Keys.insert(lower, i);
  }
}

void IniFile::Impl::IndexSections() {
  sections.clear();
  for (int b = 0; b < int(blocks.size()); ++b) {
    const TBlock &block = blocks[size_t(b)];
    // The part before the first header counts as a section only when it
    // holds keys.
    if (block.Erased || (!block.HasHeader && block.Keys.isEmpty()))
      continue;
    sections[block.Name.toLower()].push_back(b);
  }
}

const std::vector<int> *IniFile::Impl::Blocks(const QString &section) const {
  const auto it = sections.constFind(section.toLower());
  return it == sections.constEnd() ? nullptr : &it.value();
}

std::pair<int, int> IniFile::Impl::Find(const QString &section, const QString &key) const {
  const std::vector<int> *found = Blocks(section);
  if (found == nullptr)
    return {-1, -1};
  const QString lower = key.toLower();
  for (const int b : *found) {
    const auto it = blocks[size_t(b)].Keys.constFind(lower);
    if (it != blocks[size_t(b)].Keys.constEnd())
      return {b, it.value()};
  }
  return {-1, -1};
}

void IniFile::Impl::EnsureEndsWithEol() {
  for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
    if (b->Erased || b->Lines.empty())
      continue;
    if (b->Lines.back().Eol.isEmpty())
      b->Lines.back().Eol = newEol;
    return;
  }
}

int IniFile::Impl::AppendSection(const QString &section) {
  EnsureEndsWithEol();
  // A blank line between sections, unless the file is empty or ends in one.
  bool empty = true;
  bool endsBlank = false;
  for (auto b = blocks.rbegin(); b != blocks.rend() && empty; ++b) {
    if (b->Erased || b->Lines.empty())
      continue;
    empty = false;
    endsBlank = b->Lines.back().Kind == TLineKind::Blank;
  }
  TBlock block;
  block.HasHeader = true;
  block.Name = section;
  if (!empty && !endsBlank)
    block.Lines.push_back(TLine{QString(), newEol, TLineKind::Blank, {}, {}});
  TLine header{u'[' + section + u']', newEol, TLineKind::Section, section, {}};
  block.Lines.push_back(std::move(header));
  blocks.push_back(std::move(block));
  const int index = int(blocks.size()) - 1;
  sections[section.toLower()].push_back(index);
  return index;
}

IniFile::IniFile(const QString &fileName) : d_(std::make_unique<Impl>()) {
  d_->fileName = fileName;
  QFile file(fileName);
  if (file.open(QIODevice::ReadOnly)) {
    d_->original = file.readAll();
    d_->existed = true;
  }
  QString text = Decode(d_->original, d_->latin1);
  if (!d_->latin1 && text.startsWith(QChar(0xFEFF))) {
    d_->bom = true;
    text.remove(0, 1);
  }
  d_->Parse(text);
}

IniFile::~IniFile() = default;

const QString &IniFile::FileName() const {
  return d_->fileName;
}

bool IniFile::Modified() const {
  return d_->modified;
}

bool IniFile::ReadAsLatin1() const {
  return d_->latin1;
}

bool IniFile::SectionExists(const QString &section) const {
  return d_->Blocks(section) != nullptr;
}

bool IniFile::ValueExists(const QString &section, const QString &key) const {
  return d_->Find(section, key).first >= 0;
}

QStringList IniFile::ReadSections() const {
  QStringList out;
  for (const TBlock &block : d_->blocks) {
    if (block.Erased || (!block.HasHeader && block.Keys.isEmpty()))
      continue;
    if (!out.contains(block.Name, Qt::CaseInsensitive))
      out << block.Name;
  }
  return out;
}

QStringList IniFile::ReadSection(const QString &section) const {
  QStringList out;
  const std::vector<int> *found = d_->Blocks(section);
  if (found == nullptr)
    return out;
  for (const int b : *found)
    for (const TLine &line : d_->blocks[size_t(b)].Lines)
      if (line.Kind == TLineKind::Key && !out.contains(line.Name, Qt::CaseInsensitive))
        out << line.Name;
  return out;
}

QString IniFile::ReadString(const QString &section, const QString &key, const QString &def) const {
  const auto [b, l] = d_->Find(section, key);
  if (b < 0)
    return def;
  return Unquote(d_->blocks[size_t(b)].Lines[size_t(l)].Value);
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
  const QString text = ReadString(section, key, QString());
  QByteArray out;
  for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
    const int hi = HexDigit(text[i].unicode());
    const int lo = HexDigit(text[i + 1].unicode());
    if (hi < 0 || lo < 0)
      break;
    out.append(char(hi << 4 | lo));
  }
  return out;
}

void IniFile::WriteString(const QString &section, const QString &key, const QString &value) {
  QString clean = value;
  clean.replace(u'\r', u' ').replace(u'\n', u' ');
  const auto [b, l] = d_->Find(section, key);
  if (b >= 0) {
    TLine &line = d_->blocks[size_t(b)].Lines[size_t(l)];
    // An unchanged value keeps its line as it is (spacing included).
    if (line.Value == Trim(clean))
      return;
    // The spelling the file uses for the key stays.
    line.Text = line.Name + u'=' + clean;
    Classify(line);
    d_->modified = true;
    return;
  }
  const std::vector<int> *found = d_->Blocks(section);
  const int target = found != nullptr ? found->front() : d_->AppendSection(section);
  TBlock &block = d_->blocks[size_t(target)];
  // After the section's last key: comments and blank lines that lead to the
  // next section stay with it.
  size_t at = block.Lines.size();
  while (at > 1 && block.Lines[at - 1].Kind != TLineKind::Key &&
         block.Lines[at - 1].Kind != TLineKind::Section)
    --at;
  if (at > 0 && block.Lines[at - 1].Eol.isEmpty())
    block.Lines[at - 1].Eol = d_->newEol;
  TLine line{key + u'=' + clean, d_->newEol, TLineKind::Key, {}, {}};
  Classify(line);
  block.Lines.insert(block.Lines.begin() + qsizetype(at), std::move(line));
  d_->IndexKeys(target);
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
  const std::vector<int> *found = d_->Blocks(section);
  if (found == nullptr)
    return;
  for (const int b : *found)
    d_->blocks[size_t(b)].Erased = true;
  d_->sections.remove(section.toLower());
  d_->modified = true;
}

bool IniFile::RenameSection(const QString &from, const QString &to) {
  if (d_->Blocks(from) == nullptr || d_->Blocks(to) != nullptr)
    return false;
  const std::vector<int> found = *d_->Blocks(from);
  for (const int b : found) {
    TBlock &block = d_->blocks[size_t(b)];
    if (!block.HasHeader)
      return false; // keys before the first header have no header to rename
  }
  for (const int b : found) {
    TBlock &block = d_->blocks[size_t(b)];
    TLine &header = *std::find_if(block.Lines.begin(), block.Lines.end(), [](const TLine &line) {
      return line.Kind == TLineKind::Section;
    });
    const qsizetype open = header.Text.indexOf(u'[');
    const qsizetype close = header.Text.indexOf(u']', open);
    header.Text = header.Text.left(open + 1) + to + header.Text.mid(close);
    Classify(header);
    block.Name = to;
  }
  d_->sections.remove(from.toLower());
  d_->sections[to.toLower()] = found;
  d_->modified = true;
  return true;
}

void IniFile::DeleteKey(const QString &section, const QString &key) {
  const std::vector<int> *found = d_->Blocks(section);
  if (found == nullptr)
    return;
  const QString lower = key.toLower();
  for (const int b : *found) {
    TBlock &block = d_->blocks[size_t(b)];
    const auto before = block.Lines.size();
    std::erase_if(block.Lines, [&lower](const TLine &line) {
      return line.Kind == TLineKind::Key && line.Name.toLower() == lower;
    });
    if (block.Lines.size() != before) {
      d_->IndexKeys(b);
      d_->modified = true;
    }
  }
}

QByteArray IniFile::Text() const {
  QByteArray out;
  out.reserve(d_->original.size() + 1024);
  if (d_->bom)
    out += "\xEF\xBB\xBF";
  for (const TBlock &block : d_->blocks) {
    if (block.Erased)
      continue;
    for (const TLine &line : block.Lines) {
      out += line.Text.toUtf8();
      out += line.Eol;
    }
  }
  return out;
}

bool IniFile::Save() {
  const QByteArray text = Text();
  // Nothing changed on disk: the file (and its time stamp) stays.
  if (d_->existed && text == d_->original && QFileInfo::exists(d_->fileName)) {
    d_->modified = false;
    return true;
  }
  QSaveFile file(d_->fileName);
  // Never fall back to writing in place: the old file must stay whole.
  file.setDirectWriteFallback(false);
  const bool created = !QFileInfo::exists(d_->fileName);
  if (!file.open(QIODevice::WriteOnly))
    return false;
  // The file may hold secrets: a new one is for its owner only. An existing
  // file keeps the permissions it has.
  if (created && ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
    file.cancelWriting();
    return false;
  }
  if (file.write(text) != text.size()) {
    file.cancelWriting();
    return false;
  }
  if (!file.commit())
    return false;
  d_->original = text;
  d_->existed = true;
  d_->latin1 = false;
  d_->modified = false;
  return true;
}
