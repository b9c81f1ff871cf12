#pragma once
// The channel list as a model: one row per TChannelObject, in the engine's
// order. Rows change only through the operations below, which the window
// calls from the control client's events; a change touches its row alone.
//
// Every cell answers Qt::DisplayRole with the text it shows (the "S" and "W"
// columns, which show icons, answer Qt::AccessibleTextRole), so assistive
// technology reads the list as the user sees it.
#include "gui/dialogs/list_box_h.h"
#include "gui/main/channel_object.h"

#include <QAbstractTableModel>
#include <vector>

namespace gui {

enum TChannelColumn {
  colS,
  colW,
  colName,
  colStatus,
  colDevice,
  colNextDue,
  colLastDownload,
  colDataFile,
  colCount
};

// Roles the delegate paints from.
inline constexpr int kStatusIconRole = Qt::UserRole + 1; // TStatusIcon, or invalid for none

class TChannelListModel : public QAbstractTableModel {
  Q_OBJECT
public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  int Count() const { return static_cast<int>(rows_.size()); }
  // nullptr for an index outside the list.
  const TChannelObject *Object(int index) const;

  void Append(const TChannelRecord &record);
  void Remove(int index);
  void Refresh(int index, const TChannelRecord &record);
  void SetStatus(int index, const TChannelStatus &status);
  void Clear();

  // Texts as the list shows them.
  static QString StatusText(const TChannelObject &object);
  static QString DeviceText(const TChannelObject &object);
  static QString TimeText(double time);
  static int StatusIconOf(const TChannelObject &object); // a TStatusIcon
  static bool HasWizardMark(const TChannelObject &object);

private:
  std::vector<TChannelObject> rows_;
};

// Column titles and widths of the list header.
const std::vector<TListBoxColumn> &ChannelColumns();

} // namespace gui
