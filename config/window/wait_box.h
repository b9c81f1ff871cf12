#pragma once
// The configurator's use of the program's wait dialog. The dialog runs a
// modal loop from the moment it opens, so the box is never opened inside the
// event handler that asks for it: opening is queued and done from the event
// loop, while texts of an open box change at once. Asking to close before a
// queued opening ran cancels the opening.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace config {

class TWaitBox : public QObject {
  Q_OBJECT
public:
  explicit TWaitBox(QWidget *owner);

  // Opens the box with `text`, unless one is open or about to open.
  void Open(const QString &text);
  // Opens the box with `text`, or sets the text of the open one.
  void Show(const QString &text);
  void Hide();
  // The box is open or about to open.
  bool Wanted() const { return wanted_; }

private:
  void RunQueued();

  QPointer<QWidget> owner_;
  QString text_;
  bool wanted_ = false;  // shown or queued
  bool queued_ = false;  // an opening is queued
  bool shown_ = false;   // the dialog is up
  unsigned session_ = 0; // counts openings, so a late return knows it was closed
};

} // namespace config
