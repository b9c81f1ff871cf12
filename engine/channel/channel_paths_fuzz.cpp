// Macro values from outside (channel name, address, port) must never change
// the shape of an expanded path: the folder stays one level below the
// configured one and the file name prefix stays a plain name.
#include "engine/channel/channel_paths.h"

#include <QDir>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool ok) {
  if (!ok)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Three values separated by zero bytes.
  QString parts[3];
  int which = 0;
  QByteArray current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && which < 2) {
      parts[which++] = QString::fromLatin1(current);
      current.clear();
    } else {
      current.append(char(data[i]));
    }
  }
  parts[which] = QString::fromLatin1(current);

  const TPatternValues values{"/base/dest", "/base/src", parts[0], parts[1], parts[2]};
  const QString folder = ExpandDestFolder("$(DEST_DIR)/$(CHANNEL_NAME)_$(IP)_$(PORT)", values);
  Check(folder.startsWith("/base/dest/"));
  const QString leaf = folder.mid(QString("/base/dest/").size());
  Check(!leaf.isEmpty() && !leaf.contains(u'/') && leaf != "." && leaf != "..");
  Check(QDir::cleanPath(folder) == folder);

  const QString src = ExpandSrcFolder("$(SRC_DIR)/$(CHANNEL_NAME)", values);
  Check(src == "/base/src" || (src.startsWith("/base/src/") && !src.mid(10).contains(u'/') &&
                               src.mid(10) != "." && src.mid(10) != ".."));

  const QString prefix = ExpandPrefix("$(CHANNEL_NAME)$(IP)$(PORT)", values);
  Check(!prefix.contains(u'/') && !prefix.contains(u'\\'));
  return 0;
}

extern "C" void orlix_fuzz_seeds(std::vector<std::vector<uint8_t>> *seeds) {
  const char *const values[][3] = {{"PBX", "192.168.1.5", "23"},
                                   {"..", "..", ".."},
                                   {"../../etc", "/", "\\"},
                                   {".", ".", "."},
                                   {"a/b\\c", "...", "x\ny"}};
  for (const auto &v : values) {
    const std::string s = std::string(v[0]) + '\0' + v[1] + '\0' + v[2];
    seeds->emplace_back(s.begin(), s.end());
  }
}
