// Configuring channels with Orlix_ctl, as a program against the real
// Orlix_srv and simulated KB2 devices on 127.0.0.1: a channel added from the
// command line downloads, changes read back through show --json, an active
// channel takes only what the engine lets change, remove, a TEA key from a
// file that authenticates against the device and shows up nowhere, and every
// refusal ends with exit status 2 before anything is changed.
//
// One engine serves the suite; every test works on channels it adds itself.
#include "control/ctl/ctl_e2e_support.h"
#include "control/ctl/ctl_test_device.h"
#include "devlib/core/tea.h"
#include "tests/support/qt_app.h"
#include "tests/support/read_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <iostream>

using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;
using ctltest::kAdminPassword;
using ctltest::kRecords;
using ctltest::TResult;

namespace {

// The same key is set on the TEA device and written to a key file by the test. The tests also
// search every output for this exact text to show it never appears.
const char *const kTeaKey = "0123ABCD:4567EF01:89ABCDEF:FEDCBA98";

class CtlEdit : public testing::Test {
protected:
  // Suite-wide: both simulated devices and one engine started from an empty configuration serve
  // all tests. Each test therefore adds the channels it uses and removes them at the end.
  static void SetUpTestSuite() {
    testsupport::qtApp();
    plain_ = ctltest::MakeRecordsDevice();
    sim::Kb2Config tea;
    tea.raw_data.assign(kRecords.begin(), kRecords.end());
    // close_after_sent counts every byte the device sends: the TEA token plus one full record set,
    // after which it closes the connection.
    tea.close_after_sent = kRecords.size() + QV_TEA_TOKEN_LEN; // the challenge goes first
    tea.tea = sim::Kb2Config::Tea::challenge;
    tea.tea_key = kTeaKey;
    tea_ = std::make_unique<sim::Kb2Device>(tea);
    ASSERT_TRUE(plain_->start());
    ASSERT_TRUE(tea_->start());
    engine_ = std::make_unique<ctltest::TEngine>("");
    ASSERT_TRUE(engine_->Running);
  }
  // The engine is reset before the devices its channels connect to.
  static void TearDownTestSuite() {
    engine_.reset();
    plain_.reset();
    tea_.reset();
  }
  // After a failure, both the engine's standard error and its log file are printed.
  ~CtlEdit() override {
    if (HasFailure())
      std::cerr << "  Orlix_srv stderr:\n"
                << engine_->Program().Err() << "  log:\n"
                << testsupport::readFile(engine_->LogFile()).toStdString();
  }

  // Every call logs in with the administrator password; input goes to standard input.
  static TResult Ctl(QStringList args, const QByteArray &input = {}) {
    return ctltest::RunCtl(engine_->Port, std::move(args), kAdminPassword, input);
  }
  // Without a password: a command that needs the login would fail.
  static TResult CtlNoLogin(QStringList args) {
    return ctltest::RunCtl(engine_->Port, std::move(args));
  }

  // A failed show is an EXPECT, not an ASSERT, so the test goes on with an empty object and fails
  // on its fields.
  static QJsonObject Show(const QString &index) {
    const TResult r = CtlNoLogin({"show", index, "--json"});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.Out)).object();
  }
  static QJsonArray List() {
    const TResult r = CtlNoLogin({"list", "--json"});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.Out)).array();
  }
  // The channel count is the length of list --json.
  static int Count() { return int(List().size()); }

  // Adds a channel; its index as add printed it.
  static QString Add(const QStringList &args) {
    // add prints only the new index and a newline; the trimmed text is returned.
    const TResult r = Ctl(QStringList{"add"} + args);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_THAT(r.Out, testing::MatchesRegex("[0-9]+\n"));
    return QString::fromStdString(r.Out).trimmed();
  }
  static QString Device(const sim::Kb2Device &device) {
    return "device=127.0.0.1:" + QString::number(device.port());
  }
  // A folder of its own for a channel's data file.
  QString DestDir(const QString &name) const { return engine_->Dir() + "/" + name; }

  static inline std::unique_ptr<ctltest::TEngine> engine_;
  static inline std::unique_ptr<sim::Kb2Device> plain_, tea_;
};

