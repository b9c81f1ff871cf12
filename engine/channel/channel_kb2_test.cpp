// KB2 channels end to end: a channel downloads from the simulated device over
// real sockets on 127.0.0.1 into its data file.
#include "engine/channel/channel.h"

#include "devobj/kbdowl/kb_dowl.h"
#include "engine/base/date_time.h"
#include "engine/channel/channel_test_owner.h"
#include "engine/channel/foreign_lock.h"
#include "sim/kb2/kb2_device.h"
#include "tests/support/loopback_port.h"
#include "tests/support/read_file.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using channeltest::Fixture;
using namespace std::chrono_literals;

std::vector<uint8_t> Bytes(const std::string &text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

QByteArray Text(const std::vector<uint8_t> &bytes) {
  return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// Call records as an exchange prints them, n lines.
std::vector<uint8_t> CallRecords(int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += "06/05/24 10:" + std::to_string(10 + i % 50) +
           " 201 0123456789 00:01:" + std::to_string(10 + i % 50) + "\r\n";
  return Bytes(out);
}

class ChannelKb2 : public Fixture {
protected:
  sim::Kb2Device &Device(sim::Kb2Config cfg) {
    devices_.push_back(std::make_unique<sim::Kb2Device>(std::move(cfg)));
    EXPECT_TRUE(devices_.back()->start());
    return *devices_.back();
  }
  // An active, confirmed client-role channel aimed at the device.
  TChannel &Client(int mode, int port, bool nvt) {
    TChannel &c = MakeChannel();
    c.SetName("PBX");
    c.SetMode(uint8_t(mode));
    c.SetIP("127.0.0.1");
    c.SetPort(port);
    c.SetNvt(nvt);
    c.SetFileDateEnable(false);
    Win().Target = &c;
    EXPECT_TRUE(c.Activate());
    c.Activated();
    return c;
  }
  QString Line(const QString &text) { return "PBX: " + text; }
  // The channel's lines after "Channel is activated", without the prefix.
  QStringList Lines() {
    QStringList out;
    bool on = false;
    for (const QString &line : Win().Lines()) {
      if (on)
        out << line.mid(5);
      on = on || line == "PBX: Channel is activated";
    }
    return out;
  }

  ~ChannelKb2() override {
    DestroyChannels();
    devices_.clear();
  }

private:
  std::vector<std::unique_ptr<sim::Kb2Device>> devices_;
};

TEST_F(ChannelKb2, RawDownloadEndedByTheDevice) {
  sim::Kb2Config cfg;
  cfg.raw_data = CallRecords(40);
  cfg.close_after_sent = cfg.raw_data.size();
  sim::Kb2Device &dev = Device(cfg);
  TChannel &c = Client(0, dev.port(), false);
  c.SetClock([] { return QDateTime(QDate(2024, 5, 6), QTime(10, 7, 30)); });

  ASSERT_TRUE(c.DownloadNow());
  const QString n = QString::number(cfg.raw_data.size());
  ASSERT_TRUE(WaitLine(Line("Successful data download (" + n + " bytes)")));
  const QString at = "127.0.0.1:" + QString::number(dev.port());
  EXPECT_EQ(Lines(),
            (QStringList{"Connecting to device " + at + "...",
                         "Connection to the device " + at + " successful",
                         "Disconnect device " + at, "Successful data download (" + n + " bytes)"}));
  EXPECT_EQ(testsupport::readFile(c.GetDataFilePath()), Text(cfg.raw_data));
  EXPECT_EQ(c.GetStatus().Rx, cfg.raw_data.size());
  EXPECT_EQ(c.GetStatus().LastRx, cfg.raw_data.size());
  EXPECT_EQ(c.GetStatus().FileSize, cfg.raw_data.size());
  EXPECT_EQ(c.GetLastDownload(), EncodeDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 7, 30))));
  EXPECT_EQ(c.GetState(), 0);
}

