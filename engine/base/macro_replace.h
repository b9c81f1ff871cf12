#pragma once
// Macro replacement in folder and file name patterns ("$(DEST_DIR)",
// "$(CHANNEL_NAME)", ...): every occurrence is replaced, letter case ignored.
// Replaced text is not scanned again by the same macro, so a value that
// contains its own macro name cannot loop.
#include <QString>
#include <initializer_list>
#include <utility>

QString ReplaceMacro(const QString &text, const QString &macro, const QString &value);

// Applies the pairs one after the other, in the given order; a later macro
// also matches inside values inserted by an earlier one.
QString ReplaceMacros(QString text, std::initializer_list<std::pair<QString, QString>> macros);