TEST_F(CtlEdit, AddedChannelDownloadsAndIsRemoved) {
  const int before = Count();
  // The log follower is started before the add and is ready once it says so on standard error.
  ctltest::TProgram follow(ORLIX_CTL_PROGRAM,
                           {"--port", QString::number(engine_->Port), "log", "--json", "-v"});
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return follow.Err().find("following the log") != std::string::npos; }));

  // The name comes first, then key=value pairs; dest_dir gives each channel a folder of its own.
  const QString index = Add({"fresh", Device(*plain_), "mode=KB2 RAW", "schedule=24 Hours",
                             "file_date=no", "dest_dir=" + DestDir("fresh"), "auto_active=no"});
  ASSERT_EQ(Count(), before + 1);

  QJsonObject shown = Show(index);
  EXPECT_EQ(shown["name"].toString(), "fresh");
  EXPECT_EQ(shown["index"].toInt(), index.toInt());
  EXPECT_EQ(shown["mode"].toInt(), 0);
  EXPECT_EQ(shown["device"].toString(), "127.0.0.1:" + QString::number(plain_->port()));
  // schedule reads back in minutes, so 24 Hours shows as 1440.
  EXPECT_EQ(shown["schedule"].toInt(), 1440);
  EXPECT_EQ(shown["auto_active"].toBool(), false);
  EXPECT_EQ(shown["active"].toBool(), false);
  EXPECT_TRUE(shown["last_download"].isNull());
  // What a new channel gets from the "Add Channel" window where not told.
  EXPECT_EQ(shown["telnet"].toBool(), false);
  EXPECT_EQ(shown["authentication"].toBool(), false);
  EXPECT_EQ(shown["share_read_only"].toBool(), true);
  EXPECT_EQ(shown["log_enable"].toBool(), true);
  EXPECT_EQ(shown["file_ext"].toString(), "txt");
  EXPECT_EQ(shown["file_prefix"].toString(), "$(CHANNEL_NAME)");
  EXPECT_EQ(shown["ftp_file"].toString(), "default.dat");
  EXPECT_EQ(shown["mac"].toString(), "00:00:00:00:00:00");
  // Secrets are left out of show --json entirely, not printed empty.
  EXPECT_FALSE(shown.contains("tea_key"));
  EXPECT_FALSE(shown.contains("password"));

  TResult r = Ctl({"activate", index});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  r = Ctl({"download", index});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const QString dataFile = DestDir("fresh") + "/fresh.txt";
  // The file must end up holding exactly one record set.
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return testsupport::readFile(dataFile).toStdString() == kRecords; }, 30s));
  // A separate wait on last_download, since the file content alone does not show that the engine
  // recorded the download.
  ASSERT_TRUE(testsupport::waitUntil([&] { return !Show(index)["last_download"].isNull(); }, 30s));
  shown = Show(index);
  EXPECT_EQ(shown["data_file_path"].toString(), dataFile);
  EXPECT_TRUE(QDateTime::fromString(shown["last_download"].toString(), Qt::ISODate).isValid());

  // counters --json carries the same byte count.
  r = CtlNoLogin({"counters", "--json"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const QJsonArray counters = QJsonDocument::fromJson(QByteArray::fromStdString(r.Out)).array();
  // The counters array is read by position, taking position and channel index to be the same.
  const QJsonObject mine = counters[index.toInt()].toObject();
  // QJsonObject keeps its keys sorted, so this checks the exact set of fields.
  EXPECT_EQ(mine.keys(), QStringList({"file_size", "index", "last_rx", "name", "queue", "rx"}));
  EXPECT_EQ(mine["rx"].toInteger(), qint64(kRecords.size()));
  EXPECT_EQ(mine["file_size"].toInteger(), qint64(kRecords.size()));

  // The log follower printed one JSON object per line.
  const std::string line =
      "fresh: Successful data download (" + std::to_string(kRecords.size()) + " bytes)";
  ASSERT_TRUE(
      testsupport::waitUntil([&] { return follow.Out().find(line) != std::string::npos; }, 30s));
  bool found = false;
  // Every non-empty line must parse as its own JSON object with a millisecond ISO timestamp, and
  // one of them must carry the download line.
  for (const QByteArray &text : QByteArray::fromStdString(follow.Out()).split('\n')) {
    if (text.isEmpty())
      continue;
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    EXPECT_TRUE(QDateTime::fromString(object["received"].toString(), Qt::ISODateWithMs).isValid());
    found = found || object["text"].toString().toStdString() == line;
  }
  EXPECT_TRUE(found);
  follow.Signal(SIGINT);
  ASSERT_TRUE(follow.WaitFinished());

  // remove names the channel in its reply. Afterwards the count is back to before and no row is
  // called fresh.
  r = Ctl({"remove", index});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "channel " + index.toStdString() + " (fresh): removed\n");
  const QJsonArray after = List();
  EXPECT_EQ(after.size(), before);
  for (const QJsonValue &row : after)
    EXPECT_NE(row.toObject()["name"].toString(), "fresh");
}