TEST_F(ChannelKb2, RepbufDownloadEndedByDisconnect) {
  sim::Kb2Config cfg;
  cfg.mode = sim::Kb2Config::Mode::repbuf;
  cfg.ring = CallRecords(2000); // cut to the ring size
  cfg.read_ptr = 0;
  cfg.write_ptr = 20000;
  sim::Kb2Device &dev = Device(cfg);
  TChannel &c = Client(1, dev.port(), true);

  ASSERT_TRUE(c.DownloadNow());
  ASSERT_TRUE(testsupport::waitUntil([&] { return c.GetStatus().FileSize == 20000; }));
  EXPECT_EQ(c.GetState(), 2);
  ASSERT_TRUE(c.Disconnect());
  ASSERT_TRUE(WaitLine(Line("Successful data download (20000 bytes)")));
  EXPECT_EQ(testsupport::readFile(c.GetDataFilePath()), Text(cfg.ring).left(20000));
  // The device learns how far the channel has read.
  EXPECT_TRUE(dev.wait([](const sim::Kb2Device &d) {
    return !d.set_pointers().empty() && d.set_pointers().back() == 20000;
  }));
}

// Waits without running the engine thread's events, as an engine busy
// elsewhere would: received chunks pile up in the download object.
bool WaitWithoutEvents(const std::function<bool()> &condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct StopCase {
  const char *name;
  bool repbuf;
  bool destroy; // the channel goes at once, as at engine shutdown
};

class ChannelKb2Stop : public ChannelKb2, public testing::WithParamInterface<StopCase> {};

// A channel stopped mid-stream while received bytes still wait for the engine
// thread: the device is told to forget only what is in the data file, and the
// download's count in the log is exactly what the file holds.
TEST_P(ChannelKb2Stop, StopMidStreamConfirmsOnlyWhatIsStored) {
  sim::Kb2Config cfg;
  std::vector<uint8_t> stream;
  if (GetParam().repbuf) {
    cfg.mode = sim::Kb2Config::Mode::repbuf;
    cfg.ring_exp = 21;
    cfg.write_ptr = (1u << 21) - 1;
    for (uint32_t i = 0; i < cfg.write_ptr; ++i)
      stream.push_back(uint8_t(i * 7 + (i >> 8)));
  } else {
    cfg.raw_data = CallRecords(2000);
    cfg.raw_repeat = true;
  }
  sim::Kb2Device &dev = Device(cfg);
  TChannel &c = Client(GetParam().repbuf ? 1 : 0, dev.port(), GetParam().repbuf);
  const QString path = c.GetDataFilePath();

  ASSERT_TRUE(c.DownloadNow());
  ASSERT_TRUE(testsupport::waitUntil([&] { return c.GetStatus().FileSize > 200000; }, 30s));
  ASSERT_TRUE(WaitWithoutEvents([&] { return c.Connection().Kb2().Available() > 50000; }));
  const size_t setsBefore = dev.set_pointers().size();
  EXPECT_TRUE(c.Deactivate());
  EXPECT_FALSE(c.GetActive());
  if (GetParam().destroy)
    DestroyChannel(c);
  testsupport::pumpEvents(std::chrono::milliseconds(200));

  const QByteArray file = testsupport::readFile(path);
  ASSERT_GT(file.size(), 0);
  if (GetParam().repbuf) {
    ASSERT_TRUE(
        dev.wait([&](const sim::Kb2Device &d) { return d.set_pointers().size() > setsBefore; }));
    EXPECT_EQ(dev.set_pointers().back(), uint32_t(file.size()));
    EXPECT_EQ(file, Text(stream).left(file.size()));
  } else {
    for (qsizetype i = 0; i < file.size(); ++i)
      ASSERT_EQ(uint8_t(file[i]), cfg.raw_data[size_t(i) % cfg.raw_data.size()]) << i;
  }
  if (!GetParam().destroy) {
    EXPECT_TRUE(
        WaitLine(Line("Successful data download (" + QString::number(file.size()) + " bytes)")))
        << Lines().join('|').toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Links, ChannelKb2Stop,
                         testing::Values(StopCase{"RepbufDeactivated", true, false},
                                         StopCase{"RepbufShutDown", true, true},
                                         StopCase{"RawDeactivated", false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Bytes that never repeat a short window, so a lost, doubled or swapped run
// shows in a comparison.
std::vector<uint8_t> Stream(size_t n, unsigned seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = 2463534242u + seed;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = uint8_t(x);
  }
  return out;
}

// A channel in the server role, listening on a port the system picks.
TChannel &Listening(TChannel &c) {
  c.SetName("PBX");
  c.SetServer(true);
  c.SetMode(0);
  c.SetNvt(false);
  c.SetPort(0);
  c.SetFileDateEnable(false);
  EXPECT_TRUE(c.Activate());
  c.Activated();
  EXPECT_TRUE(testsupport::waitUntil([&] { return c.Connection().Kb2().ListenPort() > 0; }));
  return c;
}

struct TailCase {
  const char *name;
  bool server;     // the device connects to the listening channel
  bool disconnect; // the engine drops the device instead of deactivating
};

class ChannelKb2Tail : public ChannelKb2, public testing::WithParamInterface<TailCase> {};

// A RAW device forgets what it has sent. When the engine itself ends the link
// (deactivation, or dropping the device), what the device sent before is
// stored, also the part still in the engine's socket: the engine thread has
// not run meanwhile, so the receive buffer is full and the rest waits there.
TEST_P(ChannelKb2Tail, BytesSentBeforeTheEngineEndsARawLinkReachTheFile) {
  constexpr size_t kBytes = 200000; // the receive buffer, a chunk, and more
  sim::Kb2Config cfg;
  cfg.raw_data = Stream(kBytes, 1);
  cfg.reconnect_delay_ms = 60000;
  TChannel *c = nullptr;
  sim::Kb2Device *dev = nullptr;
  if (GetParam().server) {
    c = &Listening(MakeChannel());
    cfg.role = sim::Kb2Config::Role::connect;
    cfg.port = c->Connection().Kb2().ListenPort();
    dev = &Device(cfg);
  } else {
    dev = &Device(cfg);
    c = &Client(0, dev->port(), false);
    ASSERT_TRUE(c->DownloadNow());
  }
  const auto &kb = c->Connection().Kb2();
  ASSERT_TRUE(WaitWithoutEvents([&] {
    return dev->bytes_sent() == kBytes &&
           size_t(kb.Available()) > qvxapi::TKbDowl::ReceiveCapacity - qvxapi::TKbDowl::StorePart;
  })) << dev->bytes_sent()
      << " sent, " << kb.Available() << " received";

  if (GetParam().disconnect)
    EXPECT_TRUE(c->Disconnect());
  else
    EXPECT_TRUE(c->Deactivate());
  EXPECT_TRUE(testsupport::waitUntil([&] { return c->GetStatus().FileSize >= kBytes; }))
      << c->GetStatus().FileSize;
  EXPECT_EQ(testsupport::readFile(c->GetDataFilePath()), Text(cfg.raw_data));
  EXPECT_EQ(c->GetStatus().Rx, kBytes);
  if (!GetParam().server) {
    EXPECT_TRUE(WaitLine(Line("Successful data download (" + QString::number(kBytes) + " bytes)")));
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, ChannelKb2Tail,
                         testing::Values(TailCase{"ClientDeactivated", false, false},
                                         TailCase{"ClientDisconnected", false, true},
                                         TailCase{"ServerDeactivated", true, false},
                                         TailCase{"ServerDropsItsDevice", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

struct SlowCase {
  const char *name;
  int mode; // 0 RAW, 1 REPBUF
  bool nvt;
};

class ChannelKb2Slow : public ChannelKb2, public testing::WithParamInterface<SlowCase> {};

// A fast device and a slow engine thread whose data file another program
// holds for a while: receive events pile up and are taken together, first
// into the queue file, then (once the file is free) behind it. Every byte
// reaches the data file once and in order, and the counters count each once.
TEST_P(ChannelKb2Slow, EveryByteOnceAndInOrderWhileTheEngineLags) {
  constexpr size_t kBytes = size_t(3) << 20;
  sim::Kb2Config cfg;
  std::vector<uint8_t> expect;
  if (GetParam().mode == 1) {
    cfg.mode = sim::Kb2Config::Mode::repbuf;
    cfg.ring_exp = 22;
    cfg.page_exp = 12;
    cfg.ring = Stream(1u << 22, 2); // holds 255 bytes, sent doubled
    cfg.read_ptr = 0;
    cfg.write_ptr = uint32_t(kBytes);
    expect.assign(cfg.ring.begin(), cfg.ring.begin() + long(kBytes));
  } else {
    cfg.raw_data = Stream(kBytes, 3);
    cfg.telnet = GetParam().nvt;
    for (uint8_t b : cfg.raw_data) // the device ends the link after the last byte
      cfg.close_after_sent += cfg.telnet && b == 255 ? 2 : 1;
    expect = cfg.raw_data;
  }
  sim::Kb2Device &dev = Device(cfg);
  TChannel &c = Client(GetParam().mode, dev.port(), GetParam().nvt);

  auto held = std::make_unique<ForeignLock>(c.GetDataFilePath());
  ASSERT_TRUE(c.DownloadNow());
  const auto until = std::chrono::steady_clock::now() + 120s;
  while ((c.GetStatus().Rx < kBytes || c.GetStatus().Queue != 0) &&
         std::chrono::steady_clock::now() < until) {
    // The engine thread does its work only now and then.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(20ms);
    if (held && c.GetStatus().Rx > kBytes / 3) {
      EXPECT_GT(c.GetStatus().Queue, 0u);
      held.reset();
    }
  }
  const QByteArray file = testsupport::readFile(c.GetDataFilePath());
  ASSERT_EQ(size_t(file.size()), kBytes);
  const auto diff = std::mismatch(expect.begin(), expect.end(),
                                  reinterpret_cast<const uint8_t *>(file.constData()));
  EXPECT_TRUE(diff.first == expect.end())
      << "first difference at " << (diff.first - expect.begin());
  EXPECT_EQ(c.GetStatus().Rx, kBytes);
  EXPECT_EQ(c.GetStatus().LastRx, kBytes);
  EXPECT_EQ(c.GetStatus().FileSize, kBytes);
  EXPECT_EQ(c.GetStatus().Queue, 0u);
}

INSTANTIATE_TEST_SUITE_P(Streams, ChannelKb2Slow,
                         testing::Values(SlowCase{"Raw", 0, false}, SlowCase{"RawTelnet", 0, true},
                                         SlowCase{"Repbuf", 1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ChannelKb2, AutoModeDetectsTheDeviceFirst) {
  sim::Kb2Config cfg;
  cfg.mode = sim::Kb2Config::Mode::repbuf;
  cfg.banner = "<DUD51 H V2.4 0A1B2C3#*RepBuf>";
  cfg.ring = CallRecords(200);
  cfg.write_ptr = 3000;
  sim::Kb2Device &dev = Device(cfg);
  TChannel &c = Client(2, dev.port(), true);

  ASSERT_TRUE(c.DownloadNow());
  ASSERT_TRUE(testsupport::waitUntil([&] { return c.GetStatus().FileSize == 3000; }));
  ASSERT_TRUE(c.Disconnect());
  ASSERT_TRUE(WaitLine(Line("Successful data download (3000 bytes)")));
  const QString at = "127.0.0.1:" + QString::number(dev.port());
  EXPECT_EQ(Lines(),
            (QStringList{"Connecting to device " + at + "...",
                         "Detected device configuration: RepBuf mode, NVT: On, TEA: Off",
                         "Connection to the device " + at + " successful",
                         "Disconnect device " + at, "Successful data download (3000 bytes)"}));
  EXPECT_EQ(testsupport::readFile(c.GetDataFilePath()), Text(cfg.ring).left(3000));
}

TEST_F(ChannelKb2, HeldDataFileDuringADownloadLosesNothing) {
  sim::Kb2Config cfg;
  cfg.raw_data = CallRecords(300);
  cfg.close_after_sent = cfg.raw_data.size();
  sim::Kb2Device &dev = Device(cfg);
  TChannel &c = Client(0, dev.port(), false);

  const int fd = ::open(QFile::encodeName(c.GetDataFilePath()).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(c.DownloadNow());
  ASSERT_TRUE(WaitLine(
      Line("Successful data download (" + QString::number(cfg.raw_data.size()) + " bytes)")));
  EXPECT_EQ(c.GetStatus().Queue, cfg.raw_data.size());
  EXPECT_EQ(testsupport::readFile(c.GetDataFilePath()), "");
  EXPECT_TRUE(c.QueueTimerActive());

  ::close(fd);
  ASSERT_TRUE(testsupport::waitUntil([&] { return c.GetStatus().Queue == 0; }));
  EXPECT_EQ(testsupport::readFile(c.GetDataFilePath()), Text(cfg.raw_data));
  EXPECT_EQ(c.GetStatus().FileSize, cfg.raw_data.size());
}

TEST_F(ChannelKb2, ScheduleStartsTheDueDownloadAndMovesOn) {
  sim::Kb2Config cfg; // stays connected and silent
  sim::Kb2Device &dev = Device(cfg);
  TChannel &c = Client(0, dev.port(), false);
  QDateTime now(QDate(2024, 5, 6), QTime(10, 7, 30));
  c.SetClock([&] { return now; });
  c.ComputeNextDue();
  EXPECT_EQ(c.GetNextDue(), EncodeDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 8))));

  now = now.addSecs(29);
  c.ScheduleTick();
  EXPECT_EQ(c.GetState(), 0);

  now = QDateTime(QDate(2024, 5, 6), QTime(10, 8));
  c.ScheduleTick();
  EXPECT_NE(c.GetState(), 0);
  EXPECT_EQ(c.GetNextDue(), EncodeDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 9))));
  ASSERT_TRUE(dev.wait([](const sim::Kb2Device &d) { return d.connected() == 1; }));

  // Due again while the first still runs: refused, logged, and moved on.
  now = QDateTime(QDate(2024, 5, 6), QTime(10, 9, 1));
  c.ScheduleTick();
  EXPECT_EQ(c.GetNextDue(), EncodeDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 10))));
  EXPECT_TRUE(WaitLine(Line("Last due hasn't been finished yet")));

  EXPECT_TRUE(c.Deactivate());
  EXPECT_FALSE(c.GetActive());
  EXPECT_EQ(c.GetState(), 0);
  EXPECT_TRUE(WaitLine(Line("Channel is deactivated")));
  EXPECT_EQ(dev.connections(), 1);
}

TEST_F(ChannelKb2, ConnectFailureIsLogged) {
  const int port = loopback::closedPort();
  TChannel &c = Client(0, port, false);
  ASSERT_TRUE(c.DownloadNow());
  EXPECT_TRUE(
      WaitLine(Line("Error: Connect to device 127.0.0.1:" + QString::number(port) + " failed")));
  EXPECT_TRUE(testsupport::waitUntil([&] { return c.GetState() == 0; }));
  EXPECT_TRUE(c.GetActive());
  EXPECT_EQ(Win().Count(WM_CHANNEL_FAILED), 0);
}

TEST_F(ChannelKb2, ServerRoleTakesDataFromAConnectingDevice) {
  TChannel &c = MakeChannel();
  c.SetName("PBX");
  c.SetServer(true);
  c.SetMode(0);
  c.SetNvt(false);
  c.SetPort(0); // the system picks the port
  c.SetFileDateEnable(false);
  QDateTime now(QDate(2024, 5, 6), QTime(10, 7, 30));
  c.SetClock([&] { return now; });
  ASSERT_TRUE(c.Activate());
  c.Activated();
  EXPECT_TRUE(IsDateTimeNone(c.GetNextDue()));
  ASSERT_TRUE(testsupport::waitUntil([&] { return c.Connection().Kb2().ListenPort() > 0; }));
  const int port = c.Connection().Kb2().ListenPort();
  ASSERT_TRUE(WaitLine(Line("Listening on port " + QString::number(port) + " successfully")));

  // Never scheduled, and nothing to start by hand in the server role.
  now = now.addDays(2);
  c.ScheduleTick();
  EXPECT_FALSE(c.DownloadNow());
  EXPECT_TRUE(c.Disconnect()); // no device yet: nothing to drop
  EXPECT_EQ(c.GetState(), 6);

  sim::Kb2Config cfg;
  cfg.role = sim::Kb2Config::Role::connect;
  cfg.port = port;
  cfg.raw_data = CallRecords(25);
  cfg.close_after_sent = cfg.raw_data.size();
  cfg.reconnect_delay_ms = 60000;
  Device(cfg);
  const QString n = QString::number(cfg.raw_data.size());
  ASSERT_TRUE(WaitLine(Line("Successful data download (" + n + " bytes)")));
  EXPECT_EQ(testsupport::readFile(c.GetDataFilePath()), Text(cfg.raw_data));
  const QStringList lines = Lines();
  ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();
  EXPECT_EQ(lines[0], "Listening on port " + QString::number(port) + " successfully");
  EXPECT_TRUE(lines[1].startsWith("Client device 127.0.0.1:")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].endsWith(" connected"));
  EXPECT_TRUE(lines[2].startsWith("Disconnect device 127.0.0.1:"));
  EXPECT_EQ(lines[3], "Successful data download (" + n + " bytes)");
  // Listening goes on for the next device.
  EXPECT_TRUE(testsupport::waitUntil([&] { return c.GetState() == 6; }));

  EXPECT_TRUE(c.Deactivate());
  EXPECT_TRUE(WaitLine(Line("Close server listening on port " + QString::number(port))));
  EXPECT_TRUE(WaitLine(Line("Channel is deactivated")));
}

// The listening socket of the server-role link with the port, in this process.
int ListeningSocket(int port) {
  for (int fd = 3; fd < 1024; ++fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_in a{};
    socklen_t alen = sizeof a;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &alen) == 0 &&
        a.sin_family == AF_INET && ntohs(a.sin_port) == port)
      return fd;
  }
  return -1;
}

