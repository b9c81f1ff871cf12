/*
 * Implements the single modal wait dialog behind ShowWait and HideWait. A process-wide guarded
 * pointer holds the shown form. When it is set, ShowWait only changes the text; otherwise ShowWait
 * creates a form, runs its modal loop and deletes it afterwards. HideWait clears the pointer,
 * lifts the close ban and ends the loop. Until then reject and closeEvent refuse every close, and
 * a timer advances the bar.
 */
#include "gui/dialogs/wait_form.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace gui {
namespace {

QPointer<TWaitForm> &CurrentWait() {
  // The QPointer turns null by itself if the form is deleted some other way, for example together
  // with its owner.
  static QPointer<TWaitForm> current;
  return current;
}

// The bar fills in about a second (100 steps) and starts again.
constexpr int kTickMs = 10;

} // namespace

TWaitForm::TWaitForm(QWidget *owner) : QDialog(owner) {
  setObjectName(QStringLiteral("TWaitForm"));
  setWindowTitle(QStringLiteral("Please wait..."));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  setModal(true);
  auto *layout = new QVBoxLayout(this);
  statusLabel_ = new QLabel(QStringLiteral("Wait..."), this);
  statusLabel_->setObjectName(QStringLiteral("StatusLabel"));
  statusLabel_->setMinimumWidth(240);
  statusLabel_->setWordWrap(true);
  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName(QStringLiteral("ProgressBar"));
  progressBar_->setRange(0, 100);
  progressBar_->setTextVisible(false);
  progressBar_->setAccessibleName(QStringLiteral("Progress"));
  layout->addWidget(statusLabel_);
  layout->addWidget(progressBar_);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  startTimer(kTickMs);
}

void TWaitForm::SetStatusText(const QString &text) {
  statusLabel_->setText(text);
}
QString TWaitForm::StatusText() const {
  return statusLabel_->text();
}
int TWaitForm::Position() const {
  return position_;
}

TWaitForm *TWaitForm::Current() {
  return CurrentWait().data();
}

void TWaitForm::reject() {
  if (mayClose_)
    QDialog::reject();
}

void TWaitForm::closeEvent(QCloseEvent *event) {
  if (mayClose_)
    QDialog::closeEvent(event);
  else
    event->ignore();
}

void TWaitForm::timerEvent(QTimerEvent *) {
  // Counts from 0 up to the maximum of 100, then wraps to 0, one step per tick.
  position_ = position_ < progressBar_->maximum() ? position_ + 1 : 0;
  progressBar_->setValue(position_);
}

void ShowWait(QWidget *owner, const QString &text) {
  if (TWaitForm *shown = CurrentWait()) {
    shown->SetStatusText(text);
    return;
  }
  // Parented to the owner so it opens over it (and goes with it); deleted
  // here once its modal loop ends.
  QPointer<TWaitForm> form = new TWaitForm(owner);
  // Ownership stays with this function: the form is deleted after exec returns, not when it
  // closes.
  form->setAttribute(Qt::WA_DeleteOnClose, false);
  form->SetStatusText(text);
  CurrentWait() = form;
  form->exec();
  // Cleared only if the pointer still names this form.
  if (CurrentWait() == form)
    CurrentWait() = nullptr;
  // Deleting a null pointer does nothing, so a form that already went with its owner is not freed
  // twice.
  delete form.data();
}

void HideWait() {
  TWaitForm *shown = CurrentWait();
  if (!shown)
    return;
  CurrentWait() = nullptr;
  shown->AllowClose();
  shown->done(QDialog::Accepted);
}

} // namespace gui
