#pragma once
// The wizard's three lists as item models over shared device objects.
//
// TFoundListModel: the found and added devices with a check box each; a
// line whose device MAC is already used by a channel is disabled and never
// checked. TStatusListModel: the device-information and authorization
// lists, one line per device with its address and status text.
//
// Both answer Qt::DisplayRole with the cell's text and give the line colours
// of the wizard: alternating backgrounds, dark text for checked or usable
// devices and grey text for the rest. GUI thread only.
#include "gui/wizard/wizard_device.h"

#include <QAbstractTableModel>
#include <QColor>
#include <memory>
#include <vector>

namespace gui {

using TDevicePtr = std::shared_ptr<TDeviceObject>;

// Colours of the wizard's lines.
inline const QColor kWizardGrey(0xBE, 0xBE, 0xBE);
inline const QColor kWizardOddLine(0xF5, 0xF5, 0xF5);

class TFoundListModel : public QAbstractTableModel {
  Q_OBJECT
public:
  enum Column { colCheck, colName, colMac, colAddress, colType, colInfo, colCount };
  using QAbstractTableModel::QAbstractTableModel;

  // Adds a line, enabled and checked unless `inUse`.
  void Add(TDevicePtr device, bool inUse);
  void Clear();
  int Count() const { return static_cast<int>(lines_.size()); }
  const TDevicePtr &Device(int row) const { return lines_[size_t(row)].Device; }
  bool Enabled(int row) const { return lines_[size_t(row)].Enabled; }
  bool Checked(int row) const { return lines_[size_t(row)].Checked; }
  bool AnyChecked() const;
  // True when a listed device has this MAC text (letter case ignored).
  bool HasMac(const QString &mac) const;
  // Checks every enabled line, or unchecks every line.
  void CheckAll(bool checked);
  void SetChecked(int row, bool checked);
  std::vector<TDevicePtr> CheckedDevices() const;

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  bool setData(const QModelIndex &index, const QVariant &value, int role) override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
  void CheckedChanged();

private:
  struct TLine {
    TDevicePtr Device;
    bool Enabled = true;
    bool Checked = true;
  };
  std::vector<TLine> lines_;
};

class TStatusListModel : public QAbstractTableModel {
  Q_OBJECT
public:
  enum Column { colAddress, colStatus, colCount };
  using QAbstractTableModel::QAbstractTableModel;

  void SetDevices(std::vector<TDevicePtr> devices);
  void Clear() { SetDevices({}); }
  int Count() const { return static_cast<int>(devices_.size()); }
  const TDevicePtr &Device(int row) const { return devices_[size_t(row)]; }
  const std::vector<TDevicePtr> &Devices() const { return devices_; }
  // Redraws the line of a device (every line when it is not listed).
  void Refresh(const TDeviceObject *device = nullptr);

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;

private:
  std::vector<TDevicePtr> devices_;
};

} // namespace gui
