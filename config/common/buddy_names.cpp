/*
 * For every label under `root` whose buddy has no accessible name, gives the buddy the label text
 * without single ampersands or one trailing colon, trimmed.
 */
#include "config/common/buddy_names.h"

#include <QLabel>
#include <QRegularExpression>

namespace config {

void NameBuddies(QWidget *root) {
  for (QLabel *label : root->findChildren<QLabel *>()) {
    QWidget *buddy = label->buddy();
    if (buddy == nullptr || !buddy->accessibleName().isEmpty())
      continue;
    QString name = label->text();
    name.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    if (name.endsWith(QLatin1Char(':')))
      name.chop(1);
    buddy->setAccessibleName(name.trimmed());
  }
}

} // namespace config