TEST_F(CtlEdit, SetChangesAnIdleChannelAndOnlyTheSwitchesOfAnActiveOne) {
  const QString index =
      Add({"tuned", Device(*plain_), "mode=raw", "dest_dir=" + DestDir("tuned"), "auto_active=no"});

  // An address of * with a port gives the channel the TCP server role, as server_role shows;
  // mode=repbuf reads back as mode 1.
  TResult r = Ctl({"set", index, "schedule=120", "file_ext=dat", "log_enable=no", "mode=repbuf",
                   "device=*:" + QString::number(loopback::closedPort())});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "channel " + index.toStdString() + " (tuned): changed\n");
  QJsonObject shown = Show(index);
  EXPECT_EQ(shown["schedule"].toInt(), 120);
  EXPECT_EQ(shown["file_ext"].toString(), "dat");
  EXPECT_EQ(shown["log_enable"].toBool(), false);
  EXPECT_EQ(shown["mode"].toInt(), 1);
  EXPECT_EQ(shown["server_role"].toBool(), true);
  EXPECT_EQ(shown["telnet"].toBool(), true); // REPBUF always frames its link

  // Back to a client channel, and active: only log_enable and auto_active
  // change; the rest is reported and left alone.
  r = Ctl({"set", index, "mode=raw", Device(*plain_), "log_enable=yes"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  r = Ctl({"activate", index});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  // Mixed changes on an active channel: auto_active is applied, while file_ext and schedule are
  // refused. This gives exit 1, nothing on standard output, and the refused keys named on standard
  // error.
  r = Ctl({"set", index, "file_ext=csv", "auto_active=yes", "schedule=1 Minute"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "Orlix_ctl: channel " + index.toStdString() +
                       " (tuned): not applied: file_ext, schedule (the channel is active; "
                       "deactivate it first)\n");
  // auto_active shows the change, while the refused fields keep their earlier values.
  shown = Show(index);
  EXPECT_EQ(shown["auto_active"].toBool(), true);
  EXPECT_EQ(shown["file_ext"].toString(), "dat");
  EXPECT_EQ(shown["schedule"].toInt(), 120);

  ASSERT_EQ(Ctl({"deactivate", index}).Exit, 0);
  ASSERT_EQ(Ctl({"remove", index}).Exit, 0);
}

TEST_F(CtlEdit, TeaKeyFromAFileAuthenticatesAndShowsNowhere) {
  // The key file holds the key text followed by a newline.
  const QString keyFile = engine_->Dir() + "/tea.key";
  {
    QFile f(keyFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(kTeaKey) + "\n");
  }
  const QString index = Add({"guarded", Device(*tea_), "mode=raw", "file_date=no", "schedule=1440",
                             "dest_dir=" + DestDir("guarded"), "auto_active=no"});

  // The password comes on standard input, so the program waits for it while
  // it holds the secret: the process list is read meanwhile.
  ctltest::TProgram set(ORLIX_CTL_PROGRAM,
                        {"--port", QString::number(engine_->Port), "set", index, "tea_key",
                         "authentication=yes", "--secret-file", keyFile, "--password-file", "-"});
  // Each poll lists every process's full command line. The key text must never be there, while the
  // --secret-file path shows that set is running and waiting for its password.
  ASSERT_TRUE(testsupport::waitUntil([&] {
    QProcess ps;
    // -ww keeps long command lines uncut, so a key anywhere in them would be found.
    ps.start("ps", {"-ww", "-eo", "args"});
    ps.waitForFinished(10000);
    const std::string list = ps.readAllStandardOutput().toStdString();
    EXPECT_THAT(list, Not(HasSubstr(kTeaKey)));
    return list.find("--secret-file " + keyFile.toStdString()) != std::string::npos;
  }));
  // Writing the password lets set log in and finish.
  set.Write(kAdminPassword + "\n");
  ASSERT_TRUE(set.WaitFinished());
  ASSERT_EQ(set.Exit(), 0) << set.Err();
  EXPECT_EQ(set.Out(), "channel " + index.toStdString() + " (guarded): changed\n");

  // With the key in place, activation and one download fetch the records.
  ASSERT_EQ(Ctl({"activate", index}).Exit, 0);
  ASSERT_EQ(Ctl({"download", index}).Exit, 0);
  const QString dataFile = DestDir("guarded") + "/guarded.txt";
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return testsupport::readFile(dataFile).toStdString() == kRecords; }, 30s));
  // At least one authenticated session and no rejected one on the TEA device.
  EXPECT_GE(tea_->authorised_count(), 1);
  EXPECT_EQ(tea_->rejected_count(), 0);

  // Nowhere to be read: not in show (text or JSON), not in the log.
  const TResult shown = CtlNoLogin({"show", index});
  ASSERT_EQ(shown.Exit, 0);
  EXPECT_THAT(shown.Out, HasSubstr("\nauthentication: yes\n"));
  // Neither show nor set's own output contains the key.
  EXPECT_THAT(shown.Out + set.Out() + set.Err(), Not(HasSubstr(kTeaKey)));
  EXPECT_THAT(CtlNoLogin({"show", index, "--json"}).Out, Not(HasSubstr(kTeaKey)));
  EXPECT_THAT(testsupport::readFile(engine_->LogFile()).toStdString(), Not(HasSubstr(kTeaKey)));

  ASSERT_EQ(Ctl({"deactivate", index}).Exit, 0);
  ASSERT_EQ(Ctl({"remove", index}).Exit, 0);
}

