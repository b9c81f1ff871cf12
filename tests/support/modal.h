#pragma once
// Driving modal dialogs in widget tests: a dialog's exec() runs its own loop,
// so the test acts on it from a timer that watches for it.
//
// A watch belongs to the test that made it and ends with it (keep the
// returned object alive while the dialog is expected): a watch outliving its
// test would act on a later test's dialog with that test's dead variables.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

namespace testsupport {

class TModalWatch {
public:
  TModalWatch() = default;
  explicit TModalWatch(std::unique_ptr<QTimer> timer) : timer_(std::move(timer)) {}
  // Stops watching.
  void Stop() { timer_.reset(); }

private:
  std::unique_ptr<QTimer> timer_;
};

// Calls `act` once with the first modal widget of type T that becomes active
// (checked every 10 ms while the event loop runs, also inside exec()). The
// watch ends after acting, after `limitMs` without such a widget, or when the
// returned object goes.
template <class T>
[[nodiscard]] TModalWatch onModal(std::function<void(T *)> act, int limitMs = 20000) {
  auto timer = std::make_unique<QTimer>();
  QTimer *t = timer.get();
  auto elapsed = std::make_shared<int>(0);
  t->setInterval(10);
  QObject::connect(t, &QTimer::timeout, t, [t, act = std::move(act), elapsed, limitMs] {
    *elapsed += 10;
    if (T *widget = qobject_cast<T *>(QApplication::activeModalWidget())) {
      t->stop();
      // The action may run a dialog of its own: keep it alive meanwhile.
      const std::function<void(T *)> run = act;
      run(widget);
    } else if (*elapsed > limitMs) {
      t->stop();
    }
  });
  t->start();
  return TModalWatch(std::move(timer));
}

// Closes the next message box with its default (or first) button and hands
// its text to `seen`.
[[nodiscard]] inline TModalWatch closeNextMessageBox(std::function<void(const QString &text)> seen,
                                                     int limitMs = 20000) {
  return onModal<QMessageBox>(
      [seen = std::move(seen)](QMessageBox *box) {
        seen(box->text());
        QAbstractButton *button = box->defaultButton();
        if (!button)
          button = box->buttons().value(0);
        if (button)
          button->click();
        else
          box->reject();
      },
      limitMs);
}

} // namespace testsupport
