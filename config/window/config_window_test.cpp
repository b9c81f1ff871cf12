/*
 * Drives the configurator window end to end against simulators: a quiet configuration device on a
 * local port for reads and writes, a UDP search simulator that the search library is pointed at,
 * and a watcher that records each message box and can answer it. Each test opens a window through
 * open(), clicks buttons by object name and waits until the status label is final and no modal
 * widget is open, since reads and writes finish asynchronously. Parameterised suites cover every
 * mode on read and on write, checking the exact items the device receives. Other tests cover a
 * refused device, warnings, connection failures, the UDP repair offer and the handoff of serial
 * settings to the PBX tab.
 */
#include "config/common/modal_watcher.h"
#include "config/devlist/udp_search_form.h"
#include "config/pbx/pbx_tab.h"
#include "config/window/main_form.h"
#include "devlib/udps/udps_config.h"
#include "tests/support/loopback_port.h"
#include "sim/quiet/quiet_device.h"
#include "sim/udps/loopback_search.h"
#include "sim/udps/udps_sim.h"
#include "tests/support/accessibility.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <map>

namespace {

using config::ModalWatcher;
using config::TMainForm;
using quietsim::QuietConfigDevice;
using namespace std::chrono_literals;
using testsupport::waitUntil;

using Items = std::vector<std::string>;

// The device values behind a usable upload frequency, and the frequency.
const std::map<std::string, std::string> kTransfer = {
    {"B", "42"}, {"*A", "255"}, {"*B", "255"}, {"*C", "131072"}, {"P", "273"}};

// The form's seven lists, which a fresh window and a refused read both leave at item 0.
const char *const kFormBoxes[] = {"SpeedComboBox",    "DatabitsComboBox",  "ParityComboBox",
                                  "StopbitsComboBox", "HandshakeComboBox", "ModeComboBox",
                                  "FreqComboBox"};

class WindowTest : public testing::Test {
protected:
  // One application object for the whole suite; widgets cannot be created without it.
  static void SetUpTestSuite() { testsupport::qtApp(); }
  void SetUp() override {
    // Every test's searches go to the simulator's port; TearDown restores the library's default
    // config.
    qvudps_config cfg = sim::LoopbackSearchConfig(udps.port());
    cfg.setup_pause_ms = 50;
    qvudps_set_config(cfg);
  }
  void TearDown() override {
    window.reset();
    qvudps_set_config(qvudps_default_config());
  }

