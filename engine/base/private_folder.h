#pragma once
// Folders that hold secrets (the per-user folder with the INI file) are
// created for their owner only.
#include <QString>

// Creates folder and every missing folder above it with mode 0700; folders
// that exist keep their mode. True when folder exists afterwards.
bool MakePrivatePath(const QString &folder);
