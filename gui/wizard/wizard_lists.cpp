/*
 * Implements the two table models over shared device pointers. TFoundListModel keeps one line per
 * device with its own enabled and checked flags. It reports every check change through
 * CheckedChanged so the form can re-evaluate its buttons, and it lets the view toggle only the
 * check column of enabled lines, through flags and setData. TStatusListModel only mirrors a vector
 * of devices whose status text the readers change in place, so callers must call Refresh after
 * each change for the view to redraw. Both models shade lines by row parity.
 */
#include "gui/wizard/wizard_lists.h"

#include <QBrush>

namespace gui {
namespace {

// Odd rows get the light background, and even rows return an empty variant so the view keeps its
// default: row 0 default, row 1 shaded, row 2 default.
QVariant LineBackground(int row) {
  return row % 2 == 1 ? QVariant(QBrush(kWizardOddLine)) : QVariant();
}

} // namespace

// The line is appended, so its row equals the old count. A device in use gets Enabled and Checked
// both false, and stays that way because SetChecked and CheckAll never check a disabled line.
void TFoundListModel::Add(TDevicePtr device, bool inUse) {
  const int row = Count();
  beginInsertRows({}, row, row);
  lines_.push_back({std::move(device), !inUse, !inUse});
  endInsertRows();
  emit CheckedChanged();
}

void TFoundListModel::Clear() {
  beginResetModel();
  // Copied out first: freeing a device closes its readers, which must not
  // find the list half cleared.
  std::vector<TLine> gone;
  gone.swap(lines_);
  endResetModel();
  // Devices still held elsewhere through their shared pointers, such as in a status list, outlive
  // this clear.
  gone.clear();
  emit CheckedChanged();
}

bool TFoundListModel::AnyChecked() const {
  for (const TLine &l : lines_)
    if (l.Checked)
      return true;
  return false;
}

bool TFoundListModel::HasMac(const QString &mac) const {
  for (const TLine &l : lines_)
    if (l.Device->Mac.compare(mac, Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

void TFoundListModel::CheckAll(bool checked) {
  for (TLine &l : lines_)
    l.Checked = checked && l.Enabled;
  // A single dataChanged covers the whole table; it is skipped on an empty list, which has no rows
  // to name.
  if (!lines_.empty())
    emit dataChanged(index(0, 0), index(Count() - 1, colCount - 1));
  emit CheckedChanged();
}

void TFoundListModel::SetChecked(int row, bool checked) {
  // Out-of-range rows and disabled lines are ignored without any signal.
  if (row < 0 || row >= Count() || !lines_[size_t(row)].Enabled)
    return;
  lines_[size_t(row)].Checked = checked;
  emit dataChanged(index(row, 0), index(row, colCount - 1));
  emit CheckedChanged();
}

std::vector<TDevicePtr> TFoundListModel::CheckedDevices() const {
  std::vector<TDevicePtr> out;
  for (const TLine &l : lines_)
    if (l.Checked)
      out.push_back(l.Device);
  return out;
}

int TFoundListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : Count();
}

int TFoundListModel::columnCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : colCount;
}

QVariant TFoundListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= Count())
    return {};
  const TLine &l = lines_[size_t(index.row())];
  const TDeviceObject &d = *l.Device;
  switch (role) {
  case Qt::DisplayRole:
  case Qt::AccessibleTextRole:
    switch (index.column()) {
    case colName:
      return d.Name;
    case colMac:
      return d.Mac;
    case colAddress:
      return DrawnAddress(d);
    case colType:
      return d.IsKb4 ? QStringLiteral("KB4") : QStringLiteral("KB2");
    // A disabled line always says it is in use, even for a device found by the search; otherwise
    // only devices whose Found flag is false get the remote note.
    case colInfo:
      if (!l.Enabled)
        return QStringLiteral("Device is already in use");
      return d.Found ? QString() : QStringLiteral("Remote device");
    // The check column has no text, but for accessibility it reads "checked" or "unchecked".
    default:
      return role == Qt::AccessibleTextRole
                 ? QVariant(l.Checked ? QStringLiteral("checked") : QStringLiteral("unchecked"))
                 : QVariant();
    }
  case Qt::CheckStateRole:
    if (index.column() == colCheck)
      return l.Checked ? Qt::Checked : Qt::Unchecked;
    return {};
  case Qt::ForegroundRole:
    // Text is grey whenever a line is unchecked, including an enabled line the user unchecked.
    return QBrush(l.Checked ? QColor(Qt::black) : kWizardGrey);
  case Qt::BackgroundRole:
    return LineBackground(index.row());
  default:
    return {};
  }
}

bool TFoundListModel::setData(const QModelIndex &index, const QVariant &value, int role) {
  if (!index.isValid() || index.column() != colCheck || role != Qt::CheckStateRole)
    return false;
  // Any value other than Qt::Checked unchecks; true is returned even when SetChecked ignored a
  // disabled or out-of-range row.
  SetChecked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

Qt::ItemFlags TFoundListModel::flags(const QModelIndex &index) const {
  if (!index.isValid() || index.row() >= Count())
    return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  // Disabled lines stay selectable but not enabled, and only the check column of an enabled line
  // is user-checkable.
  if (lines_[size_t(index.row())].Enabled) {
    f |= Qt::ItemIsEnabled;
    if (index.column() == colCheck)
      f |= Qt::ItemIsUserCheckable;
  }
  return f;
}

QVariant TFoundListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return {};
  // The titles are indexed by the Column enum; the check column has an empty title.
  static const char *const titles[] = {"",          "Device Name", "Device MAC",
                                       "Device IP", "Type",        "Info"};
  return section >= 0 && section < colCount ? QString::fromLatin1(titles[section]) : QVariant();
}

void TStatusListModel::SetDevices(std::vector<TDevicePtr> devices) {
  beginResetModel();
  // As in the found list's Clear, the old vector is swapped out so that its devices are released
  // only after endResetModel, when the function returns.
  std::vector<TDevicePtr> gone;
  gone.swap(devices_);
  devices_ = std::move(devices);
  endResetModel();
}

void TStatusListModel::Refresh(const TDeviceObject *device) {
  // With nullptr every row is redrawn; a pointer that matches no row redraws nothing.
  for (int row = 0; row < Count(); ++row)
    if (device == nullptr || devices_[size_t(row)].get() == device)
      emit dataChanged(index(row, 0), index(row, colCount - 1));
}

int TStatusListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : Count();
}

int TStatusListModel::columnCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : colCount;
}

QVariant TStatusListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= Count())
    return {};
  const TDeviceObject &d = *devices_[size_t(index.row())];
  switch (role) {
  case Qt::DisplayRole:
    // Every column except the address shows the device's status text.
    return index.column() == colAddress ? DrawnAddress(d) : d.StatusText;
  case Qt::ForegroundRole:
    // Grey marks devices the readers have not judged supported.
    return QBrush(d.Supported ? QColor(Qt::black) : kWizardGrey);
  case Qt::BackgroundRole:
    return LineBackground(index.row());
  default:
    return {};
  }
}

} // namespace gui