  // Replaces any window already open, so a test can reopen with another address, as
  // InitialStateAndNames does.
  TMainForm &open(const QString &ip, int configPort) {
    window = std::make_unique<TMainForm>(ip);
    window->SetConfigPort(configPort);
    return *window;
  }
  template <class W> W *child(const char *name) {
    W *w = window->findChild<W *>(QString::fromLatin1(name));
    // EXPECT, not ASSERT: a missing name fails the test, and the helper still returns, here null.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QComboBox *box(const char *name) { return child<QComboBox>(name); }
  QString text(const char *name) { return box(name)->currentText(); }
  void choose(const char *name, const char *item) {
    QComboBox *b = box(name);
    b->setCurrentIndex(b->findText(QString::fromLatin1(item)));
    // findText gives -1 for an item not in the list, which this reports with both names; an ASSERT
    // in a void helper returns only from the helper, not from the test.
    ASSERT_GE(b->currentIndex(), 0) << name << " " << item;
  }
  QString status() { return child<QLabel>("StatusLabel")->text(); }
  void click(const char *name) { child<QPushButton>(name)->click(); }
  // Waits until the window is done with the device: final status, no box open.
  bool finished(const QString &finalStatus) {
    // Both conditions must hold at once within 30 s; false on timeout, so callers can ASSERT on
    // it.
    return waitUntil(
        [&] { return status() == finalStatus && QApplication::activeModalWidget() == nullptr; },
        30s);
  }
  bool boxes(size_t count) {
    // Counts every box recorded since the watcher was constructed for this test, so boxes(2) waits
    // for a second box in all.
    return waitUntil([&] { return watcher.boxes.size() >= count; }, 30s);
  }

  static void set(QuietConfigDevice &device, const std::map<std::string, std::string> &values) {
    for (const auto &[key, value] : values)
      device.setValue(key, value);
  }
  // The items a write sent: the lines after the first "Q1" up to the next.
  static Items written(const QuietConfigDevice &device) {
    const Items lines = device.lines();
    Items items;
    for (size_t i = 1; i < lines.size() && lines[i] != "Q1"; ++i)
      items.push_back(lines[i]);
    std::sort(items.begin(), items.end());
    return items;
  }

  sim::UdpsSim udps;
  // Its answers reply to question boxes and its onDialog hook can drive dialogs, as the repair
  // test does.
  ModalWatcher watcher;
  std::unique_ptr<TMainForm> window;
};

} // namespace

TEST_F(WindowTest, InitialStateAndNames) {
  // Port 99 is never connected here; only the initial state is checked.
  open(QString(), 99);
  EXPECT_TRUE(window->windowTitle().startsWith("Krelbox2 Configurator 1.1.2 ("));
  EXPECT_EQ(status(), "Ready");
  EXPECT_EQ(child<QLineEdit>("IPEdit")->text(), "<Insert IP address>");
  EXPECT_EQ(child<QLineEdit>("PortEdit")->text(), "23");
  EXPECT_FALSE(child<QLineEdit>("PortEdit")->isEnabled());
  for (const char *name : kFormBoxes)
    EXPECT_EQ(box(name)->currentIndex(), 0) << name;
  for (const char *name : {"IPServerComboBox", "FreqComboBox"})
    EXPECT_FALSE(box(name)->isEnabled()) << name;
  EXPECT_FALSE(child<QLineEdit>("PortServerEdit")->isEnabled());
  EXPECT_EQ(child<QLineEdit>("PortServerEdit")->text(), "23");
  QComboBox *pcs = box("IPServerComboBox");
  for (int i = 0; i < pcs->count(); ++i) {
    EXPECT_NE(pcs->itemText(i), "0.0.0.0");
    EXPECT_FALSE(pcs->itemText(i).startsWith("127."));
  }
  EXPECT_EQ(pcs->currentIndex(), pcs->count() > 0 ? 0 : -1);
  QTabWidget *tabs = child<QTabWidget>("PageControl");
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(tabs->tabText(0), "KB2 Configurator");
  EXPECT_EQ(tabs->tabText(1), "PBX Emulation");
  EXPECT_EQ(window->focusWidget(), child<QPushButton>("SearchBitBtn"));
  // The helper returns the controls that lack an accessible name, so any unnamed control fails the
  // test.
  EXPECT_EQ(testsupport::controlsWithoutName(window.get()), QStringList());

  open("10.0.0.7", 99); // the command-line address
  EXPECT_EQ(child<QLineEdit>("IPEdit")->text(), "10.0.0.7");
}

// A device's V and &F values and server address, and the mode text a read must show for them.
struct ReadCase {
  const char *nvt, *flash, *serverIp, *mode;
};
void PrintTo(const ReadCase &c, std::ostream *os) {
  *os << c.mode;
}
class ReadMode : public WindowTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadMode, ShowsTheModeAndTheSettings) {
  const ReadCase &c = GetParam();
  QuietConfigDevice device;
  set(device, kTransfer);
  set(device, {{"V", c.nvt},
               {"&F", c.flash},
               {"S", c.serverIp},
               {"U", "5001"},
               {"&B", "38400"},
               {"&D", "7"},
               {"&P", "3"},
               {"&S", "2"},
               {"&C", "4"}});
  // The serial values are the same in every case, so only the mode and the server controls differ
  // between cases.
  open("127.0.0.1", device.port());
  click("ReadBitBtn");
  ASSERT_TRUE(finished("Done"));
  EXPECT_TRUE(watcher.boxes.empty());
  EXPECT_EQ(text("ModeComboBox"), c.mode);
  EXPECT_EQ(text("SpeedComboBox"), "38400");
  EXPECT_EQ(text("DatabitsComboBox"), "7");
  // &P 3 reads as Even and &C 4 as Xon/Xoff Heartbeat; in the save cases Odd writes &P2 and
  // RTS/CTS writes &C2.
  EXPECT_EQ(text("ParityComboBox"), "Even");
  EXPECT_EQ(text("StopbitsComboBox"), "2");
  EXPECT_EQ(text("HandshakeComboBox"), "Xon/Xoff Heartbeat");
  // P 273 is the code of frequency item 5, shown as "1 Hour".
  EXPECT_EQ(text("FreqComboBox"), "1 Hour");
  EXPECT_EQ(child<QLineEdit>("PortServerEdit")->text(), "5001");
  // The server address, server port and frequency controls are enabled only for the client/server
  // modes, the ones whose text ends in "C/S".
  const bool cs = QString::fromLatin1(c.mode).endsWith("C/S");
  EXPECT_EQ(box("IPServerComboBox")->isEnabled(), cs);
  EXPECT_EQ(child<QLineEdit>("PortServerEdit")->isEnabled(), cs);
  EXPECT_EQ(box("FreqComboBox")->isEnabled(), cs);
  EXPECT_EQ(child<QLabel>("FreqLabel")->isEnabled(), cs);
  EXPECT_EQ(text("IPServerComboBox"), c.serverIp);
}

