/*
 * Tests the "Device List" dialog against a loopback UDP search simulator: the fixture points the
 * search library at the simulator, registers devices of chosen types, runs one search to its end,
 * and a ModalWatcher then drives the modal dialog that TUdpSearchForm::Choose opens. The last test
 * builds the form directly to check how selection drives the chosen index and the OK button.
 */
#include "config/common/modal_watcher.h"
#include "config/devlist/udp_search_form.h"
#include "devlib/udps/udps_config.h"
#include "devobj/udps/udps_object.h"
#include "sim/udps/loopback_search.h"
#include "sim/udps/udps_sim.h"
#include "tests/support/accessibility.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>

namespace {

using config::ModalWatcher;
using config::TUdpSearchForm;
using testsupport::waitUntil;

class DeviceListTest : public testing::Test {
protected:
  static void SetUpTestSuite() { testsupport::qtApp(); }
  // Each test's searches go to this fixture's simulator port; TearDown puts the default
  // configuration back so later tests do not search the loopback simulator.
  void SetUp() override { qvudps_set_config(sim::LoopbackSearchConfig(sim.port())); }
  void TearDown() override { qvudps_set_config(qvudps_default_config()); }

  void addDevice(unsigned type, uint8_t last, uint16_t port) {
    sim::UdpsDevice d;
    d.type = type;
    // Only the last MAC byte is set, so devices added with different `last` values differ in their
    // MAC.
    d.mac[5] = last;
    d.port = port;
    sim.addDevice(d);
  }
  // Runs a search of the simulated devices to its end.
  void search() {
    sim.start();
    bool done = false;
    // The handler is registered before Search starts, so a search that ends at once still sets
    // `done`.
    udps.SetOnSearchDone(qvxapi::MakeHandler<qvxapi::TSdkSimpleEventArgs>(
        [&](const qvxapi::TSdkSimpleEventArgs &) { done = true; }));
    ASSERT_EQ(udps.Search(), 0);
    ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(20)));
  }

  static QListWidget *lines(QWidget *form) {
    return form->findChild<QListWidget *>(QStringLiteral("ModulesListBox"));
  }
  static QPushButton *ok(QWidget *form) {
    return form->findChild<QPushButton *>(QStringLiteral("OKButton"));
  }

  sim::UdpsSim sim;
  qvxapi::TUdps udps{nullptr};
};

// A double click as the window system delivers it: press, release, double
// click, release.
void doubleClick(QWidget *w, QPoint at) {
  const QPointF local(at), global(w->mapToGlobal(at));
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                            QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    // Press and double click carry the left button as held; both releases carry no button.
    const bool down = type != QEvent::MouseButtonRelease;
    QMouseEvent e(type, local, local, global, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }
}

} // namespace

TEST_F(DeviceListTest, OnlyKb2LinesAndTheChosenLineGivesItsSearchListIndex) {
  addDevice(QVUDPS_TYPE_KB2, 1, 10001);
  addDevice(QVUDPS_TYPE_KB4, 2, 10002);
  addDevice(QVUDPS_TYPE_KB2, 3, 10003);
  search();
  ASSERT_EQ(udps.GetCount(), 3);

  ModalWatcher watcher;
  QStringList shown;
  bool okEnabledAtFirst = false;
  int firstSelected = -1;
  watcher.onDialog = [&](QWidget *form) {
    QListWidget *list = lines(form);
    for (int i = 0; i < list->count(); ++i)
      shown << list->item(i)->text();
    firstSelected = list->currentRow();
    okEnabledAtFirst = ok(form)->isEnabled();
    EXPECT_EQ(form->focusWidget(), list);
    EXPECT_EQ(form->windowTitle(), "Device List");
    EXPECT_EQ(testsupport::controlsWithoutName(form), QStringList());
    list->setCurrentRow(1);
    ok(form)->click();
  };
  // Of the three devices, only those at search indexes 0 and 2 are KB2 and get lines; row 1 holds
  // search index 2, which is what Choose returns rather than the row.
  EXPECT_EQ(TUdpSearchForm::Choose(nullptr, udps), 2);
  EXPECT_EQ(shown, QStringList({"127.0.0.1:10001  Krelbox2", "127.0.0.1:10003  Krelbox2"}));
  EXPECT_EQ(firstSelected, 0);
  EXPECT_TRUE(okEnabledAtFirst);
}

TEST_F(DeviceListTest, DoubleClickChoosesCancelChoosesNothing) {
  addDevice(QVUDPS_TYPE_KB4, 1, 10001);
  addDevice(QVUDPS_TYPE_KB2, 2, 10002);
  search();

  ModalWatcher watcher;
  watcher.onDialog = [&](QWidget *form) {
    QListWidget *list = lines(form);
    const QRect r = list->visualItemRect(list->item(0));
    doubleClick(list->viewport(), r.center());
    if (form->isVisible()) { // keeps the test from waiting for ever
      ADD_FAILURE() << "the double click did not close the dialog";
      static_cast<QDialog *>(form)->reject();
    }
  };
  EXPECT_EQ(TUdpSearchForm::Choose(nullptr, udps), 1);

  watcher.onDialog = [&](QWidget *form) {
    form->findChild<QPushButton *>(QStringLiteral("CancelButton"))->click();
  };
  EXPECT_EQ(TUdpSearchForm::Choose(nullptr, udps), -1);
}

TEST_F(DeviceListTest, OnlyKb4DevicesGiveAnEmptyListWithOkDisabled) {
  addDevice(QVUDPS_TYPE_KB4, 1, 10001);
  search();
  ModalWatcher watcher;
  watcher.onDialog = [&](QWidget *form) {
    EXPECT_EQ(lines(form)->count(), 0);
    EXPECT_FALSE(ok(form)->isEnabled());
    // Escape rejects the dialog, so Choose returns -1.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(form, &esc);
  };
  EXPECT_EQ(TUdpSearchForm::Choose(nullptr, udps), -1);
}

TEST_F(DeviceListTest, ClearingTheSelectionDisablesOk) {
  TUdpSearchForm form;
  qvxapi::TUdpsDevice d;
  d.Ip = "10.0.0.9";
  d.Port = 23;
  d.TypeName = "Krelbox2";
  // The index 5 need not match any search; showing the form selects row 0, which makes ChosenIndex
  // 5 without a click.
  form.AddDevice(5, d);
  form.show();
  EXPECT_EQ(form.ChosenIndex(), 5);
  EXPECT_TRUE(ok(&form)->isEnabled());
  // Clearing the selection emits itemSelectionChanged, which sets the index back to -1 and
  // disables OK.
  lines(&form)->clearSelection();
  EXPECT_EQ(form.ChosenIndex(), -1);
  EXPECT_FALSE(ok(&form)->isEnabled());
}
