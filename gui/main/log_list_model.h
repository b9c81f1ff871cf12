#pragma once
// The log list: the newest engine and connection messages. It stays bounded:
// when it holds more than kMaxLines lines, the kDropLines oldest go before
// the next one is added.
#include <QAbstractListModel>
#include <QStringList>

namespace gui {

class TLogListModel : public QAbstractListModel {
  Q_OBJECT
public:
  static constexpr int kMaxLines = 500;
  static constexpr int kDropLines = 100;

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;

  void Append(const QString &text);
  void Clear();
  const QStringList &Lines() const { return lines_; }

private:
  QStringList lines_;
};

} // namespace gui