// The last two cases pair V and &F values that match no mode, so the mode list shows its
// placeholder.
INSTANTIATE_TEST_SUITE_P(AllModes, ReadMode,
                         testing::Values(ReadCase{"1", "2", "0.0.0.0", "1: KB2-REPBUF-SERVER"},
                                         ReadCase{"1", "2", "10.0.0.5", "2: KB2-REPBUF-C/S"},
                                         ReadCase{"0", "1", "0.0.0.0", "3: KB2-RAW-SERVER"},
                                         ReadCase{"0", "1", "10.0.0.5", "4: KB2-RAW-C/S"},
                                         ReadCase{"1", "1", "0.0.0.0", "5: KB2-NVT-SERVER"},
                                         ReadCase{"1", "1", "10.0.0.5", "6: KB2-NVT-C/S"},
                                         ReadCase{"1", "0", "10.0.0.5", "<Choose mode>"},
                                         ReadCase{"0", "2", "10.0.0.5", "<Choose mode>"}),
                         [](const testing::TestParamInfo<ReadCase> &info) {
                           // Names such as Nvt1FlashBuffer2Server; both unmatched cases are Client
                           // but differ in their digits, so every name is unique.
                           return std::string("Nvt") + info.param.nvt + "FlashBuffer" +
                                  info.param.flash +
                                  (std::string(info.param.serverIp) == "0.0.0.0" ? "Server"
                                                                                 : "Client");
                         });

// A mode item, a baud rate or null, and the mode's own items that the write adds to the common
// ones.
struct SaveCase {
  int mode;
  const char *speed; // nullptr: item 0
  Items modeItems;
};
void PrintTo(const SaveCase &c, std::ostream *os) {
  *os << "mode " << c.mode << (c.speed ? "" : " without baud rate");
}
class SaveMode : public WindowTest, public testing::WithParamInterface<SaveCase> {};

