#pragma once
// Draws the cells of the channel list: the line colours (the selection grey,
// every odd line a shade off the window colour), texts at the column's inset
// and vertically centred, the status and wizard icons, the underlined data
// file name.
#include <QStyledItemDelegate>

namespace gui {

inline constexpr QRgb kSelectedLineColor = 0xBEBEBE;
inline constexpr QRgb kOddLineColor = 0xF5F5F5;

class TChannelListDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter *painter, const QStyleOptionViewItem &option,
             const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

  // The line colour of a row.
  static QColor LineColor(const QStyleOptionViewItem &option, int row);
};

} // namespace gui
