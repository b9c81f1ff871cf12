/*
 * Builds the About box from the product details. The maker's web address becomes a clickable link,
 * and activating it goes through a process-wide opener that callers can replace, as the tests do,
 * instead of launching the desktop browser.
 */
#include "gui/dialogs/about_form.h"

#include "gui/dialogs/dialog_support.h"
#include "gui/dialogs/product_info.h"
#include "ui_about_form.h"

#include <QDesktopServices>
#include <QIcon>
#include <QUrl>

namespace gui {

std::function<void(const QUrl &)> &TAboutForm::UrlOpener() {
  // There is one opener for the process. Assigning through the returned reference changes what
  // every later link activation does.
  static std::function<void(const QUrl &)> opener = [](const QUrl &url) {
    QDesktopServices::openUrl(url);
  };
  return opener;
}

TAboutForm::TAboutForm(QWidget *owner) : QDialog(owner), ui_(std::make_unique<Ui::TAboutForm>()) {
  ui_->setupUi(this);
  SetDialogBorder(this);
  setAttribute(Qt::WA_DeleteOnClose);
  ui_->ProgramIcon->setPixmap(ProgramIcon().pixmap(32, 32));
  ui_->ProductName->setText(ProductName());
  QFont nameFont = ui_->ProductName->font();
  nameFont.setBold(true);
  nameFont.setPointSizeF(nameFont.pointSizeF() * 1.5);
  ui_->ProductName->setFont(nameFont);
  ui_->Version->setText(VersionText());
  ui_->Copyright->setText(MakerName());
  const QString web = MakerWebAddress();
  ui_->Comments->setText(
      QStringLiteral("<a href=\"http://%1\" style=\"color:#0000ff\">%1</a>").arg(web));
  ui_->Comments->setAccessibleName(web);
  // The lambda looks up UrlOpener at each activation, so a replacement set after construction
  // still takes effect.
  connect(ui_->Comments, &QLabel::linkActivated, this,
          [](const QString &link) { UrlOpener()(QUrl(link)); });
  connect(ui_->OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

TAboutForm::~TAboutForm() = default;

QLabel *TAboutForm::Comments() const {
  return ui_->Comments;
}

} // namespace gui
