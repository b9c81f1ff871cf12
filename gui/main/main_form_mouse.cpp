// Mouse and keys on the channel list.
#include "control/client/orlix_client.h"
#include "gui/dialogs/list_box_h.h"
#include "gui/main/main_form.h"
#include "ui_main_form.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace gui {

// True only when the pointer is on a row whose channel has a non-empty DataFile, and x lies
// between the data-file column's left edge and that edge plus the width of the name in the list's
// underlined font. The y position inside the row is not checked.
bool TMainForm::OverDataFileName(const QPoint &pos) const {
  QTreeView *view = ui_->ChannelListBox;
  const QModelIndex index = view->indexAt(pos);
  const TChannelObject *object = index.isValid() ? channels_.Object(index.row()) : nullptr;
  if (!object || object->DataFile.isEmpty())
    return false;
  QFont font = view->font();
  font.setUnderline(true);
  const int start = header_->ColumnX(colDataFile);
  return pos.x() >= start &&
         pos.x() < start + QFontMetrics(font).horizontalAdvance(object->DataFile);
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event) {
  QTreeView *view = ui_->ChannelListBox;
  // Return or Enter on the list opens the properties and is consumed. Other keys pass on to the
  // list.
  if (watched == view && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Properties();
      return true;
    }
    return false;
  }
  if (watched != view->viewport())
    return QMainWindow::eventFilter(watched, event);

  switch (event->type()) {
  case QEvent::MouseMove: {
    const auto *mouse = static_cast<QMouseEvent *>(event);
    view->viewport()->setCursor(
        OverDataFileName(mouse->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    return false;
  }
  case QEvent::MouseButtonPress: {
    const auto *mouse = static_cast<QMouseEvent *>(event);
    // Each press clears the double-click mark, so only the release right after a double click is
    // skipped.
    afterDoubleClick_ = false;
    if (mouse->button() == Qt::RightButton) {
      RightClick(mouse->position().toPoint());
      return true;
    }
    return false;
  }
  case QEvent::MouseButtonDblClick: {
    const auto *mouse = static_cast<QMouseEvent *>(event);
    // Double clicks with other buttons are consumed and do nothing.
    if (mouse->button() != Qt::LeftButton)
      return true;
    afterDoubleClick_ = true;
    // A double click on the data-file name does not open the properties. The release of the first
    // click has already shown the file there.
    if (!OverDataFileName(mouse->position().toPoint()))
      Properties();
    return true;
  }
  case QEvent::MouseButtonRelease: {
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
      return false;
    if (afterDoubleClick_) {
      // The release that ends a double click is not a click of its own.
      afterDoubleClick_ = false;
      return false;
    }
    // A plain left release updates the status bar, asks the engine for the current line's status,
    // opens the data file if the name was hit, and then recomputes which commands are enabled.
    hitNothing_ = false;
    ShowCurrentInStatusBar();
    const int line = CurrentLine();
    if (line >= 0)
      client_->RequestStatus(line);
    if (OverDataFileName(mouse->position().toPoint()))
      ShowDataFile();
    UpdateEnabling();
    return false;
  }
  default:
    return false;
  }
}

// A right click on an unselected row makes it the only selection. A right click on a selected row
// keeps a multi-row selection, and only the current index moves. A click on empty space sets
// hitNothing_, which turns off the line commands in the menu.
void TMainForm::RightClick(const QPoint &pos) {
  QTreeView *view = ui_->ChannelListBox;
  const QModelIndex hit = view->indexAt(pos);
  if (hit.isValid()) {
    hitNothing_ = false;
    QItemSelectionModel *selection = view->selectionModel();
    const QModelIndex line = channels_.index(hit.row(), 0);
    if (!selection->isRowSelected(hit.row(), {}))
      selection->select(line, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection->setCurrentIndex(line, QItemSelectionModel::NoUpdate);
  } else {
    hitNothing_ = true;
  }
  UpdateEnabling();
  channelMenu_->popup(view->viewport()->mapToGlobal(pos));
}

} // namespace gui
