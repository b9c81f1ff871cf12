/*
 * Tests the PBX emulation tab: the call-record resource, the tab's first state and interval
 * choices, and how serial settings come from the configuration tab. Through a socat
 * pseudo-terminal pair it then checks what the tab writes to the port, how it wraps to the first
 * record, how it trims its sent list and which line settings it applies. Tests of the fixture are
 * skipped without socat, and SetIntervalDivider shortens the intervals so each test finishes in
 * seconds.
 */
#include "config/pbx/call_records.h"
#include "config/pbx/pbx_tab.h"
#include "tests/support/accessibility.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <fcntl.h>
#include <filesystem>
#include <termios.h>
#include <unistd.h>

namespace {

using config::TPbxTab;
using config::TSerialChoice;
using namespace std::chrono_literals;
using testsupport::waitUntil;

// 22 + 118 + 2 = 142 bytes for each full record.
constexpr int kLineBytes = 142; // date prefix 22, record 118, CR LF

template <class W> W *child(QWidget *root, const char *name) {
  W *w = root->findChild<W *>(QString::fromLatin1(name));
  // A missing child records a failure that names it.
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// A pseudo-terminal pair made by socat: the emulation opens `device`, the
// test reads what arrives at `peer`.
class PtyPair {
public:
  PtyPair() {
    device = QString::fromStdString(dir.file("device"));
    peer = QString::fromStdString(dir.file("peer"));
    // Both ends are raw with echo off, so the bytes pass through unchanged; the links are created
    // inside the temporary directory.
    socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + device,
                                          QStringLiteral("pty,raw,echo=0,link=") + peer});
  }
  ~PtyPair() {
    if (fd >= 0)
      ::close(fd);
    // The reading end is closed before socat is told to stop.
    socat.terminate();
    socat.waitForFinished(5000);
  }
  bool ready() {
    if (!socat.waitForStarted(5000) || !waitUntil([&] {
          return std::filesystem::exists(device.toStdString()) &&
                 std::filesystem::exists(peer.toStdString());
        }))
      return false;
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal; O_NONBLOCK
    // makes drain return once nothing is waiting instead of blocking.
    fd = ::open(peer.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios t{};
    if (fd < 0 || ::tcgetattr(fd, &t) != 0)
      return false;
    ::cfmakeraw(&t);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
  }
  // Reads what has arrived so far.
  const std::string &drain() {
    char buf[4096];
    // Stops at end of data or at a failed read (EAGAIN when empty) and appends to `received`,
    // which keeps growing across calls.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      received.append(buf, size_t(n));
    return received;
  }
  bool receive(size_t bytes) {
    return waitUntil([&] { return drain().size() >= bytes; }, 30s);
  }

  testsupport::TempDir dir;
  QProcess socat;
  QString device, peer;
  int fd = -1;
  std::string received;
};

class PbxTest : public testing::Test {
protected:
  static void SetUpTestSuite() { testsupport::qtApp(); }
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
      GTEST_SKIP() << "socat is not installed";
  }

  void start(const QString &port) {
    child<QComboBox>(&tab, "PortComboBox")->setEditText(port);
    child<QPushButton>(&tab, "StartStopBitBtn")->click();
  }
  void stop() {
    // Only clicks while running, because the same button would otherwise start the emulation.
    if (tab.Running())
      child<QPushButton>(&tab, "StartStopBitBtn")->click();
  }
  QString portPanel() { return child<QLabel>(&tab, "PortPanel")->text(); }
  QString countPanel() { return child<QLabel>(&tab, "CountPanel")->text(); }
  QListWidget *list() { return child<QListWidget>(&tab, "ListBox"); }
  void choose(const char *box, const char *text) {
    QComboBox *c = child<QComboBox>(&tab, box);
    c->setCurrentIndex(c->findText(QString::fromLatin1(text)));
    ASSERT_GE(c->currentIndex(), 0) << box << " " << text;
  }

  std::unique_ptr<TPbxTab> owned = std::make_unique<TPbxTab>();
  TPbxTab &tab = *owned;
};