// A listening link that stops working while the channel is active is opened
// again, with a longer pause after each failed attempt, and the channel's
// state shows whether it listens (6) or waits to try again (0).
TEST_F(ChannelKb2, ServerRoleListensAgainAfterItsListeningEnded) {
  const int port = loopback::closedPort();
  TChannel &c = MakeChannel();
  c.SetName("PBX");
  c.SetServer(true);
  c.SetMode(0);
  c.SetNvt(false);
  c.SetPort(port);
  c.SetFileDateEnable(false);
  ASSERT_TRUE(c.Activate());
  c.Activated();
  const QString listening = Line("Listening on port " + QString::number(port) + " successfully");
  ASSERT_TRUE(WaitLine(listening));
  const int fd = ListeningSocket(port);
  ASSERT_GE(fd, 0);

  // The socket stops working (as after a failed accept or wait); the port is
  // taken by someone else before the first new attempt.
  ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);
  ASSERT_TRUE(WaitWithoutEvents([&] { return c.GetState() == 0; }));
  const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);

  const QString stopped = Line("Listening on port " + QString::number(port) + " has stopped; ");
  ASSERT_TRUE(WaitLine(stopped + "trying again in 1 s"));
  EXPECT_TRUE(c.GetActive());
  EXPECT_EQ(c.GetState(), 0);
  ASSERT_TRUE(WaitLine(Line("Error: Listening on port " + QString::number(port) + " failed")));
  ASSERT_TRUE(WaitLine(stopped + "trying again in 2 s"));
  EXPECT_TRUE(c.GetActive());
  ::close(blocker);
  ASSERT_TRUE(testsupport::waitUntil([&] { return Win().Lines().count(listening) == 2; }));
  EXPECT_TRUE(testsupport::waitUntil([&] { return c.GetState() == 6; }));

  // And a device is served again.
  sim::Kb2Config cfg;
  cfg.role = sim::Kb2Config::Role::connect;
  cfg.port = port;
  cfg.raw_data = CallRecords(5);
  cfg.close_after_sent = cfg.raw_data.size();
  cfg.reconnect_delay_ms = 60000;
  Device(cfg);
  EXPECT_TRUE(WaitLine(
      Line("Successful data download (" + QString::number(cfg.raw_data.size()) + " bytes)")));
  EXPECT_TRUE(c.Deactivate());
  EXPECT_FALSE(c.GetActive());
}

