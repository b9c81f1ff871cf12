#pragma once
// TListBoxH: the titled, resizable column header of a list. It sets up the
// header of a model/view list (a QTreeView without tree decoration): one
// section per column with its title and width, the last one stretching to the
// right edge, borders the user can drag; the view repaints its lines while a
// border moves, so the columns follow live.
#include <QString>
#include <vector>

class QHeaderView;
class QTreeView;

namespace gui {

struct TListBoxColumn {
  QString Title;
  int Width; // pixels at the default font
};

class TListBoxH {
public:
  // The view keeps its model; the header's sections must match the model's
  // columns. The view is not owned.
  TListBoxH(QTreeView *view, const std::vector<TListBoxColumn> &columns);

  // Where column n's content starts inside a line: the current widths of the
  // columns before it plus the 2-pixel inset every cell draws its text at.
  int ColumnX(int n) const;

  QHeaderView *Header() const;
  QTreeView *View() const { return view_; }

  static constexpr int kTextInset = 2;

private:
  QTreeView *view_;
};

} // namespace gui
