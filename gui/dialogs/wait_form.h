#pragma once
// The wait dialog: a running bar and a status text that the user cannot close.
// At most one exists at a time.
//
//   ShowWait(owner, text): when a wait dialog is shown, only its text changes
//     and the call returns at once. Otherwise a dialog owned by `owner` opens
//     modally and the call returns only once HideWait closed it; the work
//     goes on meanwhile in event handlers (sockets, timers, queued calls),
//     which call ShowWait again to change the text and HideWait to end it.
//     So call the first ShowWait from a queued invocation, not from inside a
//     handler that has to return before the work can progress.
//   HideWait(): closes and forgets the shown dialog; nothing when none is.
//
// Window thread only.
#include <QDialog>

class QLabel;
class QProgressBar;

namespace gui {

void ShowWait(QWidget *owner, const QString &text);
void HideWait();

class TWaitForm : public QDialog {
  Q_OBJECT
public:
  explicit TWaitForm(QWidget *owner);

  void SetStatusText(const QString &text);
  QString StatusText() const;
  int Position() const;
  // Set by HideWait; until then every way of closing is refused.
  void AllowClose() { mayClose_ = true; }

  // The dialog being shown, or nullptr.
  static TWaitForm *Current();

  void reject() override;

protected:
  void closeEvent(QCloseEvent *event) override;
  void timerEvent(QTimerEvent *event) override;

private:
  QLabel *statusLabel_;
  QProgressBar *progressBar_;
  int position_ = 0;
  bool mayClose_ = false;
};

} // namespace gui