TEST_P(SaveMode, WritesExactlyTheItemsTheDeviceNeeds) {
  const SaveCase &c = GetParam();
  QuietConfigDevice device;
  open("127.0.0.1", device.port());
  // Set explicitly to item 0, which a null speed keeps.
  box("SpeedComboBox")->setCurrentIndex(0);
  if (c.speed != nullptr)
    choose("SpeedComboBox", c.speed);
  choose("DatabitsComboBox", "7");
  choose("ParityComboBox", "Odd");
  choose("StopbitsComboBox", "2");
  choose("HandshakeComboBox", "RTS/CTS");
  box("ModeComboBox")->setCurrentIndex(c.mode);
  box("IPServerComboBox")->setCurrentText("10.1.2.3");
  child<QLineEdit>("PortServerEdit")->setText("6001");
  // "2 Hours" writes P536, the code of item 6, in every mode, server modes included.
  choose("FreqComboBox", "2 Hours");
  click("WriteBitBtn");
  ASSERT_TRUE(finished("Done"));
  EXPECT_TRUE(watcher.boxes.empty());

  // No item for the device's MAC, address and port.
  Items expected = {"&D7", "&P2", "&S2", "&C2", "B42", "*A255", "*B255", "*C131072", "P536"};
  if (c.speed != nullptr)
    expected.push_back(std::string("&B") + c.speed);
  expected.insert(expected.end(), c.modeItems.begin(), c.modeItems.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written(device), expected);
  // Then read back and restarted.
  const Items lines = device.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "R");
  EXPECT_EQ(device.restarts(), 1);
  EXPECT_EQ(device.connections(), 3);
  // The form still shows the mode and frequency after the write and the read back.
  EXPECT_EQ(box("ModeComboBox")->currentIndex(), c.mode);
  EXPECT_EQ(text("FreqComboBox"), "2 Hours");
}

// The server modes write "0.0.0.0" and no port; baud rate item 0 writes no
// baud rate.
INSTANTIATE_TEST_SUITE_P(AllModes, SaveMode,
                         testing::Values(SaveCase{1, "19200", {"&F2", "S0.0.0.0", "V1"}},
                                         SaveCase{2, "19200", {"&F2", "S10.1.2.3", "U6001", "V1"}},
                                         SaveCase{3, "19200", {"&F1", "S0.0.0.0", "V0"}},
                                         SaveCase{4, "19200", {"&F1", "S10.1.2.3", "U6001", "V0"}},
                                         SaveCase{5, "19200", {"&F1", "S0.0.0.0", "V1"}},
                                         SaveCase{6, "19200", {"&F1", "S10.1.2.3", "U6001", "V1"}},
                                         SaveCase{3, nullptr, {"&F1", "S0.0.0.0", "V0"}}),
                         [](const testing::TestParamInfo<SaveCase> &info) {
                           return "Mode" + std::to_string(info.param.mode) +
                                  (info.param.speed ? "" : "NoBaudrate");
                         });

// Unlike P 999 in the frequency test, which only leaves the frequency at item 0, this device is
// refused and nothing it sent stays on the form.
TEST_F(WindowTest, AnOldDeviceIsRefusedAndTheFormCleared) {
  QuietConfigDevice device;
  set(device, kTransfer);
  set(device, {{"P", "10"}, {"V", "1"}, {"&F", "2"}, {"S", "10.0.0.5"}, {"U", "5001"}});
  open("127.0.0.1", device.port());
  click("ReadBitBtn");
  // The box is recorded first; finished then waits for it to close and for the status to read
  // "Done".
  ASSERT_TRUE(boxes(1));
  ASSERT_TRUE(finished("Done"));
  EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(watcher.boxes[0].text, "Device is not supported. Krelbox2 FW 3.1.1 and higher is "
                                   "required!\n\nPlease, check your device and try it again.");
  for (const char *name : kFormBoxes)
    EXPECT_EQ(box(name)->currentIndex(), 0) << name;
  EXPECT_EQ(child<QLineEdit>("PortServerEdit")->text(), "23");
  EXPECT_FALSE(box("IPServerComboBox")->isEnabled());
  QComboBox *pcs = box("IPServerComboBox");
  EXPECT_EQ(pcs->currentIndex(), pcs->count() > 0 ? 0 : -1);
}

