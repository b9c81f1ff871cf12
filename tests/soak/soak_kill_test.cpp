// The engine program killed (SIGKILL) in the middle of a REPBUF download and
// started again: the device keeps what was never confirmed and sends it
// again, so the data file ends up with every byte. The only bytes allowed
// twice are those stored after the device's last confirmation before the
// kill: nothing else is lost or doubled.
#include "sim/kb2/kb2_device.h"
#include "tests/support/loopback_port.h"
#include "tests/soak/engine_process.h"
#include "tests/support/qt_app.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

QByteArray RingBytes(uint32_t from, uint32_t to) {
  QByteArray out;
  out.reserve(qsizetype(to - from));
  for (uint32_t i = from; i < to; ++i)
    out.append(char(uint8_t(i * 7 + (i >> 8)))); // the simulator's ring pattern
  return out;
}

qint64 FileSize(const QString &path) {
  return QFileInfo(path).exists() ? QFileInfo(path).size() : 0;
}

TEST(EngineKilled, RepbufDownloadResumesWithoutLoss) {
  testsupport::qtApp();
  testsupport::TempDir tmp;
  const QString dest = QString::fromStdString(tmp.file("data"));
  const QString ini = QString::fromStdString(tmp.file("Orlix.ini"));
  const QString log = QString::fromStdString(tmp.file("Orlix_srv.log"));
  QDir().mkpath(dest);
  const int linkPort = loopback::closedPort();
  {
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[GENERAL]\nLogFileEnable=1\nDestDir=" + dest.toUtf8() +
            "\nControlPort=" + QByteArray::number(loopback::closedPort()) +
            "\n[CHANNEL0]\nName=REP\nAutoActive=1\nFileDestDir=$(DEST_DIR)\nFilePrefix=\"rep\"\n"
            "FileExt=txt\nFileDateEnable=0\nMode=1\nIP=127.0.0.1:" +
            QByteArray::number(linkPort) + "\nNvt=1\nServer=1\nAuth=0\n");
  }
  const QString data = dest + "/rep.txt";

  // The device connects to the listening channel and replays 2 MiB, pausing
  // for a confirmation every 256 KiB.
  sim::Kb2Config cfg;
  cfg.role = sim::Kb2Config::Role::connect;
  cfg.port = linkPort;
  cfg.reconnect_delay_ms = 100;
  cfg.mode = sim::Kb2Config::Mode::repbuf;
  cfg.ring_exp = 21;
  cfg.page_exp = 14;
  cfg.pages_per_pointer = 16;
  cfg.write_ptr = (1u << 21) - 1;
  sim::Kb2Device device(cfg);
  ASSERT_TRUE(device.start());

  qint64 stored = 0;
  uint32_t confirmed = 0;
  {
    soak::TEngineProcess engine(ORLIX_SRV_PROGRAM, ini, log);
    ASSERT_TRUE(engine.WaitStarted());
    ASSERT_TRUE(testsupport::waitUntil([&] { return FileSize(data) >= 700 * 1024; }, 120s))
        << FileSize(data);
    engine.Signal(SIGKILL);
    ASSERT_TRUE(engine.WaitFinished());
    stored = FileSize(data);
    // Nothing more can be confirmed once the engine is gone.
    ASSERT_TRUE(device.wait([](const sim::Kb2Device &d) { return d.connected() == 0; }));
    confirmed = device.confirmed_pointer();
  }
  ASSERT_LT(stored, qint64(cfg.write_ptr)) << "the kill came after the whole download";
  // The device was never told to forget a byte the file does not hold.
  ASSERT_LE(qint64(confirmed), stored);

  const qint64 whole = stored + qint64(cfg.write_ptr - confirmed);
  {
    soak::TEngineProcess engine(ORLIX_SRV_PROGRAM, ini, log);
    ASSERT_TRUE(engine.WaitStarted());
    EXPECT_TRUE(testsupport::waitUntil([&] { return FileSize(data) >= whole; }, 120s))
        << FileSize(data) << " of " << whole << " bytes";
    engine.Signal(SIGTERM);
    ASSERT_TRUE(engine.WaitFinished());
  }
  // Every byte, in order; the stretch from the last confirmation to the kill
  // (at most stored - confirmed bytes) comes twice, as the device sent it again.
  const QByteArray file = testsupport::readFile(data);
  ASSERT_EQ(file.size(), whole);
  EXPECT_TRUE(file == RingBytes(0, uint32_t(stored)) + RingBytes(confirmed, cfg.write_ptr))
      << "stored " << stored << ", confirmed " << confirmed;
}

} // namespace
