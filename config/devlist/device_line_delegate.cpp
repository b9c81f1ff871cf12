/*
 * Paints each device line from its address and type-name roles rather than from its display text,
 * with the type column at one offset shared by all lines. FitAddress, called for each added line,
 * only ever moves that offset right; rows are given at least 18 pixels of height.
 */
#include "config/devlist/device_line_delegate.h"

#include "config/devlist/udp_search_form.h"

#include <QPainter>

namespace config {

namespace {
constexpr int kTextLeft = 4;
const QColor kSelected(0xBE, 0xBE, 0xBE);
const QColor kOddLine(0xF5, 0xF5, 0xF5);
} // namespace

void TDeviceLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette &pal = option.palette;
  painter->save();
  // Selection wins over striping; of the unselected rows, odd ones (1, 3, ...) are light grey and
  // even ones take the palette's base colour.
  painter->fillRect(option.rect, selected               ? kSelected
                                 : index.row() % 2 == 1 ? kOddLine
                                                        : pal.color(QPalette::Base));
  painter->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
  const QString address = index.data(TUdpSearchForm::AddressRole).toString();
  QRect r = option.rect.adjusted(kTextLeft, 0, 0, 0);
  painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, address);
  // The type name starts at the shared column measured from the row's left edge, not right after
  // this row's address.
  r.setLeft(option.rect.left() + typeColumn_);
  painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                    index.data(TUdpSearchForm::TypeNameRole).toString());
  painter->restore();
}

void TDeviceLineDelegate::FitAddress(const QFontMetrics &metrics, const QString &address) {
  // An address 120 pixels wide needs 4 + 120 + 16 = 140; std::max keeps the widest need so far, so
  // the column never moves left.
  typeColumn_ = std::max(typeColumn_, kTextLeft + metrics.horizontalAdvance(address) + 16);
}

QSize TDeviceLineDelegate::sizeHint(const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // A font 12 pixels high gives 16, which is raised to the 18-pixel minimum.
  size.setHeight(std::max(18, option.fontMetrics.height() + 4));
  return size;
}

} // namespace config