TEST_F(WindowTest, AnUploadFrequencyOnlyWithTheFixedTransferSettings) {
  QuietConfigDevice device;
  set(device, kTransfer);
  set(device, {{"*C", "0"}}); // P stays 273 ("1 Hour")
  open("127.0.0.1", device.port());
  click("ReadBitBtn");
  ASSERT_TRUE(finished("Done"));
  EXPECT_EQ(box("FreqComboBox")->currentIndex(), 0);
  EXPECT_EQ(text("ModeComboBox"), "3: KB2-RAW-SERVER");

  device.setValue("*C", "131072");
  device.setValue("P", "999"); // not a code of the list
  click("ReadBitBtn");
  // The status already reads "Done" from the first read, so waiting for the second connection
  // keeps finished from passing on the old status.
  ASSERT_TRUE(waitUntil([&] { return device.connections() == 2; }));
  ASSERT_TRUE(finished("Done"));
  EXPECT_EQ(box("FreqComboBox")->currentIndex(), 0);
  EXPECT_TRUE(watcher.boxes.empty());
}

// Each click below is stopped by a warning before the device is contacted, as the zero connection
// count shows.
TEST_F(WindowTest, WarningsStopBeforeAnyConnection) {
  QuietConfigDevice device;
  open(QString(), device.port());
  click("ReadBitBtn");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // Return in the empty address field warns too: the second of the three address warnings.
  QCoreApplication::sendEvent(child<QLineEdit>("IPEdit"), &enter);
  click("WriteBitBtn");
  child<QLineEdit>("IPEdit")->setText("127.0.0.1");
  click("WriteBitBtn"); // no mode
  // Item 4 is a C/S mode and item 3 a server mode, as the read cases show.
  box("ModeComboBox")->setCurrentIndex(4);
  click("WriteBitBtn"); // client/server mode without a frequency
  box("ModeComboBox")->setCurrentIndex(3);
  EXPECT_EQ(device.connections(), 0);
  // A server mode needs no frequency: this one is saved.
  click("WriteBitBtn");
  ASSERT_TRUE(finished("Done"));

  std::vector<QString> texts;
  // Exactly five boxes, all warnings; the final save adds none.
  for (const ModalWatcher::Box &b : watcher.boxes) {
    EXPECT_EQ(b.icon, QMessageBox::Warning);
    texts.push_back(b.text);
  }
  EXPECT_EQ(texts, (std::vector<QString>{
                       "Please, input IP addres.", "Please, input IP addres.",
                       "Please, input IP addres.", "Please, choose 'Mode' to save configuration.",
                       "Please, choose 'Upload Frequency' to save configuration."}));
}

TEST_F(WindowTest, ConnectAndReadFailuresShowTheirBoxes) {
  // Nothing listens on this port: the status carries the reason in brackets, and a critical box
  // explains.
  open("127.0.0.1", loopback::closedPort());
  click("ReadBitBtn");
  ASSERT_TRUE(boxes(1));
  ASSERT_TRUE(waitUntil([] { return QApplication::activeModalWidget() == nullptr; }));
  EXPECT_TRUE(status().startsWith("Connect error (")) << status().toStdString();
  EXPECT_TRUE(status().endsWith(")"));
  EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(watcher.boxes[0].text,
            "Connect error. Device is not available or it is busy!\n\nWarning: Device is able to "
            "accept only one connection simultaneously!\n\nPlease, check if other connection is "
            "still established or reset device\nto close previous inactive connection. Then you "
            "can try it again.");

  QuietConfigDevice::Options o;
  o.closeAfterLines = 1; // hangs up on "Q1"
  QuietConfigDevice hangsUp(o);
  window->SetConfigPort(hangsUp.port());
  click("ReadBitBtn");
  // The count runs from the start of the test, so 2 means one box beyond the connect error.
  ASSERT_TRUE(boxes(2));
  EXPECT_EQ(status(), "Read error");
  EXPECT_EQ(watcher.boxes[1].text, "Read error!");

  // The reader was closed after each failure: the next read works.
  QuietConfigDevice device;
  window->SetConfigPort(device.port());
  click("ReadBitBtn");
  ASSERT_TRUE(finished("Done"));
}