TEST_F(CtlEdit, RefusalsEndWithStatusTwoAndChangeNothing) {
  // The channel is never activated here, so its address need not answer.
  const QString index = Add({"steady", "device=10.0.0.9:4001", "mode=raw", "auto_active=no"});
  const QString idx = index;
  // The whole record as JSON text, compared byte for byte at the end.
  const QByteArray before = QJsonDocument(Show(index)).toJson();
  const int count = Count();
  const QString goodKey = engine_->Dir() + "/good.key";
  const QString badKey = engine_->Dir() + "/bad.key";
  // A readable good key file, and one whose text is not a valid key.
  for (const auto &[file, text] : {std::pair{goodKey, QByteArray(kTeaKey)},
                                   std::pair{badKey, QByteArray("0123ABCD:not-a-key")}}) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text + "\n");
  }
  const QString dev = "device=10.0.0.1:23";
  // Counts occurrences of the engine's login line in its log; searching again from at + 1 finds
  // each one once.
  const auto logins = [] {
    const std::string log = testsupport::readFile(engine_->LogFile()).toStdString();
    size_t n = 0;
    for (size_t at = log.find("Authorize successfull"); at != std::string::npos;
         at = log.find("Authorize successfull", at + 1))
      ++n;
    return n;
  };
  // Taken before the cases, so only logins they cause would raise the count.
  const size_t loginsBefore = logins();

  // Each case holds one fault; its message need only appear somewhere in standard error.
  const struct {
    QStringList Args;
    std::string Message;
  } cases[] = {
      {{"add"}, "add needs the new channel's name first"},
      {{"add", "x"}, "needs the device's address: device=ADDRESS:PORT or ip=ADDRESS"},
      {{"add", "x", "device=300.1.1.1:23"}, "bad value for device: '300.1.1.1:23'"},
      {{"add", "x", "device=10.0.0.1:0"}, "bad value for device"},
      {{"add", "x", "device=10.0.0.1"}, "bad value for device"},
      {{"add", "x", dev, "mode=kb9"}, "bad value for mode: 'kb9'"},
      {{"add", "x", dev, "schedule=7"}, "bad value for schedule: '7'"},
      {{"add", "x", dev, "schedule=3 Weeks"}, "bad value for schedule"},
      {{"add", "x", dev, "log_enable=maybe"},
       "bad value for log_enable: 'maybe' (expected yes or no)"},
      {{"add", "x", dev, "file_ext=jpeg2"},
       "bad value for file_ext: 'jpeg2' (expected at most 4 characters)"},
      {{"add", "x", dev, "mac=00:11"}, "bad value for mac"},
      {{"add", "x", dev, "ftp_port=70000"}, "bad value for ftp_port"},
      {{"add", QString(31, 'n'), dev}, "bad channel name"},
      {{"add", "x", dev, "frob=1"}, "unknown key 'frob'"},
      {{"add", "x", dev, "rx=5"}, "key 'rx' is read only"},
      {{"add", "x", dev, "name"}, "key 'name' needs a value"},
      {{"add", "x", dev, "port=23"}, "key 'port' sets what an earlier key already set"},
      {{"add", "x", dev, "tea_key=" + QString(kTeaKey)},
       "tea_key is a secret and never goes on the command line"},
      {{"add", "x", dev, "mode=auto", "telnet=yes"}, "KB2 AUTO detects telnet framing by itself"},
      {{"add", "x", dev, "mode=repbuf", "telnet=no"}, "KB2 REPBUF always uses telnet framing"},
      {{"add", "x", "device=*:2001", "mode=auto"},
       "the TCP server role is for the modes KB2 RAW and KB2 REPBUF"},
      {{"add", "x", dev, "mode=raw", "user=u"}, "user is for the KB4 modes"},
      {{"add", "x", "mode=email", "authentication=no"}, "the KB4 modes always authenticate"},
      {{"add", "x", dev, "password", "--secret-file", goodKey}, "password is for the KB4 modes"},
      {{"add", "x", dev, "--secret-file", goodKey},
       "--secret-file goes with the key password or tea_key"},
      {{"set", idx}, "set needs channel numbers and changes"},
      {{"set", idx, "tea_key", "password", "--secret-file", goodKey},
       "only one secret key at a time"},
      {{"set", idx, "tea_key", "--secret-file", engine_->Dir() + "/missing.key"},
       "cannot read the value of tea_key from "},
      {{"set", idx, "tea_key", "--secret-file", badKey}, "tea_key: a key text of four groups"},
      {{"set", idx, "mode=ftp", "tea_key", "--secret-file", goodKey},
       "tea_key is for the KB2 modes"},
      {{"set", idx, "mode=auto", "server_role=yes"}, "the TCP server role is for the modes"},
      {{"set", "999", "name=x"}, "channel 999 does not exist"},
      {{"remove"}, "remove needs at least one channel number"},
      {{"remove", "999"}, "channel 999 does not exist"},
      {{"save", "--json"}, "--json works with list, show, counters and log"},
  };
  // Every refusal gives exit 2, the program's prefix on standard error, and nothing on standard
  // output.
  for (const auto &c : cases) {
    const TResult r = Ctl(c.Args);
    EXPECT_EQ(r.Exit, 2) << c.Args.join(' ').toStdString() << "\n" << r.Err;
    EXPECT_THAT(r.Err, testing::StartsWith("Orlix_ctl: ")) << c.Args.join(' ').toStdString();
    EXPECT_THAT(r.Err, HasSubstr(c.Message)) << c.Args.join(' ').toStdString();
    EXPECT_EQ(r.Out, "") << c.Args.join(' ').toStdString();
  }
  // The channel count and the steady record are unchanged after all refusals.
  EXPECT_EQ(Count(), count);
  EXPECT_EQ(QJsonDocument(Show(index)).toJson().toStdString(), before.toStdString());
  EXPECT_EQ(logins(), loginsBefore); // none of them even logged in

  // Cleanup, since the engine is shared across the suite.
  ASSERT_EQ(Ctl({"remove", index}).Exit, 0);
}

} // namespace
