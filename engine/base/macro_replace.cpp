/*
 * Replaces every occurrence of a macro name, ignoring case. The list form applies the pairs in
 * order, each on the previous result.
 */
#include "engine/base/macro_replace.h"

QString ReplaceMacro(const QString &text, const QString &macro, const QString &value) {
  if (macro.isEmpty())
    return text;
  QString out = text;
  out.replace(macro, value, Qt::CaseInsensitive);
  return out;
}

QString ReplaceMacros(QString text, std::initializer_list<std::pair<QString, QString>> macros) {
  for (const auto &[macro, value] : macros)
    text = ReplaceMacro(text, macro, value);
  return text;
}
