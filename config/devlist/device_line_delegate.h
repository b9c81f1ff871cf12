#pragma once
// Paints a line of the device list: "address:port" at the left edge and the
// type name in a second column; selected lines on grey, the others
// alternating between a light and the window's background.
#include <QStyledItemDelegate>

namespace config {

class TDeviceLineDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Makes the type column start right of `address` when it would not.
  void FitAddress(const QFontMetrics &metrics, const QString &address);
  void paint(QPainter *painter, const QStyleOptionViewItem &option,
             const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
  int typeColumn_ = 100; // pixels from the left edge
};

} // namespace config
