/*
 * Wraps the program's wait dialog, whose modal loop must not start inside the handler that asks
 * for it. Show queues one RunQueued that opens the box from the event loop; Hide before it runs
 * cancels the opening, and the flags record which state the box is in.
 */
#include "config/window/wait_box.h"

#include "gui/dialogs/wait_form.h"

namespace config {

TWaitBox::TWaitBox(QWidget *owner) : QObject(owner), owner_(owner) {}

void TWaitBox::Open(const QString &text) {
  if (!wanted_)
    Show(text);
}

void TWaitBox::Show(const QString &text) {
  text_ = text;
  wanted_ = true;
  if (shown_) {
    gui::ShowWait(owner_, text_); // an open box only changes its text
    return;
  }
  if (!queued_) {
    queued_ = true;
    QMetaObject::invokeMethod(this, &TWaitBox::RunQueued, Qt::QueuedConnection);
  }
}

void TWaitBox::Hide() {
  wanted_ = false;
  if (shown_) {
    shown_ = false;
    gui::HideWait();
  }
}

void TWaitBox::RunQueued() {
  queued_ = false;
  if (!wanted_ || shown_)
    return;
  shown_ = true;
  const unsigned session = ++session_;
  const QPointer<TWaitBox> alive(this);
  gui::ShowWait(owner_, text_); // returns once the box was closed
  // A Hide and a new opening inside the modal loop move session_ on and give shown_ to the newer
  // box, so only the matching session clears it; `alive` covers this object being deleted while
  // the dialog runs.
  if (alive && session == session_)
    shown_ = false;
}

} // namespace config