TEST_F(ChannelKb2, ServerRoleThatCannotListenStaysInactive) {
  TChannel &c = MakeChannel();
  c.SetName("PBX");
  c.SetServer(true);
  c.SetMode(2); // automatic detection needs the client role
  EXPECT_FALSE(c.Activate());
  EXPECT_FALSE(c.GetActive());

  c.SetMode(0);
  c.SetAuth(true);
  c.SetPswd("12345678");
  EXPECT_FALSE(c.Activate());
  EXPECT_TRUE(WaitLine(Line("Error: Invalid TEA key format")));
  EXPECT_FALSE(c.GetActive());
}

TEST_F(ChannelKb2, DownloadOnActivation) {
  sim::Kb2Config cfg;
  cfg.raw_data = CallRecords(3);
  cfg.close_after_sent = cfg.raw_data.size();
  sim::Kb2Device &dev = Device(cfg);
  TChannel &c = MakeChannel();
  c.SetName("PBX");
  c.SetMode(0);
  c.SetNvt(false);
  c.SetPort(dev.port());
  c.SetDownloadOnActivation(true);
  ASSERT_TRUE(c.Activate());
  EXPECT_EQ(dev.connections(), 0);
  c.Activated();
  EXPECT_FALSE(c.GetDownloadOnActivation());
  EXPECT_TRUE(WaitLine(
      Line("Successful data download (" + QString::number(cfg.raw_data.size()) + " bytes)")));
}

} // namespace
