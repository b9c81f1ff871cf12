#include "gui/dialogs/list_box_h.h"

#include <QHeaderView>
#include <QTreeView>

namespace gui {

TListBoxH::TListBoxH(QTreeView *view, const std::vector<TListBoxColumn> &columns) : view_(view) {
  view->setRootIsDecorated(false);
  view->setItemsExpandable(false);
  view->setUniformRowHeights(true);
  view->setAllColumnsShowFocus(true);
  QHeaderView *header = view->header();
  header->setSectionsMovable(false);
  header->setStretchLastSection(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setMinimumSectionSize(12);
  header->setAccessibleName(QStringLiteral("Columns"));
  // The widths are pixels of a font whose characters average 4.4 pixels;
  // they scale with the font in use, so the texts fit at any font size. The
  // last column takes the rest of the line.
  const double scale = view->fontMetrics().averageCharWidth() / 4.4;
  for (int i = 0; i + 1 < static_cast<int>(columns.size()); ++i)
    header->resizeSection(i, static_cast<int>(columns[i].Width * (scale > 1.0 ? scale : 1.0)));
}

int TListBoxH::ColumnX(int n) const {
  const QHeaderView *header = view_->header();
  int x = kTextInset;
  for (int i = 0; i < n && i < header->count(); ++i)
    x += header->sectionSize(i);
  return x - header->offset();
}

QHeaderView *TListBoxH::Header() const {
  return view_->header();
}

} // namespace gui
