#pragma once
// Driving the channel properties dialog in tests as a user would: controls
// found by their names, the mode combo stepped with the keyboard, text typed
// over a field's content, buttons clicked, and the error box read and closed
// without blocking the test.
#include "gui/properties/properties_form.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>

namespace proptest {

template <class T> T *Get(const gui::TPropertiesForm &form, const char *name) {
  T *w = form.findChild<T *>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

inline QLineEdit *Edit(const gui::TPropertiesForm &form, const char *name) {
  return Get<QLineEdit>(form, name);
}
inline QCheckBox *Box(const gui::TPropertiesForm &form, const char *name) {
  return Get<QCheckBox>(form, name);
}
inline QComboBox *Combo(const gui::TPropertiesForm &form, const char *name) {
  return Get<QComboBox>(form, name);
}

// Selects the download mode with Home and Down keys on the focused combo.
inline void ChooseMode(gui::TPropertiesForm &form, int mode) {
  QComboBox *combo = Combo(form, "ModeComboBox");
  combo->setFocus();
  QTest::keyClick(combo, Qt::Key_Home);
  for (int i = 0; i < mode; ++i)
    QTest::keyClick(combo, Qt::Key_Down);
}

// Replaces a field's text by typing (select all, then the keys).
inline void Type(gui::TPropertiesForm &form, const char *name, const QString &text) {
  QLineEdit *edit = Edit(form, name);
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  if (text.isEmpty())
    QTest::keyClick(edit, Qt::Key_Delete);
  for (const QChar c : text) {
    if (c.unicode() < 128)
      QTest::keyClick(edit, char(c.unicode()));
    else // a key of a national layout: no key code, only its text
      QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// Clicks a button where it reacts: a check box only on its box and text,
// which need not reach the middle of a widget stretched by its layout.
inline void Click(gui::TPropertiesForm &form, const char *name) {
  QAbstractButton *button = Get<QAbstractButton>(form, name);
  QPoint at = button->rect().center();
  if (qobject_cast<QCheckBox *>(button)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    at = button->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, button).center();
  }
  QTest::mouseClick(button, Qt::LeftButton, {}, at);
}

struct TBoxSeen {
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
};

// Runs action; a message box it opens is read and closed as soon as it is
// up. Text stays empty when none opened. A modal widget still up after the
// bound is closed too, so a test cannot hang on it.
inline TBoxSeen BoxFrom(const std::function<void()> &action) {
  TBoxSeen seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget *modal = QApplication::activeModalWidget();
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
      seen.Text = box->text();
      seen.Icon = box->icon();
      box->done(QMessageBox::Ok);
    } else if (modal != nullptr && std::chrono::steady_clock::now() > deadline) {
      modal->close();
    }
  });
  timer.start();
  action();
  timer.stop();
  return seen;
}

// Clicks a dialog button and reports the box it raised, if any.
inline TBoxSeen ClickForBox(gui::TPropertiesForm &form, const char *button) {
  return BoxFrom([&] { Click(form, button); });
}

} // namespace proptest
