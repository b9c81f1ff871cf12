#pragma once
// The files the operator programs keep for their user: the per-user folder,
// the standalone engine's INI file seeded from an example, the operator
// program's connection settings.
#include <QString>

namespace gui {

// "<GenericConfigLocation>/Quarvel/Orlix": created (with every missing folder
// above it) readable by the user only, since the INI files in it hold secrets.
QString DefaultConfigDir();
bool MakeConfigDir(const QString &dir);

// Copies the first of `candidates` that exists to `target` unless `target`
// exists already; the copy is readable by the user only.
void SeedFile(const QString &target, const QStringList &candidates);

// The example configuration an installed system provides, or empty.
QString InstalledExampleIni();

struct TClientEndpoint {
  QString Address = QStringLiteral("127.0.0.1");
  int Port = 1234;
};
// [GENERAL] Address and Port of the operator program's INI file.
TClientEndpoint ReadClientIni(const QString &path);
bool WriteClientIni(const QString &path, const TClientEndpoint &endpoint);

} // namespace gui
