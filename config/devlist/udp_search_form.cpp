/*
 * Choose builds the dialog, adds a line per KB2 device through AddDevice and runs it modally.
 * Every selection change goes through LineChosen, which keeps chosen_ and the OK button in step;
 * showEvent selects the first line when the dialog appears. OK accepts, Cancel rejects, and a
 * double click on a line clicks OK.
 */
#include "config/devlist/udp_search_form.h"

#include "config/devlist/device_line_delegate.h"
#include "devlib/udps/udps_config.h"
#include "devobj/udps/udps_object.h"
#include "ui_udp_search_form.h"

#include <QListWidgetItem>
#include <QPushButton>

namespace config {

TUdpSearchForm::TUdpSearchForm(QWidget *owner)
    : QDialog(owner, Qt::Tool), ui_(std::make_unique<Ui::TUdpSearchForm>()) {
  ui_->setupUi(this);
  // Parented to the list, so the list deletes the delegate.
  delegate_ = new TDeviceLineDelegate(ui_->ModulesListBox);
  ui_->ModulesListBox->setItemDelegate(delegate_);
  // Room for about nine lines and an address plus type name of about 44 average characters.
  ui_->ModulesListBox->setMinimumHeight(ui_->ModulesListBox->fontMetrics().height() * 9);
  ui_->ModulesListBox->setMinimumWidth(ui_->ModulesListBox->fontMetrics().averageCharWidth() * 44);
  connect(ui_->ModulesListBox, &QListWidget::itemSelectionChanged, this,
          &TUdpSearchForm::LineChosen);
  // The double click goes through OK's click, so it accepts exactly as OK does.
  connect(ui_->ModulesListBox, &QListWidget::itemDoubleClicked, ui_->OKButton, &QPushButton::click);
  connect(ui_->OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui_->CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

TUdpSearchForm::~TUdpSearchForm() = default;

void TUdpSearchForm::AddDevice(int index, const qvxapi::TUdpsDevice &device) {
  const QString address =
      QStringLiteral("%1:%2").arg(QString::fromStdString(device.Ip)).arg(device.Port);
  const QString typeName = QString::fromStdString(device.TypeName);
  auto *item = new QListWidgetItem(address + QStringLiteral("  ") + typeName);
  item->setData(IndexRole, index);
  item->setData(AddressRole, address);
  item->setData(TypeNameRole, typeName);
  // Measured before the line is added, so the column already fits the widest address when the list
  // paints.
  delegate_->FitAddress(ui_->ModulesListBox->fontMetrics(), address);
  ui_->ModulesListBox->addItem(item); // the list owns the line
}

void TUdpSearchForm::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  ui_->ModulesListBox->setFocus();
  if (ui_->ModulesListBox->count() > 0)
    ui_->ModulesListBox->setCurrentRow(0);
  // Called directly because an empty list emits no selection signal; without it OK would keep the
  // enabled state it had before showing.
  LineChosen();
}

void TUdpSearchForm::LineChosen() {
  const QList<QListWidgetItem *> selected = ui_->ModulesListBox->selectedItems();
  // The line's IndexRole, not its row, since skipped devices leave gaps between search indexes.
  chosen_ = selected.isEmpty() ? -1 : selected.first()->data(IndexRole).toInt();
  ui_->OKButton->setEnabled(chosen_ >= 0);
}

int TUdpSearchForm::Choose(QWidget *owner, const qvxapi::TUdps &search) {
  TUdpSearchForm form(owner);
  const int count = search.GetCount();
  for (int i = 0; i < count; ++i) {
    qvxapi::TUdpsDevice device;
    // A device that GetDevice cannot return (non-zero result) or that is not KB2 gets no line; `i`
    // is still passed on as its search index.
    if (search.GetDevice(i, &device) == 0 && device.Type == int(QVUDPS_TYPE_KB2))
      form.AddDevice(i, device);
  }
  if (form.exec() != QDialog::Accepted)
    return -1;
  return form.ChosenIndex();
}

} // namespace config