// The lines of the emulation's stream, each with its CR LF removed.
std::vector<std::string> linesOf(const std::string &stream) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Only CR LF terminated lines are taken; "a\r\nb" gives just "a", the unfinished "b" is left
  // out.
  for (size_t end; (end = stream.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(stream.substr(start, end - start));
  return lines;
}

} // namespace

TEST(CallRecords, TheResourceHoldsFixedColumnRecords) {
  const QStringList records = config::LoadCallRecords();
  // All 2878 lines but the last are 118 characters; the last is neither empty nor 118 long.
  ASSERT_EQ(records.size(), 2878);
  for (qsizetype i = 0; i + 1 < records.size(); ++i)
    ASSERT_EQ(records[i].size(), 118) << "line " << i + 1;
  EXPECT_FALSE(records.last().isEmpty());
  EXPECT_NE(records.last().size(), 118);
}

TEST_F(PbxTest, InitialStateAndFrequencies) {
  EXPECT_EQ(portPanel(), "Serial Port: Closed");
  EXPECT_EQ(countPanel(), "Sent: 0 bytes");
  EXPECT_EQ(child<QPushButton>(&tab, "StartStopBitBtn")->text(), "&Start PBX Emulation");
  EXPECT_TRUE(child<QRadioButton>(&tab, "RandomRadio")->isChecked());
  EXPECT_EQ(tab.RecordCount(), 2878);
  for (const char *box : {"SpeedTComboBox", "DatabitsTComboBox", "ParityTComboBox",
                          "StopbitsTComboBox", "HandshakeTComboBox"})
    EXPECT_EQ(child<QComboBox>(&tab, box)->currentIndex(), -1) << box;

  child<QRadioButton>(&tab, "TenSecondsRadio")->setChecked(true);
  EXPECT_EQ(tab.Interval(), 10000);
  child<QRadioButton>(&tab, "OneSecondRadio")->setChecked(true);
  EXPECT_EQ(tab.Interval(), 1000);
  // Each switch to Random draws again, so switching away and back gives a new value in 1..9999
  // each time.
  for (int i = 0; i < 50; ++i) { // a new draw at every choice
    child<QRadioButton>(&tab, "RandomRadio")->setChecked(true);
    EXPECT_GE(tab.Interval(), 1);
    EXPECT_LE(tab.Interval(), 9999);
    child<QRadioButton>(&tab, "OneSecondRadio")->setChecked(true);
  }
}

TEST_F(PbxTest, SettingsFromTheConfigurationTabOrTheirDefaults) {
  tab.EnterTab(TSerialChoice{}); // nothing chosen there: the defaults
  const auto shown = [&] {
    QStringList s;
    for (const char *box : {"SpeedTComboBox", "DatabitsTComboBox", "ParityTComboBox",
                            "StopbitsTComboBox", "HandshakeTComboBox"})
      s << child<QComboBox>(&tab, box)->currentText();
    return s.join(QLatin1Char(' '));
  };
  EXPECT_EQ(shown(), "9600 8 None 1 None");
  // Entering again keeps what the tab shows; loading overwrites what is chosen.
  tab.EnterTab(TSerialChoice{9, 0, 2, 1, 1});
  EXPECT_EQ(shown(), "9600 8 None 1 None");
  // Speed 9, parity 2 and handshake 2 give 115200, Even and Xon/Xoff; the -1 fields leave data
  // bits and stop bits at 8 and 1.
  tab.LoadFrom(TSerialChoice{9, -1, 2, -1, 2});
  EXPECT_EQ(shown(), "115200 8 Even 1 Xon/Xoff");

  TPbxTab fresh;
  // Indexes 0, 0, 4, 1 give 300, 7, Space and 2; handshake -1 leaves it at None.
  fresh.EnterTab(TSerialChoice{0, 0, 4, 1, -1});
  QStringList s;
  for (const char *box : {"SpeedTComboBox", "DatabitsTComboBox", "ParityTComboBox",
                          "StopbitsTComboBox", "HandshakeTComboBox"})
    s << child<QComboBox>(&fresh, box)->currentText();
  EXPECT_EQ(s.join(QLatin1Char(' ')), "300 7 Space 2 None");
}