TEST_F(WindowTest, RepairOfferedForAFlagAndTheSearchRunsAgain) {
  sim::UdpsDevice d;
  d.type = QVUDPS_TYPE_KB2;
  d.flags = 0x05; // Flag0 and Flag2 set
  udps.addDevice(d);
  udps.start();
  open(QString(), 99);
  int lists = 0;
  // Both search result lists are accepted with OK.
  watcher.onDialog = [&](QWidget *dialog) {
    if (qobject_cast<config::TUdpSearchForm *>(dialog) == nullptr)
      return; // the wait dialog closes by itself
    ++lists;
    dialog->findChild<QPushButton *>(QStringLiteral("OKButton"))->click();
  };
  // The single question box, the repair offer, is answered Ok.
  watcher.answers = {QMessageBox::Ok};
  click("SearchBitBtn");
  // The address is filled only after the repair and a second search, hence two lists and two
  // searches seen.
  ASSERT_TRUE(waitUntil([&] { return child<QLineEdit>("IPEdit")->text() == "127.0.0.1"; }, 60s));
  EXPECT_EQ(lists, 2);
  EXPECT_EQ(udps.searchesSeen(), 2);
  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Question);
  EXPECT_EQ(watcher.boxes[0].text, "This application doesn't support 127.0.0.1:10001 device "
                                   "configuration.\n\nDo you want to fix it automatically "
                                   "(recommended)?");
  // Exactly one setup datagram was sent, and its byte at offset 28 holds the flags.
  const auto setups = udps.setupsSeen();
  ASSERT_EQ(setups.size(), 1u);
  ASSERT_GT(setups[0].datagram.size(), 28u);
  EXPECT_EQ(setups[0].datagram[28] & 0x05, 0x04); // Flag2 set, Flag0 cleared
  // The port comes from the device found, 10001, not the default 23.
  EXPECT_EQ(child<QLineEdit>("PortEdit")->text(), "10001");
}

TEST_F(WindowTest, PbxTabTakesTheSerialSettings) {
  open(QString(), 99);
  choose("SpeedComboBox", "38400");
  choose("HandshakeComboBox", "Xon/Xoff Heartbeat");
  QTabWidget *tabs = child<QTabWidget>("PageControl");
  tabs->setCurrentIndex(1);
  const auto pbx = [&](const char *name) {
    return window->PbxTab()->findChild<QComboBox *>(QString::fromLatin1(name))->currentText();
  };
  EXPECT_EQ(pbx("SpeedTComboBox"), "38400");
  EXPECT_EQ(pbx("HandshakeTComboBox"), "Xon/Xoff");
  // The form's data bits, parity and stop bits are still at item 0, so the tab takes its defaults
  // 8, None and 1; "Xon/Xoff Heartbeat" is shown as "Xon/Xoff" there.
  EXPECT_EQ(pbx("DatabitsTComboBox"), "8");
  EXPECT_EQ(pbx("ParityTComboBox"), "None");
  EXPECT_EQ(pbx("StopbitsTComboBox"), "1");

  tabs->setCurrentIndex(0);
  choose("ParityComboBox", "Mark");
  choose("SpeedComboBox", "1200");
  tabs->setCurrentIndex(1); // entering keeps what the tab shows
  EXPECT_EQ(pbx("ParityTComboBox"), "None");
  // Load overwrites every chosen setting; the handshake, still chosen, stays "Xon/Xoff".
  window->PbxTab()->findChild<QPushButton *>(QStringLiteral("LoadButton"))->click();
  EXPECT_EQ(pbx("ParityTComboBox"), "Mark");
  EXPECT_EQ(pbx("SpeedTComboBox"), "1200");
  EXPECT_EQ(pbx("HandshakeTComboBox"), "Xon/Xoff");
}
