// A long run of the engine program under load: many KB2 devices (RAW and
// REPBUF, client and server role, some with TEA) fed with data all the time,
// read-only control clients watching, an administrator downloading,
// disconnecting, deactivating, activating and changing settings at random, devices dropping
// their links, data files held by another program now and then, and one stop
// and restart of the engine in the middle. At the end every device's data is
// in its data file in order: nothing missing and nothing twice, except that
// a REPBUF device sends again what was stored but never confirmed (counted
// and shown); a RAW device's bytes still in the engine's socket when the
// engine itself ends the link are stored before it closes. The clients saw
// every channel's final state; the engine's descriptors (all channels
// inactive) stayed flat; the INI file holds the same channels.
//
// ORLIX_SOAK_SECONDS (default 60) and ORLIX_SOAK_CHANNELS (default 100) set
// the size; the figures of the run are printed at the end.
#include "control/protocol/control_test_client.h"
#include "engine/base/ini_file.h"
#include "sim/kb2/kb2_device.h"
#include "tests/support/loopback_port.h"
#include "tests/soak/engine_process.h"
#include "tests/support/qt_app.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <sys/file.h>
#include <unistd.h>

namespace {

using controltest::TMatch;
using controltest::TTestClient;
using namespace std::chrono_literals;

const QByteArray kPassword = "soak-admin";
constexpr size_t kWindow = 24; // bytes that identify a stream position
constexpr size_t kRingBytes = size_t(1) << 20;

int EnvInt(const char *name, int fallback) {
  const char *v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// Device i's serial data: byte p of a stream that never repeats a window.
uint8_t StreamByte(int device, size_t p) {
  uint64_t x = (uint64_t(device) << 40) ^ p;
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return uint8_t(x ^ (x >> 31));
}

struct TDevice {
  int index = 0;
  bool repbuf = false;
  bool server = false; // the channel listens, the device connects
  bool tea = false;
  int port = 0; // the device's (client role) or the channel's (server role)
  std::vector<uint8_t> stream;
  size_t appended = 0;
  std::unique_ptr<sim::Kb2Device> sim;
};

// How a data file compares with its device's stream.
struct TVerdict {
  size_t end = 0;       // stream position reached
  size_t replayed = 0;  // bytes that came twice
  size_t missing = 0;   // bytes skipped
  bool foreign = false; // bytes that are no part of the stream
};

TVerdict Verify(const QByteArray &file, const std::vector<uint8_t> &stream, size_t appended) {
  TVerdict v;
  size_t pos = 0;
  for (qsizetype i = 0; i < file.size();) {
    if (pos < appended && uint8_t(file[i]) == stream[pos]) {
      ++pos;
      ++i;
      continue;
    }
    // A jump: where does the stream go on?
    const size_t n = std::min<size_t>(kWindow, size_t(file.size() - i));
    size_t found = SIZE_MAX;
    for (size_t q = 0; q + n <= appended && found == SIZE_MAX; ++q)
      if (std::memcmp(file.constData() + i, stream.data() + q, n) == 0)
        found = q;
    if (found == SIZE_MAX) {
      v.foreign = true;
      break;
    }
    if (found < pos)
      v.replayed += pos - found;
    else
      v.missing += found - pos;
    pos = found;
  }
  v.end = pos;
  return v;
}

struct TProcSample {
  long fds = 0;      // descriptors other than event descriptors
  long eventFds = 0; // wake-up descriptors, kept per library slot for reuse (at most 99 each)
  long rssKb = 0;
  double cpuSeconds = 0;
};

TProcSample Sample(qint64 pid) {
  TProcSample s;
  const QString base = "/proc/" + QString::number(pid);
  for (const QString &fd : QDir(base + "/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
    char target[256] = {};
    const ssize_t n =
        ::readlink(QFile::encodeName(base + "/fd/" + fd).constData(), target, sizeof target - 1);
    ++(n > 0 && std::strstr(target, "eventfd") != nullptr ? s.eventFds : s.fds);
  }
  for (const QByteArray &line : testsupport::readFile(base + "/status").split('\n'))
    if (line.startsWith("VmRSS:"))
      s.rssKb = line.mid(6).trimmed().split(' ').first().toLong();
  const QList<QByteArray> stat = testsupport::readFile(base + "/stat").split(' ');
  if (stat.size() > 15)
    s.cpuSeconds =
        double(stat[13].toLongLong() + stat[14].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
  return s;
}

class Soak : public ::testing::Test {
protected:
  Soak() {
    testsupport::qtApp();
    QDir().mkpath(dest_);
    qputenv("ORLIX_DEFAULT_PASSWORD", kPassword);
  }

  void MakeDevices(int count) {
    for (int i = 0; i < count; ++i) {
      TDevice d;
      d.index = i;
      const int kind = i % 10;
      d.server = kind <= 1 || kind == 5;
      d.repbuf = (kind >= 2 && kind <= 5);
      d.tea = kind == 1 || kind == 3 || kind == 7;
      d.stream.resize(kRingBytes);
      for (size_t p = 0; p < kRingBytes; ++p)
        d.stream[p] = StreamByte(i, p);
      sim::Kb2Config cfg;
      cfg.mode = d.repbuf ? sim::Kb2Config::Mode::repbuf : sim::Kb2Config::Mode::raw;
      if (d.repbuf) {
        cfg.ring_exp = 20;
        cfg.page_exp = 12;
        cfg.ring = d.stream;
      }
      if (d.tea)
        cfg.tea = d.server ? sim::Kb2Config::Tea::answer : sim::Kb2Config::Tea::challenge;
      if (d.server) {
        d.port = loopback::closedPort();
        cfg.role = sim::Kb2Config::Role::connect;
        cfg.port = d.port;
        cfg.reconnect_delay_ms = 500;
      }
      d.sim = std::make_unique<sim::Kb2Device>(cfg);
      EXPECT_TRUE(d.sim->start());
      if (!d.server)
        d.port = d.sim->port();
      devices_.push_back(std::move(d));
    }
  }

  QByteArray Ini() const {
    QByteArray ini = "[GENERAL]\nLogFileEnable=1\nDestDir=" + dest_.toUtf8() +
                     "\nControlPort=" + QByteArray::number(controlPort_) + "\n";
    for (const TDevice &d : devices_)
      ini += "[CHANNEL" + QByteArray::number(d.index) + "]\nName=ch" + QByteArray::number(d.index) +
             "\nAutoActive=1\nFileDestDir=$(DEST_DIR)\nFilePrefix=\"ch" +
             QByteArray::number(d.index) +
             "\"\nFileExt=txt\nFileDateEnable=0\nDownloadFreq=1\nMode=" + (d.repbuf ? "1" : "0") +
             "\nIP=127.0.0.1:" + QByteArray::number(d.port) + "\nNvt=" + (d.repbuf ? "1" : "0") +
             "\nServer=" + (d.server ? "1" : "0") + "\nAuth=" + (d.tea ? "1" : "0") + "\n";
    return ini;
  }

  QString DataFile(const TDevice &d) const {
    return dest_ + "/ch" + QString::number(d.index) + ".txt";
  }

  // New serial data for every device, a few bytes each.
  void Feed() {
    for (TDevice &d : devices_) {
      const size_t n = std::min<size_t>(8 + rng_() % 32, kRingBytes - d.appended);
      d.sim->append_serial(std::vector<uint8_t>(d.stream.begin() + long(d.appended),
                                                d.stream.begin() + long(d.appended + n)));
      d.appended += n;
    }
  }

  std::vector<int32_t> AllIndices() const {
    std::vector<int32_t> all;
    for (const TDevice &d : devices_)
      all.push_back(d.index);
    return all;
  }

  // Activates (or deactivates) every channel, sending again while an earlier
  // pass of the engine still runs, until the count says so (bounded).
  bool SetAllActive(TTestClient &admin, bool active) {
    const int want = active ? int(devices_.size()) : 0;
    QElapsedTimer t;
    t.start();
    int last = -1;
    while (t.elapsed() < 120000) {
      admin.Send(active ? control::ccActivate : control::ccDeactivate, 0,
                 control::EncodeIndexList(AllIndices()));
      for (int i = 0; i < 10; ++i) {
        const auto count = admin.RoundTrip();
        if (count && *count == want)
          return true;
        last = count.value_or(last);
        testsupport::pumpEvents(200ms);
      }
    }
    // What the engine was doing meanwhile.
    std::cout << last << " of " << want << " channels active; the engine's last log lines:\n";
    const QList<QByteArray> lines = testsupport::readFile(log_).split('\n');
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 40); i < lines.size(); ++i)
      std::cout << "  " << lines[i].toStdString() << "\n";
    return false;
  }

  testsupport::TempDir tmp_;
  QString dest_ = QString::fromStdString(tmp_.file("data"));
  QString ini_ = QString::fromStdString(tmp_.file("Orlix.ini"));
  QString log_ = QString::fromStdString(tmp_.file("Orlix_srv.log"));
  int controlPort_ = loopback::closedPort();
  std::vector<TDevice> devices_;
  std::mt19937 rng_{20};
};

// A data file held by another program for a while.
struct THold {
  int fd = -1;
  qint64 untilMs = 0;
};

TEST_F(Soak, ManyChannelsUnderLoadLoseNothing) {
  const int seconds = EnvInt("ORLIX_SOAK_SECONDS", 60);
  const int channels = EnvInt("ORLIX_SOAK_CHANNELS", 100);
  MakeDevices(channels);
  {
    QFile f(ini_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Ini());
  }

  TProcSample warm, quiet, last;
  double cpuFirstRun = 0;
  std::vector<THold> holds;
  std::vector<std::pair<qint64, int32_t>> reactivate; // (due ms, index)
  QElapsedTimer clock;
  clock.start();
  size_t actions = 0, settingsChanges = 0;

  for (int run = 0; run < 2; ++run) {
    soak::TEngineProcess engine(ORLIX_SRV_PROGRAM, ini_, log_);
    ASSERT_TRUE(engine.WaitStarted(120s));
    TTestClient admin;
    ASSERT_TRUE(admin.Connect(controlPort_, 30s));
    ASSERT_TRUE(admin.Login(kPassword).has_value());
    std::vector<std::unique_ptr<TTestClient>> watchers;
    for (int i = 0; i < 10; ++i) {
      watchers.push_back(std::make_unique<TTestClient>());
      ASSERT_TRUE(watchers.back()->Connect(controlPort_, 30s));
    }
    const qint64 runStart = clock.elapsed();
    const qint64 runMs = qint64(seconds) * 500;
    bool warmTaken = false;
    while (clock.elapsed() - runStart < runMs) {
      Feed();
      const qint64 now = clock.elapsed();
      // One administrator action, one device or file event.
      TDevice &d = devices_[rng_() % devices_.size()];
      const std::vector<int32_t> one{d.index};
      switch (rng_() % 9) {
      case 0:
      case 1:
      case 2:
        admin.Send(control::ccDownloadNow, 0, control::EncodeIndexList(one));
        break;
      case 3:
        admin.Send(control::ccDisconnect, 0, control::EncodeIndexList(one));
        break;
      case 4:
        admin.Send(control::ccDeactivate, 0, control::EncodeIndexList(one));
        reactivate.emplace_back(now + 1000 + qint64(rng_() % 2000), d.index);
        break;
      case 5:
        d.sim->drop_connection();
        break;
      case 6: {
        const int fd =
            ::open(QFile::encodeName(DataFile(d)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
          holds.push_back({fd, now + 2000});
        else if (fd >= 0)
          ::close(fd);
        break;
      }
      case 7: {
        // A settings change: the log switch applies at once, the schedule
        // only while the channel is inactive (else it is ignored).
        TChannelRecord change = control::ZeroImage<TChannelRecord>();
        change.LogEnable = uint8_t(rng_() % 4 != 0);
        change.LogEnableMark = 1;
        change.DownloadFreq = uint8_t(1 + rng_() % 2);
        change.DownloadFreqMark = 1;
        admin.Send(control::ccSetChannel, d.index, control::EncodeImage(change));
        ++settingsChanges;
        break;
      }
      default:
        break;
      }
      for (auto it = reactivate.begin(); it != reactivate.end();)
        if (it->first <= now) {
          admin.Send(control::ccActivate, 0, control::EncodeIndexList({it->second}));
          it = reactivate.erase(it);
        } else {
          ++it;
        }
      for (auto it = holds.begin(); it != holds.end();)
        if (it->untilMs <= now) {
          ::close(it->fd);
          it = holds.erase(it);
        } else {
          ++it;
        }
      ++actions;
      if (run == 1 && !warmTaken && now - runStart > runMs / 4) {
        // Warmed up: measured with every channel inactive, as at the end.
        ASSERT_TRUE(SetAllActive(admin, false));
        testsupport::pumpEvents(1s);
        warm = Sample(engine.Pid());
        warmTaken = true;
        ASSERT_TRUE(SetAllActive(admin, true));
      }
      testsupport::pumpEvents(100ms);
    }
    for (const THold &h : holds)
      ::close(h.fd);
    holds.clear();
    if (run == 0) {
      cpuFirstRun = Sample(engine.Pid()).cpuSeconds;
      engine.Signal(SIGTERM); // the stop in the middle
      ASSERT_TRUE(engine.WaitFinished(120s));
      continue;
    }

    // The end: everything active, every remaining byte fetched.
    reactivate.clear();
    ASSERT_TRUE(SetAllActive(admin, true));
    // Client-role channels still short of data download again.
    const auto incomplete = [&] {
      std::vector<int32_t> out;
      for (const TDevice &d : devices_)
        if (Verify(testsupport::readFile(DataFile(d)), d.stream, d.appended).end != d.appended)
          out.push_back(d.index);
      return out;
    };
    QElapsedTimer settle;
    settle.start();
    for (auto left = incomplete(); !left.empty() && settle.elapsed() < 120000;
         left = incomplete()) {
      std::vector<int32_t> clients;
      for (int32_t i : left)
        if (!devices_[size_t(i)].server)
          clients.push_back(i);
      admin.Send(control::ccDownloadNow, 0, control::EncodeIndexList(clients));
      testsupport::pumpEvents(5s);
    }
    // Every watcher sees every channel go inactive and active again.
    const size_t from = watchers.front()->MessageCount();
    ASSERT_TRUE(SetAllActive(admin, false));
    testsupport::pumpEvents(1s);
    quiet = Sample(engine.Pid());
    ASSERT_TRUE(SetAllActive(admin, true));
    testsupport::pumpEvents(2s);
    last = Sample(engine.Pid());
    for (const auto &w : watchers) {
      std::map<int32_t, int> finalActive;
      for (const auto &m : w->Messages())
        if (m.Code == control::ccChannelChanged)
          finalActive[m.Param] = m.As<TChannelRecord>().Active;
      for (const TDevice &d : devices_)
        EXPECT_EQ(finalActive[d.index], 1) << "channel " << d.index;
      EXPECT_GT(w->MessageCount(), from);
    }
    engine.Signal(SIGTERM);
    ASSERT_TRUE(engine.WaitFinished(120s));
  }

  // Every byte in order; REPBUF alone may repeat what it had not confirmed.
  size_t bytes = 0, replayed = 0;
  const QList<QByteArray> logLines = testsupport::readFile(log_).split('\n');
  for (const TDevice &d : devices_) {
    const TVerdict v = Verify(testsupport::readFile(DataFile(d)), d.stream, d.appended);
    if (v.foreign || v.end != d.appended || v.missing != 0) {
      std::cout << "channel " << d.index << " (" << (d.repbuf ? "REPBUF" : "RAW")
                << (d.server ? ", server" : "") << (d.tea ? ", TEA" : "") << "): end " << v.end
                << " of " << d.appended << ", missing " << v.missing << "; its last log lines:\n";
      QList<QByteArray> own;
      for (const QByteArray &line : logLines)
        if (line.contains(": ch" + QByteArray::number(d.index) + ": "))
          own << line;
      for (qsizetype i = std::max<qsizetype>(0, own.size() - 12); i < own.size(); ++i)
        std::cout << "  " << own[i].toStdString() << "\n";
    }
    EXPECT_FALSE(v.foreign) << "channel " << d.index;
    EXPECT_EQ(v.end, d.appended) << "channel " << d.index;
    EXPECT_EQ(v.missing, 0u) << "channel " << d.index;
    if (!d.repbuf) {
      EXPECT_EQ(v.replayed, 0u) << "channel " << d.index;
    }
    bytes += d.appended;
    replayed += v.replayed;
  }
  // The engine's descriptors stay flat after warm-up.
  EXPECT_LE(quiet.fds, warm.fds + 4) << "descriptors " << warm.fds << " -> " << quiet.fds;

  // The INI file holds the same channels.
  const IniFile ini(ini_);
  for (const TDevice &d : devices_) {
    const QString section = "CHANNEL" + QString::number(d.index);
    EXPECT_EQ(ini.ReadString(section, "Name", ""), "ch" + QString::number(d.index));
    EXPECT_EQ(ini.ReadInteger(section, "Mode", -1), d.repbuf ? 1 : 0);
    EXPECT_EQ(ini.ReadBool(section, "Server", !d.server), d.server);
    EXPECT_EQ(ini.ReadString(section, "IP", ""), "127.0.0.1:" + QString::number(d.port));
  }
  EXPECT_FALSE(ini.SectionExists("CHANNEL" + QString::number(devices_.size())));

  std::cout << "soak: " << seconds << " s, " << devices_.size() << " channels, " << actions
            << " rounds (" << settingsChanges << " settings changes); " << bytes
            << " bytes sent and stored, " << replayed
            << " bytes sent again by REPBUF devices (stored, never confirmed); engine after "
               "warm-up: RSS "
            << warm.rssKb << " -> " << quiet.rssKb << " kB, descriptors " << warm.fds << " -> "
            << quiet.fds << " and " << warm.eventFds << " -> " << quiet.eventFds
            << " slot wake-ups (all channels inactive); CPU " << cpuFirstRun << " s + "
            << last.cpuSeconds << " s\n";
}

} // namespace
