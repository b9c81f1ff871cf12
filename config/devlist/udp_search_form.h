#pragma once
// TUdpSearchForm ("Device List"): lets the configurator's user pick one KB2
// device from the result of a search. Each line shows a device's address and
// port and its type name and remembers the device's index in the search
// object's list, which is what the dialog hands back.
#include <QDialog>
#include <memory>

namespace Ui {
class TUdpSearchForm;
}

namespace qvxapi {
class TUdps;
struct TUdpsDevice;
} // namespace qvxapi

namespace config {

class TDeviceLineDelegate;

class TUdpSearchForm : public QDialog {
  Q_OBJECT
public:
  // Roles of a line besides Qt::DisplayRole ("address:port  type name").
  enum Role { IndexRole = Qt::UserRole, AddressRole, TypeNameRole };

  explicit TUdpSearchForm(QWidget *owner = nullptr);
  ~TUdpSearchForm() override;

  // One line for the device at `index` of the search list.
  void AddDevice(int index, const qvxapi::TUdpsDevice &device);
  // The chosen search-list index, -1 while none is chosen.
  int ChosenIndex() const { return chosen_; }

  // Builds the dialog with a line for every KB2 device of the search's list,
  // in list order, shows it modally and returns the chosen search-list index,
  // or -1 when the dialog was cancelled or nothing was chosen.
  static int Choose(QWidget *owner, const qvxapi::TUdps &search);

protected:
  void showEvent(QShowEvent *event) override;

private:
  void LineChosen();

  std::unique_ptr<Ui::TUdpSearchForm> ui_;
  TDeviceLineDelegate *delegate_ = nullptr; // owned by the list
  int chosen_ = -1;
};

} // namespace config
