/*
 * Paints every cell of the channel list by hand. It first fills the row background from LineColor,
 * then draws any icon the model returns under kStatusIconRole, then draws the display text. The
 * text sits on one line, is vertically centred and is cut with an ellipsis at the right inside the
 * header's text inset. Of the model's Qt::FontRole it takes only the underline flag. sizeHint
 * keeps a minimum line height.
 */
#include "gui/main/channel_list_delegate.h"

#include "gui/dialogs/list_box_h.h"
#include "gui/main/channel_list_model.h"
#include "gui/main/status_icons.h"

#include <QPainter>

namespace gui {

QColor TChannelListDelegate::LineColor(const QStyleOptionViewItem &option, int row) {
  // Selection wins over striping. An unselected row 3 gives 3 % 2 = 1 and takes the odd colour,
  // while row 0 or 2 takes the palette's Base colour.
  if (option.state & QStyle::State_Selected)
    return QColor::fromRgb(kSelectedLineColor);
  return row % 2 ? QColor::fromRgb(kOddLineColor) : option.palette.color(QPalette::Base);
}

void TChannelListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const {
  // The font and pen set below are undone by restore at the end, so they do not carry over to the
  // next cell drawn with the same painter.
  painter->save();
  const bool selected = option.state & QStyle::State_Selected;
  painter->fillRect(option.rect, LineColor(option, index.row()));

  const QVariant icon = index.data(kStatusIconRole);
  if (icon.isValid()) {
    // "S" sits 3 pixels into the line, "W" one pixel into its column.
    const int inset = index.column() == colS ? 3 : 1;
    // The icon is vertically centred with integer division. If the line were 20 pixels high and
    // the icon 16, its top would sit 2 pixels below the line's top.
    const QRect target(option.rect.left() + inset,
                       option.rect.top() + (option.rect.height() - kStatusIconSize) / 2,
                       kStatusIconSize, kStatusIconSize);
    // The model stores the icon as an int, so it is cast back to TStatusIcon here.
    StatusIcon(static_cast<TStatusIcon>(icon.toInt())).paint(painter, target);
  }

  const QString text = index.data(Qt::DisplayRole).toString();
  if (!text.isEmpty()) {
    QFont font = option.font;
    // Only the underline bit is copied, so the family and size stay those of the view and are not
    // replaced by the default QFont the model returns.
    if (const QVariant f = index.data(Qt::FontRole); f.isValid())
      font.setUnderline(f.value<QFont>().underline());
    painter->setFont(font);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect textRect =
        option.rect.adjusted(TListBoxH::kTextInset, 0, -TListBoxH::kTextInset, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width()));
  }
  painter->restore();
}

QSize TChannelListDelegate::sizeHint(const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // 18 pixels at the default font; more when the font is larger.
  size.setHeight(qMax(18, option.fontMetrics.height() + 5));
  return size;
}

} // namespace gui
