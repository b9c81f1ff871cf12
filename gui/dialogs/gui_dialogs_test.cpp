// The small dialogs driven as a user would, on the offscreen platform.
#include "gui/dialogs/about_form.h"
#include "gui/dialogs/list_box_h.h"
#include "gui/dialogs/passwd_form.h"
#include "gui/dialogs/settings_form.h"
#include "gui/dialogs/wait_form.h"
#include "tests/support/accessibility.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <gtest/gtest.h>

using namespace gui;

namespace {

class DialogsTest : public ::testing::Test {
protected:
  // Each test needs the shared QApplication before it creates any widget.
  void SetUp() override { testsupport::qtApp(); }
};

// A missing label yields a marker text instead of a crash, so the failed comparison names the
// label that is absent.
QString LabelText(QWidget *form, const char *name) {
  auto *label = form->findChild<QLabel *>(QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

} // namespace

TEST_F(DialogsTest, LoginDialogOpensWithTheDefaultPasswordMaskedAndTheTip) {
  // Unset before the form is built, so the expected default below does not depend on the
  // environment the test runs in.
  qunsetenv("ORLIX_DEFAULT_PASSWORD");
  TPasswdForm form(nullptr);
  form.show();
  EXPECT_EQ(form.windowTitle(), "Admin access authorization");
  auto *edit = form.findChild<QLineEdit *>("PasswdEdit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text(), "tamba");
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(LabelText(&form, "PasswdLabel"), "&Password:");
  EXPECT_EQ(LabelText(&form, "Label2"), "Tip:");
  EXPECT_EQ(LabelText(&form, "Label1"), "The default password is");
  EXPECT_EQ(LabelText(&form, "Label4"), "tamba");
  EXPECT_EQ(LabelText(&form, "Label5"), ". You can change it");
  EXPECT_EQ(LabelText(&form, "Label3"), "using the Orlix_passwd utility.");
  EXPECT_TRUE(form.OKButton()->isDefault());
  EXPECT_EQ(form.OKButton()->text(), "&OK");
  EXPECT_EQ(form.CancelButton()->text(), "&Cancel");
  EXPECT_EQ(testsupport::accessibleName(edit), "Password:");
  // Every control must carry an accessible name. The failure message lists those that do not.
  EXPECT_TRUE(testsupport::controlsWithoutName(&form).isEmpty())
      << testsupport::controlsWithoutName(&form).join(",").toStdString();

  // Typing replaces the selected default; Enter closes with OK.
  QTest::keyClicks(edit, "secret");
  // The constructor selected the prefilled text, so the typed keys replaced it. Return then
  // triggers the default OK button.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(form.Password(), "secret");
}

TEST_F(DialogsTest, SettingsRadioButtonsEnableTheirRow) {
  TSettingsForm form(nullptr);
  form.show();
  EXPECT_EQ(form.windowTitle(), "Settings");
  EXPECT_TRUE(form.LocalRadioButton()->isChecked());
  struct Case {
    QRadioButton *click;
    bool remoteFields, localPort;
  };
  // Starts from Local and then alternates, so every click changes the selection. The third case
  // shows that Remote still works after a return to Local.
  const Case cases[] = {{form.RemoteRadioButton(), true, false},
                        {form.LocalRadioButton(), false, true},
                        {form.RemoteRadioButton(), true, false}};
  for (const Case &c : cases) {
    QTest::mouseClick(c.click, Qt::LeftButton);
    EXPECT_EQ(form.RemoteAddressEdit()->isEnabled(), c.remoteFields);
    EXPECT_EQ(form.RemotePortEdit()->isEnabled(), c.remoteFields);
    EXPECT_EQ(form.LocalPortEdit()->isEnabled(), c.localPort);
  }
  // SetRemote and SetLocal change the selection in code, without a click, and must still apply the
  // enable rule.
  form.SetRemote("10.1.1.7", "1300");
  EXPECT_TRUE(form.IsRemote());
  EXPECT_FALSE(form.LocalPortEdit()->isEnabled());
  form.SetLocal("1234");
  EXPECT_FALSE(form.IsRemote());
  EXPECT_EQ(form.LocalPortEdit()->text(), "1234");
  // The form keeps what the user typed between uses.
  EXPECT_EQ(form.RemoteAddressEdit()->text(), "10.1.1.7");
  EXPECT_TRUE(testsupport::controlsWithoutName(&form).isEmpty())
      << testsupport::controlsWithoutName(&form).join(",").toStdString();
}

TEST_F(DialogsTest, WaitDialogRefusesTheUserAndEndsOnlyWithHideWait) {
  // Values are recorded inside the timer handler and checked after ShowWait returns, because the
  // test body is blocked in the modal loop meanwhile.
  struct Seen {
    QString firstText, secondText;
    bool visibleAfterEscape = false, visibleAfterClose = false;
    int forms = 0;
    int ticksSeen = 0;
  } seen;
  QWidget owner;
  owner.show();

  // The work runs in event handlers while the modal loop runs.
  QTimer work;
  work.setInterval(20);
  int step = 0;
  // One step per 20 ms tick: first the text change, then the close attempts, then waiting for the
  // bar to move before ending the dialog.
  QObject::connect(&work, &QTimer::timeout, [&] {
    TWaitForm *form = TWaitForm::Current();
    if (!form)
      return;
    switch (step++) {
    case 0:
      seen.firstText = form->StatusText();
      ShowWait(&owner, "Reading device 2 of 3..."); // only changes the text
      seen.secondText = form->StatusText();
      // Counts the wait forms the owner holds, to show that the second ShowWait did not open
      // another.
      seen.forms = owner.findChildren<TWaitForm *>().size();
      break;
    case 1:
      // Escape goes through reject, which the form refuses until HideWait has allowed closing.
      QTest::keyClick(form, Qt::Key_Escape);
      seen.visibleAfterEscape = form->isVisible();
      form->close(); // the close box
      seen.visibleAfterClose = form->isVisible();
      break;
    default:
      // The running bar moves while the dialog is shown.
      if (form->Position() > 3) {
        seen.ticksSeen = form->Position();
        HideWait();
      }
    }
  });
  work.start();
  // Blocks until HideWait, called from the timer handler, ends the modal loop.
  ShowWait(&owner, "Searching for devices...");
  work.stop();

  EXPECT_EQ(seen.firstText, "Searching for devices...");
  EXPECT_EQ(seen.secondText, "Reading device 2 of 3...");
  EXPECT_EQ(seen.forms, 1);
  EXPECT_TRUE(seen.visibleAfterEscape);
  EXPECT_TRUE(seen.visibleAfterClose);
  EXPECT_GT(seen.ticksSeen, 3);
  EXPECT_EQ(TWaitForm::Current(), nullptr);
  // The dialog is freed with the end of its loop.
  EXPECT_TRUE(testsupport::waitUntil([&] { return owner.findChildren<TWaitForm *>().isEmpty(); }));
  HideWait(); // nothing shown: no effect
}

TEST_F(DialogsTest, HeaderColumnsFollowTheirCurrentWidths) {
  // Four columns. The first three take the given widths, scaled up when the font is wider, and the
  // last stretches.
  QStandardItemModel model(3, 4);
  model.setHorizontalHeaderLabels({"S", "W", "Channel Name", "Status"});
  QTreeView view;
  view.setModel(&model);
  TListBoxH header(&view, {{"S", 18}, {"W", 18}, {"Channel Name", 120}, {"Status", 80}});
  view.resize(600, 200);
  view.show();
  QHeaderView *h = header.Header();
  EXPECT_TRUE(h->stretchLastSection());
  EXPECT_EQ(h->sectionResizeMode(2), QHeaderView::Interactive);
  EXPECT_EQ(header.ColumnX(0), TListBoxH::kTextInset);
  // Column 3 starts after the widths of columns 0 to 2 plus the 2-pixel text inset. The header is
  // not scrolled, so the offset subtracted is 0.
  EXPECT_EQ(header.ColumnX(3), h->sectionSize(0) + h->sectionSize(1) + h->sectionSize(2) + 2);

  // Dragging the border between "Channel Name" and "Status" moves the column.
  const int before = header.ColumnX(3);
  // Widening section 2 by 40 pixels, as a drag would, must move the start of column 3 by the same
  // 40.
  h->resizeSection(2, h->sectionSize(2) + 40);
  EXPECT_EQ(header.ColumnX(3), before + 40);
  // The last column reaches the right edge.
  EXPECT_GE(h->sectionPosition(3) + h->sectionSize(3), view.viewport()->width() - 1);
}

TEST_F(DialogsTest, AboutShowsProductVersionAndOpensTheWebAddress) {
  QList<QUrl> opened;
  // The opener is process-wide, so the test saves it here and restores it at the end.
  auto saved = TAboutForm::UrlOpener();
  TAboutForm::UrlOpener() = [&](const QUrl &url) { opened << url; };
  // QPointer becomes null once the form deletes itself on close, which the wait below checks.
  QPointer<TAboutForm> form = new TAboutForm(nullptr);
  form->show();
  EXPECT_EQ(form->windowTitle(), "About");
  EXPECT_EQ(LabelText(form, "ProductName"), "Orlix");
  EXPECT_EQ(LabelText(form, "Version"), "Version 2.1.3");
  EXPECT_FALSE(form->findChild<QLabel *>("ProgramIcon")->pixmap().isNull());
  EXPECT_EQ(form->Comments()->cursor().shape(), Qt::PointingHandCursor);
  // Emits the label's link signal directly, as activating the link would.
  emit form->Comments()->linkActivated("http://www.quarvel.example");
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].scheme(), "http");
  auto *ok = form->findChild<QPushButton *>("OKButton");
  EXPECT_TRUE(ok->isDefault());
  // Clicking OK accepts the dialog, which closes it; with WA_DeleteOnClose it is then deleted
  // later.
  QTest::mouseClick(ok, Qt::LeftButton);
  // It frees itself when closed.
  EXPECT_TRUE(testsupport::waitUntil([&] { return form.isNull(); }));
  TAboutForm::UrlOpener() = saved;
}
