/*
 * Serves log lines as a flat, single-column list, one row per line, and trims the oldest block in
 * Append once the list grows past its limit.
 */
#include "gui/main/log_list_model.h"

namespace gui {

int TLogListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant TLogListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= lines_.size())
    return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
    return lines_[index.row()];
  return {};
}

void TLogListModel::Append(const QString &text) {
  // Trimming starts only above kMaxLines: at 501 lines the first 100 go, leaving 401, and the
  // append makes 402.
  if (lines_.size() > kMaxLines) {
    beginRemoveRows({}, 0, kDropLines - 1);
    lines_.erase(lines_.begin(), lines_.begin() + kDropLines);
    endRemoveRows();
  }
  const int row = static_cast<int>(lines_.size());
  beginInsertRows({}, row, row);
  lines_.append(text);
  endInsertRows();
}

void TLogListModel::Clear() {
  beginResetModel();
  lines_.clear();
  endResetModel();
}

} // namespace gui
