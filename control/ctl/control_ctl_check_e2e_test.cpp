// Orlix_ctl check, the monitoring probe, against the real Orlix_srv and a
// simulated KB2 device on 127.0.0.1, in each of its states: OK, WARNING while
// another program holds the data file and the engine queues, CRITICAL for a
// stale channel and for an unreachable engine, UNKNOWN for bad options.
#include "control/ctl/ctl_e2e_support.h"
#include "control/ctl/ctl_test_device.h"
#include "engine/channel/foreign_lock.h"
#include "tests/support/qt_app.h"
#include "tests/support/read_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <iostream>

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;
using namespace std::chrono_literals;
using ctltest::kRecords;
using ctltest::TResult;

namespace {

// Each test builds its own device and engine. The destructor prints the engine's standard error
// only after a failure, and only if an engine was started.
class CtlCheck : public testing::Test {
protected:
  static void SetUpTestSuite() { testsupport::qtApp(); }
  ~CtlCheck() override {
    if (HasFailure() && engine)
      std::cerr << "  Orlix_srv stderr:\n" << engine->Program().Err();
  }

  // One idle channel (AutoActive=0) on the simulated device, writing probe.txt into the engine's
  // folder with no date in the name. With DownloadFreq=13 the check below reports an age limit of
  // 259200 s.
  void StartEngine() {
    device = ctltest::MakeRecordsDevice();
    ASSERT_TRUE(device->start());
    engine = std::make_unique<ctltest::TEngine>(
        "[CHANNEL0]\nName=probe\nAutoActive=0\nMode=0\nNvt=0\nIP=127.0.0.1:" +
        QByteArray::number(device->port()) +
        "\nDownloadFreq=13\nFileDestDir=$(DEST_DIR)\nFileDateEnable=0\n"
        "FilePrefix=$(CHANNEL_NAME)\nFileExt=txt\n");
    ASSERT_TRUE(engine->Running);
  }
  // Port 0 means the running engine's port; every call carries the administrator password.
  TResult Ctl(QStringList args, int port = 0) {
    return ctltest::RunCtl(port ? port : engine->Port, std::move(args), ctltest::kAdminPassword);
  }
  // Takes the queue field of the first array entry, which is channel 0. Output that does not parse
  // yields 0, which the waits below read as an empty queue.
  uint64_t Queue() {
    const TResult r = Ctl({"counters", "--json"});
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.Out))
        .array()[0]
        .toObject()["queue"]
        .toInteger();
  }

  std::unique_ptr<sim::Kb2Device> device;
  std::unique_ptr<ctltest::TEngine> engine;
};

TEST_F(CtlCheck, FollowsTheChannelsThroughOkStaleAndQueued) {
  StartEngine();
  // Nothing active, nothing queued.
  TResult r = Ctl({"check"});
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Out, "ORLIX OK - 0 of 1 channels active, downloads on time, nothing queued | "
                   "active=0;;;0 stale=0;;;0 queued=0B;0;;0\n");

  ASSERT_EQ(Ctl({"activate", "0"}).Exit, 0);
  r = Ctl({"check"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_THAT(r.Out, HasSubstr("1 not downloaded since activation"));

  ASSERT_EQ(Ctl({"download", "0"}).Exit, 0);
  // Polls show until last_download is no longer '-', so the next check sees a recorded download.
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        return Ctl({"show", "0"}).Out.find("last_download: -\n") == std::string::npos;
      },
      30s));
  // Three days have not passed.
  r = Ctl({"check"});
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_THAT(r.Out, MatchesRegex("ORLIX OK - 1 of 1 channels active, downloads on time, "
                                  "nothing queued \\| active=1;;;0 stale=0;;;0 queued=0B;0;;0 "
                                  "age_0=[0-9.]+s;;259200;0\n"));

  // Stale by an absolute limit, and by a fraction of the schedule (0.9 s).
  for (const QStringList &limit :
       {QStringList{"--max-age", "0.001"}, QStringList{"--age-factor", "0.00001"}}) {
    // The age only grows, so the check is retried until it crosses the tiny limit; the next run
    // then reads the CRITICAL line. A factor of 0.00001 of the 86400 s period is about 0.864 s.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return Ctl(QStringList{"check"} + limit).Exit == 2; }));
    r = Ctl(QStringList{"check"} + limit);
    EXPECT_THAT(r.Out, StartsWith("ORLIX CRITICAL - channel 0 (probe): last download "));
    EXPECT_THAT(r.Out, HasSubstr(" stale=1;;;0 "));
  }

  // Another program holds the data file: the next download is queued.
  ForeignLock lock(engine->Dir() + "/probe.txt");
  ASSERT_EQ(Ctl({"download", "0"}).Exit, 0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return Queue() == kRecords.size(); }, 30s));
  const std::string queued = std::to_string(kRecords.size());
  r = Ctl({"check"});
  EXPECT_EQ(r.Exit, 1) << r.Out;
  EXPECT_THAT(r.Out,
              StartsWith("ORLIX WARNING - channel 0 (probe): " + queued + " bytes queued | "));
  EXPECT_THAT(r.Out, HasSubstr(" queued=" + queued + "B;0;;0 "));
  EXPECT_THAT(r.Out, HasSubstr(" queue_0=" + queued + "B;0;;0"));
  // Thresholds move the line.
  EXPECT_EQ(Ctl({"check", "--queue-warning", QString::fromStdString(queued)}).Exit, 0);
  EXPECT_EQ(Ctl({"check", "--queue-critical", "10"}).Exit, 2);

  // Once the file is free the queue moves into it, and all is well again.
  lock.Release();
  ASSERT_TRUE(testsupport::waitUntil([&] { return Queue() == 0; }, 30s));
  EXPECT_EQ(Ctl({"check"}).Exit, 0);
  // The queued bytes land after the first download's, so the file holds the records twice.
  EXPECT_EQ(testsupport::readFile(engine->Dir() + "/probe.txt").toStdString(), kRecords + kRecords);
  ASSERT_EQ(Ctl({"deactivate", "0"}).Exit, 0);
}

TEST_F(CtlCheck, UnreachableEngineIsCriticalAndBadOptionsUnknown) {
  // No engine is started here, so every call passes this closed port explicitly.
  const int closed = loopback::closedPort();
  TResult r = Ctl({"check"}, closed);
  EXPECT_EQ(r.Exit, 2);
  EXPECT_THAT(r.Out, StartsWith("ORLIX CRITICAL - cannot reach the engine at 127.0.0.1:" +
                                std::to_string(closed) + ": "));
  // Even this failure is reported as the status line on standard output.
  EXPECT_EQ(r.Err, "");

  const struct {
    QStringList Args;
    std::string Line;
  } cases[] = {
      {{"check", "--age-factor", "0"}, "option --age-factor needs a number above 0, up to 1000"},
      {{"--max-age", "soon", "check"}, "option --max-age needs a number of seconds"},
      {{"check", "--queue-warning", "-5"}, "option --queue-warning needs a number of bytes"},
      {{"check", "--bogus"}, "unknown option '--bogus'"},
      {{"check", "0"}, "check takes no arguments"},
  };
  // Every bad option gives UNKNOWN (exit 3) although the port is closed, so option errors win over
  // the unreachable engine.
  for (const auto &c : cases) {
    r = Ctl(c.Args, closed);
    EXPECT_EQ(r.Exit, 3) << c.Args.join(' ').toStdString();
    EXPECT_THAT(r.Out, StartsWith("ORLIX UNKNOWN - " + c.Line)) << c.Args.join(' ').toStdString();
  }
}

} // namespace