TEST_F(PbxTest, SendsDatedRecordsToTheSerialPort) {
  PtyPair pty;
  ASSERT_TRUE(pty.ready());
  child<QRadioButton>(&tab, "OneSecondRadio")->setChecked(true);
  ASSERT_EQ(tab.Interval(), 1000);
  // 1000 ms divided by 50 is 20 ms between lines.
  tab.SetIntervalDivider(50); // the content of "1 Second" lines, 20 ms apart
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  start(pty.device);
  EXPECT_EQ(portPanel(), "Serial Port: Opened");
  EXPECT_EQ(child<QPushButton>(&tab, "StartStopBitBtn")->text(), "Sto&p PBX Emulation");
  // At least three full lines of 142 bytes before stopping.
  ASSERT_TRUE(pty.receive(3 * kLineBytes));
  stop();
  const QDateTime after = QDateTime::currentDateTime().addSecs(1);
  EXPECT_EQ(portPanel(), "Serial Port: Closed");
  EXPECT_EQ(child<QPushButton>(&tab, "StartStopBitBtn")->text(), "&Start PBX Emulation");

  // Everything written has arrived once the count stops growing.
  const QString count = countPanel();
  // The count panel is read after stop, so once the bytes drained match it, every written byte has
  // arrived.
  ASSERT_TRUE(
      waitUntil([&] { return QStringLiteral("Sent: %1 bytes").arg(pty.drain().size()) == count; }));
  ASSERT_EQ(pty.received.size() % kLineBytes, 0u);
  const std::vector<std::string> lines = linesOf(pty.received);
  ASSERT_EQ(lines.size(), pty.received.size() / kLineBytes);
  ASSERT_EQ(list()->count(), int(lines.size()));
  const QStringList records = config::LoadCallRecords();
  const QRegularExpression prefix(
      QStringLiteral("^(\\d\\d/\\d\\d/\\d\\d   \\d\\d:\\d\\d:\\d\\d)   "));
  for (size_t i = 0; i < lines.size(); ++i) {
    const QString line = QString::fromStdString(lines[i]);
    const QRegularExpressionMatch m = prefix.match(line);
    ASSERT_TRUE(m.hasMatch()) << lines[i];
    QDateTime when = QDateTime::fromString(m.captured(1), QStringLiteral("dd/MM/yy   hh:mm:ss"));
    // Brings the two-digit year into the century nearest `before`: a year parsed 100 years early
    // gives (100 + 50) / 100 = 1 and moves forward one century, a year parsed in the right century
    // gives 50 / 100 = 0.
    when = when.addYears(100 * ((before.date().year() - when.date().year() + 50) / 100));
    // The prefix has whole seconds only, so `before` is cut to its second.
    EXPECT_GE(when, before.addMSecs(-before.time().msec())) << lines[i];
    EXPECT_LE(when, after) << lines[i];
    // Line i carries record i, so sending starts at the first record and goes in order.
    EXPECT_EQ(line.mid(22), records[qsizetype(i)]);
    EXPECT_EQ(list()->item(int(i))->text(), line);
  }
  // The list's current row follows the newest line.
  EXPECT_EQ(list()->currentRow(), list()->count() - 1);
}

