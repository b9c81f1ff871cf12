/*
 * Presents a vector of TChannelObject as a flat table. Every cell's text, icon, accessible text
 * and font is computed in data() from the row object through the static helpers. Changes come only
 * through Append, Remove, Refresh, SetStatus and Clear. Each wraps its vector change in the
 * matching begin/end calls or emits dataChanged, so attached views update just the rows touched.
 * headerData indexes ChannelColumns by column number, so that list must follow the order of
 * TChannelColumn.
 */
#include "gui/main/channel_list_model.h"

#include "engine/base/date_format.h"
#include "engine/base/date_time.h"
#include "engine/base/engine_codes.h"
#include "gui/dialogs/list_box_h.h"
#include "gui/main/status_icons.h"

#include <QFont>

namespace gui {

const std::vector<TListBoxColumn> &ChannelColumns() {
  // The order matches TChannelColumn, since headerData reads entries by column index.
  static const std::vector<TListBoxColumn> columns = {{QStringLiteral("S"), 18},
                                                      {QStringLiteral("W"), 18},
                                                      {QStringLiteral("Channel Name"), 120},
                                                      {QStringLiteral("Status"), 80},
                                                      {QStringLiteral("Device"), 110},
                                                      {QStringLiteral("Next Due"), 100},
                                                      {QStringLiteral("Last Download"), 100},
                                                      {QStringLiteral("Data File"), 2000}};
  return columns;
}

int TChannelListModel::rowCount(const QModelIndex &parent) const {
  // A valid parent would ask for children, and the table has none, so it returns 0.
  return parent.isValid() ? 0 : Count();
}

int TChannelListModel::columnCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : colCount;
}

const TChannelObject *TChannelListModel::Object(int index) const {
  // Each mutating operation relies on this check, which gives null for a negative index or one at
  // or past Count().
  return index >= 0 && index < Count() ? &rows_[index] : nullptr;
}

QString TChannelListModel::StatusText(const TChannelObject &o) {
  // An inactive channel reads "Idle" whatever its state.
  if (!o.Active)
    return QStringLiteral("Idle");
  // The tests map state 1 to "Connecting...", states 2 to 4 to "Connected", and states 0, 5 and 6
  // to "Waiting...".
  switch (o.State) {
  case csConnecting:
    return QStringLiteral("Connecting...");
  case csConnected:
  case csDownloadAll:
  case csDeleteBuffer:
    return QStringLiteral("Connected");
  default:
    return QStringLiteral("Waiting...");
  }
}

int TChannelListModel::StatusIconOf(const TChannelObject &o) {
  if (!o.Active)
    return static_cast<int>(TStatusIcon::RedCross);
  // This range check depends on the enum order. State 5 falls inside it and gets the check mark
  // even though its text reads "Waiting...", while states 0 and 6 get the green cross.
  return static_cast<int>(o.State >= csConnecting && o.State <= csServerOpened
                              ? TStatusIcon::GreenCheck
                              : TStatusIcon::GreenCross);
}

bool TChannelListModel::HasWizardMark(const TChannelObject &o) {
  // The test is exact text equality, so any MAC text that differs from this string shows the mark.
  return o.MAC != QLatin1String("00:00:00:00:00:00");
}

QString TChannelListModel::DeviceText(const TChannelObject &o) {
  if (o.Mode == dmKb4Email)
    return QStringLiteral("E-mail attachements");
  // A server channel shows "*" in place of its address, so port 2001 gives "*:2001".
  return QStringLiteral("%1:%2")
      .arg(o.Server ? QStringLiteral("*") : o.Address)
      .arg(uint32_t(o.Port));
}

QString TChannelListModel::TimeText(double time) {
  // The "none" value is not decoded at all. A value that decodes to an invalid date, such as NaN,
  // also falls through to "-".
  const QDateTime decoded = IsDateTimeNone(time) ? QDateTime() : DecodeDateTime(time);
  return decoded.isValid() ? FormatDate(QStringLiteral("YY/MM/DD HH:NN"), decoded)
                           : QStringLiteral("-");
}

QVariant TChannelListModel::data(const QModelIndex &index, int role) const {
  // An invalid index or a row outside the list answers every role with an empty variant.
  const TChannelObject *o = index.isValid() ? Object(index.row()) : nullptr;
  if (!o)
    return {};
  const int column = index.column();
  if (role == Qt::DisplayRole) {
    switch (column) {
    case colName:
      return o->Name;
    case colStatus:
      return StatusText(*o);
    case colDevice:
      return DeviceText(*o);
    case colNextDue:
      return TimeText(o->NextDue);
    case colLastDownload:
      return TimeText(o->LastDownload);
    case colDataFile:
      return o->DataFile;
    default:
      return {};
    }
  }
  if (role == Qt::AccessibleTextRole) {
    if (column == colS)
      return StatusText(*o);
    // The W column reads as "Device " followed by the MAC when it shows the mark, and as empty
    // otherwise.
    if (column == colW)
      return HasWizardMark(*o) ? QStringLiteral("Device ") + o->MAC : QString();
    // Every other column reads exactly as it displays.
    return data(index, Qt::DisplayRole);
  }
  if (role == kStatusIconRole) {
    if (column == colS)
      return StatusIconOf(*o);
    // Only the S and W columns ever carry an icon.
    if (column == colW && HasWizardMark(*o))
      return static_cast<int>(TStatusIcon::Wizard);
    return {};
  }
  // Only the data file name is underlined. The delegate keeps that flag and ignores the rest of
  // this font.
  if (role == Qt::FontRole && column == colDataFile) {
    QFont font;
    font.setUnderline(true);
    return font;
  }
  return {};
}

QVariant TChannelListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Vertical headers and out-of-range sections get nothing.
  if (orientation != Qt::Horizontal || section < 0 || section >= colCount)
    return {};
  if (role == Qt::DisplayRole)
    return ChannelColumns()[section].Title;
  if (role == Qt::TextAlignmentRole)
    return int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

void TChannelListModel::Append(const TChannelRecord &record) {
  // Inserting at Count() is an append. beginInsertRows must run before push_back so views see the
  // row count change in order.
  beginInsertRows({}, Count(), Count());
  rows_.push_back(TChannelObject::FromRecord(record));
  endInsertRows();
}

void TChannelListModel::Remove(int index) {
  // An index outside the list is ignored without any signal.
  if (!Object(index))
    return;
  beginRemoveRows({}, index, index);
  rows_.erase(rows_.begin() + index);
  endRemoveRows();
}

void TChannelListModel::Refresh(int index, const TChannelRecord &record) {
  if (!Object(index))
    return;
  rows_[index].Refresh(record);
  // The signal covers one row from column S to the last column, so views repaint that line alone.
  emit dataChanged(this->index(index, 0), this->index(index, colCount - 1));
}

void TChannelListModel::SetStatus(int index, const TChannelStatus &status) {
  if (Object(index))
    rows_[index].Status = status; // shown in the status bar, not in a cell
}

void TChannelListModel::Clear() {
  // Nothing is reset on an empty list, so views get no needless modelReset.
  if (rows_.empty())
    return;
  beginResetModel();
  rows_.clear();
  endResetModel();
}

} // namespace gui
