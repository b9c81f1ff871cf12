// Authorization data, folders and the summary.
#include "engine/base/macro_replace.h"
#include "gui/properties/properties_checks.h"
#include "gui/properties/properties_form.h"
#include "gui/wizard/wizard_auth_form.h"
#include "gui/wizard/wizard_form.h"
#include "ui_wizard_form.h"

namespace gui {

// Rows beyond the model are ignored. An e-mail device opens the form with its user locked; only an
// accepted form changes the device and redraws its row.
void TWizardForm::AuthActivated(const QModelIndex &index) {
  if (!index.isValid() || index.row() >= auth_.Count())
    return;
  const TDevicePtr device = auth_.Device(index.row());
  TWizardAuthForm form(this, device->User, device->Password, device->Mode == wmKb4Email);
  if (form.exec() != QDialog::Accepted)
    return;
  device->User = form.User();
  device->Password = form.Password();
  auth_.Refresh(device.get());
}

void TWizardForm::BrowseFolder(bool destination) {
  const QString title = destination ? QStringLiteral("Select destination path:")
                                    : QStringLiteral("Select source path:");
  // With no chooser set, or a cancelled choice, the edit keeps its text.
  const QString folder =
      TPropertiesForm::FolderChooser ? TPropertiesForm::FolderChooser(this, title) : QString();
  if (folder.isEmpty())
    return;
  if (destination)
    ui_->DestDirEdit->setText(ChosenFolderPattern(folder, QStringLiteral("/Quarvel/Orlix")));
  else
    ui_->SrcDirEdit->setText(ChosenFolderPattern(folder, QStringLiteral("/Quarvel/Orlix/Src")));
}

QString TWizardForm::SummaryText() const {
  QStringList lines{QStringLiteral("These devices will be added:")};
  int count = 0;
  for (const TDevicePtr &d : info_.Devices()) {
    if (!d->Supported)
      continue;
    ++count;
    lines << QStringLiteral("\t%1 - %2%3").arg(DrawnAddress(*d), d->ModeText, d->Detail);
  }
  const auto expand = [this](const QString &text) {
    return ReplaceMacros(
        text, {{QStringLiteral("$(SRC_DIR)"), srcDir_}, {QStringLiteral("$(DEST_DIR)"), destDir_}});
  };
  lines << QStringLiteral("\nNumber of new devices: %1").arg(count)
        << QStringLiteral("\nSource directory:")
        << QLatin1Char('\t') + expand(ui_->SrcDirEdit->text())
        << QStringLiteral("\nDestination directory:")
        << QLatin1Char('\t') + expand(ui_->DestDirEdit->text());
  return lines.join(QLatin1Char('\n'));
}

void TWizardForm::AuthNext() {
  ui_->Memo1->setPlainText(SummaryText());
  ShowPage(wpSummary);
}

} // namespace gui