TEST_F(PbxTest, StartsAgainAtTheFirstRecordAfterTheLast) {
  PtyPair pty;
  ASSERT_TRUE(pty.ready());
  tab.SetRecords({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")});
  child<QRadioButton>(&tab, "OneSecondRadio")->setChecked(true);
  // 1000 ms divided by 100 is 10 ms between lines.
  tab.SetIntervalDivider(100);
  start(pty.device);
  ASSERT_TRUE(waitUntil([&] { return linesOf(pty.drain()).size() >= 7; }, 30s));
  stop();
  const std::vector<std::string> lines = linesOf(pty.received);
  const char *order[] = {"first", "second", "third"};
  for (size_t i = 0; i < 7; ++i)
    EXPECT_EQ(lines[i].substr(22), order[i % 3]) << i;
}

TEST_F(PbxTest, SentListDropsItsOldestFiftyLinesPastTwoHundred) {
  PtyPair pty;
  ASSERT_TRUE(pty.ready());
  QStringList records;
  for (int i = 0; i < 1000; ++i)
    records << QStringLiteral("R%1").arg(i, 4, 10, QLatin1Char('0'));
  tab.SetRecords(records);
  child<QRadioButton>(&tab, "OneSecondRadio")->setChecked(true);
  tab.SetIntervalDivider(1000);
  // Date prefix 22, a five-character record such as "R0000", CR LF 2.
  const int lineBytes = 22 + 5 + 2;
  const auto sentLines = [&] {
    // Takes N from "Sent: N bytes" and divides by the bytes per line.
    return countPanel().section(QLatin1Char(' '), 1, 1).toInt() / lineBytes;
  };
  // What the list must hold after n lines: all of them up to 201; the 202nd
  // drops 50 (151 + the new one), and so on every 50 lines.
  const auto expected = [](int n) { return n <= 201 ? n : 152 + (n - 202) % 50; };
  start(pty.device);
  int checks = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        pty.drain();
        const int n = sentLines();
        // Checked on every poll while lines are being sent, not only at the end; polling stops at
        // 260 lines or after 60 seconds.
        EXPECT_EQ(list()->count(), expected(n)) << n << " lines sent";
        ++checks;
        return n >= 260;
      },
      60s));
  stop();
  const int n = sentLines();
  ASSERT_EQ(list()->count(), expected(n));
  // With n = 260 the list holds 152 + 8 = 160 lines, so its first line carries record 100
  // ("R0100") and its last record 259.
  EXPECT_TRUE(list()->item(0)->text().endsWith(records[n - list()->count()]));
  EXPECT_TRUE(list()->item(list()->count() - 1)->text().endsWith(records[n - 1]));
  // More than one poll ran, so at least one intermediate count was checked.
  EXPECT_GT(checks, 1);
}

TEST_F(PbxTest, AppliesTheLineSettingsToThePort) {
  struct Case {
    const char *speed, *stopbits, *handshake;
    speed_t baud;
    bool twoStop, rtscts, xonxoff;
  };
  // A pseudo-terminal keeps speed, stop bits and flow control (it stays at
  // 8 data bits without parity whatever is asked).
  const Case cases[] = {
      {"19200", "2", "RTS/CTS", B19200, true, true, false},
      {"4800", "1", "Xon/Xoff", B4800, false, false, true},
      {"115200", "1", "None", B115200, false, false, false},
  };
  for (const Case &c : cases) {
    // A fresh pseudo-terminal pair for each case.
    PtyPair pty;
    ASSERT_TRUE(pty.ready());
    choose("SpeedTComboBox", c.speed);
    choose("DatabitsTComboBox", "8");
    choose("ParityTComboBox", "None");
    choose("StopbitsTComboBox", c.stopbits);
    choose("HandshakeTComboBox", c.handshake);
    start(pty.device);
    ASSERT_TRUE(tab.Running()) << portPanel().toStdString();
    termios t{};
    // PortHandle is the open descriptor, so tcgetattr reads back what the tab applied.
    ASSERT_EQ(::tcgetattr(int(tab.PortHandle()), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), c.baud) << c.speed;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop) << c.speed;
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts) << c.speed;
    // Xon/Xoff counts only when both IXON and IXOFF are set.
    EXPECT_EQ((t.c_iflag & IXON) != 0 && (t.c_iflag & IXOFF) != 0, c.xonxoff) << c.speed;
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    stop();
    // The handle reads -1 once the port is closed.
    EXPECT_EQ(tab.PortHandle(), -1);
  }
}

TEST_F(PbxTest, APortThatCannotBeOpenedIsReported) {
  testsupport::TempDir dir;
  // A path inside a new empty directory, so opening it fails.
  start(QString::fromStdString(dir.file("no-such-port")));
  EXPECT_FALSE(tab.Running());
  EXPECT_EQ(portPanel(), "Serial Port: Open failed");
  EXPECT_EQ(countPanel(), "Sent: 0 bytes");
  EXPECT_EQ(child<QPushButton>(&tab, "StartStopBitBtn")->text(), "&Start PBX Emulation");
}

TEST_F(PbxTest, EveryControlHasAnAccessibleName) {
  EXPECT_EQ(testsupport::controlsWithoutName(&tab), QStringList());
}
