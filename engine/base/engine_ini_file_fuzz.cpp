// Any file content: reading never fails or reaches outside the data, and a
// rewrite keeps what a reader sees (sections, and the first value of each key).
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Scratch {
  QString path = QDir::tempPath() + QStringLiteral("/engine_ini_fuzz_%1.ini").arg(getpid());
  ~Scratch() { QFile::remove(path); }
};

// Sections in name order (keys outside any section are written first, so
// section order may change), keys in file order.
QStringList Snapshot(const IniFile &ini) {
  QStringList out;
  for (const QString &section : ini.ReadSections()) {
    if (section.isEmpty() && ini.ReadSection(section).isEmpty())
      continue; // "[]" without keys has nothing to write back
    QString block = "[" + section + "]";
    for (const QString &key : ini.ReadSection(section))
      block += "\n" + key + "=" + ini.ReadString(section, key, "<none>");
    out << block;
  }
  out.sort();
  return out;
}

bool WriteFile(const QString &path, const char *data, qint64 size) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data, size) == size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Scratch scratch;
  if (!WriteFile(scratch.path, reinterpret_cast<const char *>(data), qint64(size)))
    return 0;
  QStringList before;
  QByteArray rewritten;
  {
    IniFile ini(scratch.path);
    before = Snapshot(ini);
    (void)ini.ReadInteger("GENERAL", "ControlPort", 1234);
    (void)ini.ReadBinary("CHANNEL0", "Pswd");
    (void)ReadPassword(ini);
    (void)ReadSecret(ini, "CHANNEL0", "Pswd", "x");
    rewritten = ini.Text();
  }
  // Save writes Text() through a synced temporary file; plain writes keep
  // this loop fast.
  if (!WriteFile(scratch.path, rewritten.constData(), rewritten.size()))
    return 0;
  if (Snapshot(IniFile(scratch.path)) != before)
    std::abort();

  const std::string token(reinterpret_cast<const char *>(data), size);
  (void)CheckToken(token);
  (void)AnswerToken(token, PasswordKeyFromText("tamba"));
  return 0;
}

extern "C" void orlix_fuzz_seeds(std::vector<std::vector<uint8_t>> *seeds) {
  const char *samples[] = {
      "; comment\n\n[GENERAL]\nLogFileEnable=1\nPassword=00112233445566778899AABBCCDDEEFF"
      "00112233445566778899AABBCCDDEEFF\n[CHANNEL0]\nName=\"A \"\nPswd=ABCD\n; tail\n",
      "[a]\r\nk = v \r\n[A]\r\nK=w\r\n[]\r\nx=1\r\n",
      "key=before any section\n[s\nbroken=1\n]=2\n=3\n[t]x\n# c\n",
  };
  for (const char *s : samples)
    seeds->emplace_back(s, s + std::char_traits<char>::length(s));
}
