#pragma once
// Driving modal dialogs in widget tests: a dialog's exec() runs its own loop,
// so the test acts on it from a timer that watches for it.
#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <memory>

namespace testsupport {

// Calls `act` once with the first modal widget of type T that becomes active
// (checked every 10 ms while the event loop runs, also inside exec()). The
// watch ends after acting, or after `limitMs` without such a widget.
template <class T> void onModal(std::function<void(T *)> act, int limitMs = 20000) {
  auto *timer = new QTimer(qApp);
  auto elapsed = std::make_shared<int>(0);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act), elapsed, limitMs] {
    *elapsed += 10;
    if (T *widget = qobject_cast<T *>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(widget);
    } else if (*elapsed > limitMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

// Closes the next message box with its default (or first) button and hands
// its text to `seen`.
inline void closeNextMessageBox(std::function<void(const QString &text)> seen,
                                int limitMs = 20000) {
  onModal<QMessageBox>(
      [seen = std::move(seen)](QMessageBox *box) {
        seen(box->text());
        if (QAbstractButton *button = box->defaultButton()
                                          ? static_cast<QAbstractButton *>(box->defaultButton())
                                          : box->buttons().value(0))
          button->click();
        else
          box->reject();
      },
      limitMs);
}

} // namespace testsupport
