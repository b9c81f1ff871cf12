#pragma once
// Tests only (header only): answers the modal dialogs a window opens, so that
// a test never blocks on them. A timer looks at the active modal widget every
// few milliseconds, also inside the dialogs' own event loops; every message
// box is recorded and answered, other dialogs go to `onDialog` (the wait
// dialog, which the program closes itself, is left alone when it is unset).
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

namespace config {

class ModalWatcher {
public:
  struct Box {
    QMessageBox::Icon icon;
    QString title;
    QString text;
  };

  ModalWatcher() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }

  // Buttons pressed in the next boxes, in order; a box beyond them gets its
  // escape button (Cancel, or OK when it has only that).
  std::deque<QMessageBox::StandardButton> answers;
  // Called once for every other modal dialog.
  std::function<void(QWidget *)> onDialog;
  std::vector<Box> boxes;

private:
  void Look() {
    QWidget *w = QApplication::activeModalWidget();
    if (w == nullptr || !w->isVisible())
      return;
    for (const QPointer<QWidget> &seen : handled_)
      if (seen == w)
        return;
    if (auto *box = qobject_cast<QMessageBox *>(w)) {
      handled_.push_back(w);
      boxes.push_back({box->icon(), box->windowTitle(), box->text()});
      QAbstractButton *button = nullptr;
      if (!answers.empty()) {
        button = box->button(answers.front());
        answers.pop_front();
      }
      if (button == nullptr)
        button = box->escapeButton();
      if (button == nullptr)
        button = box->defaultButton();
      if (button == nullptr && !box->buttons().isEmpty())
        button = box->buttons().first();
      if (button != nullptr)
        button->click();
    } else if (onDialog) {
      handled_.push_back(w);
      onDialog(w);
    }
  }

  QTimer timer_;
  std::vector<QPointer<QWidget>> handled_;
};

} // namespace config
