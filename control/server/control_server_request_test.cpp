// Requests of readers and of the administrator, the notifications that
// follow them, and secrets that reach only the logged-in session.
#include "control/server/server_test_support.h"
#include "engine/channel/channel_setting_table.h"
#include "sim/kb2/kb2_device.h"
#include "tests/support/read_file.h"

#include <QTcpServer>

namespace {

using namespace control;
using namespace controltest;
using namespace servertest;

class ServerRequests : public ServerFixture {
protected:
  // Every test needs the control server listening before it connects clients or calls it directly.
  void SetUp() override { ASSERT_TRUE(Listen()); }

  // Reads the record straight from the manager with no client in between; the tests use it as the
  // starting point for the records they send back.
  TChannelRecord Current(int index) {
    TChannelRecord r;
    Manager().GetChannelRecord(r, index);
    return r;
  }
  // Activates through the administrator's request and waits for it.
  void Activate(TTestClient &admin, int index) {
    // The wait also covers the activator's end because the server drops any activation list that
    // arrives while it runs, so a later request in the same test would otherwise be ignored.
    admin.SendRaw(Request(ccActivate, 0, IndexList({index})));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return Manager().GetActive(index) && !Manager().ActivatorRunning(); }));
  }
  // Starts from a zeroed image so every field the test does not set goes out as zero; the two
  // flags are sent as 0 or 1.
  static QByteArray AddRequest(const TChannelRecord &record, bool activate, bool downloadOnce) {
    auto request = ZeroImage<TAddChannelRequest>();
    request.Activate = activate ? 1 : 0;
    request.DownloadOnce = downloadOnce ? 1 : 0;
    request.Record = record;
    return Bytes(EncodeImage(request));
  }
};

// Both sessions ask for the same index; only the logged-in one may see the secret.
TEST_F(ServerRequests, ChannelRecordCarriesTheSecretOnlyForTheAdministrator) {
  AddChannel("PBX");
  auto reader = Connect();
  auto admin = Admin();
  reader->SendRaw(Request(ccGetChannel, 0));
  admin->SendRaw(Request(ccGetChannel, 0));
  const auto forReader = reader->WaitFor(ccGetChannel);
  const auto forAdmin = admin->WaitFor(ccGetChannel);
  ASSERT_TRUE(forReader && forAdmin);
  EXPECT_EQ(forReader->Param, 0);
  const auto r = forReader->As<TChannelRecord>();
  const auto a = forAdmin->As<TChannelRecord>();
  EXPECT_EQ(r.Pswd.Get(), "");
  EXPECT_EQ(a.Pswd.Get(), Secret);
  EXPECT_EQ(r.Name.Get(), "PBX");
  // Clearing the secret fields of the administrator's copy must give the reader's bytes exactly,
  // so the two replies differ in nothing else.
  TChannelRecord withoutSecret = a;
  ClearSecrets(withoutSecret);
  EXPECT_EQ(EncodeImage(withoutSecret), EncodeImage(r)) << "nothing else differs";
}

// No channel exists, yet a reply still comes back under the asked index, filled with the record's
// fallback values.
TEST_F(ServerRequests, ChannelRecordOfAMissingIndexHasTheFallbacks) {
  auto reader = Connect();
  reader->SendRaw(Request(ccGetChannel, 4));
  const auto reply = reader->WaitFor(ccGetChannel);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Param, 4);
  EXPECT_EQ(reply->As<TChannelRecord>().Port, -1);
  EXPECT_EQ(reply->As<TChannelRecord>().MAC.Get(), "0");
}

// The channel was never activated, so name, port, secret and log switch all take effect.
TEST_F(ServerRequests, SetChannelChangesAnInactiveChannelAndTellsEveryone) {
  AddChannel("PBX");
  auto reader = Connect();
  auto admin = Admin();
  TChannelRecord r = Current(0);
  r.Name.Set("Exchange");
  r.Port = 4001;
  r.Pswd.Set("11111111:22222222:33333333:44444444");
  r.LogEnable = 0;
  admin->SendRaw(Request(ccSetChannel, 0, Bytes(EncodeImage(r))));
  // The change is broadcast: the reader receives it too, but with the secret field empty.
  const auto toAdmin = admin->WaitFor(ccSetChannel);
  const auto toReader = reader->WaitFor(ccSetChannel);
  ASSERT_TRUE(toAdmin && toReader);
  EXPECT_EQ(Manager().GetName(0), "Exchange");
  EXPECT_EQ(Manager().GetPort(0), 4001);
  EXPECT_EQ(Manager().GetPswd(0), "11111111:22222222:33333333:44444444");
  EXPECT_EQ(toReader->Param, 0);
  EXPECT_EQ(toReader->As<TChannelRecord>().Name.Get(), "Exchange");
  EXPECT_EQ(toReader->As<TChannelRecord>().Pswd.Get(), "");
  EXPECT_EQ(toAdmin->As<TChannelRecord>().Pswd.Get(), "11111111:22222222:33333333:44444444");
}

// On an active channel the same request keeps the name and port (23 stays, 4001 is dropped) while
// the log and auto-activation switches still change.
TEST_F(ServerRequests, SetChannelOnAnActiveChannelChangesOnlyLogAndStartSwitches) {
  AddChannel("PBX");
  auto admin = Admin();
  Activate(*admin, 0);
  TChannelRecord r = Current(0);
  r.Name.Set("Renamed");
  r.Port = 4001;
  r.LogEnable = 0;
  r.AutoActive = 0;
  admin->SendRaw(Request(ccSetChannel, 0, Bytes(EncodeImage(r))));
  const auto reply = admin->WaitFor(ccSetChannel);
  ASSERT_TRUE(reply);
  // The reply carries the record read back after the change, so it shows what was actually kept.
  const auto fresh = reply->As<TChannelRecord>();
  EXPECT_EQ(fresh.Name.Get(), "PBX");
  EXPECT_EQ(fresh.Port, 23);
  EXPECT_EQ(fresh.LogEnable, 0);
  EXPECT_EQ(fresh.AutoActive, 0);
  EXPECT_EQ(fresh.Active, 1);
}

TEST_F(ServerRequests, CompleteRecordWithoutSecretKeepsTheStoredOne) {
  AddChannel("PBX");
  auto admin = Admin();
  // As a window has it when it fetched the record before logging in.
  TChannelRecord r = Current(0);
  // With the secret cleared and its mark unset, the server keeps the stored secret rather than
  // storing an empty one.
  ClearSecrets(r);
  r.Name.Set("Renamed");
  admin->SendRaw(Request(ccSetChannel, 0, Bytes(EncodeImage(r))));
  ASSERT_TRUE(admin->WaitFor(ccSetChannel));
  EXPECT_EQ(Manager().GetName(0), "Renamed");
  EXPECT_EQ(Manager().GetPswd(0), Secret);

  // A record that marks the secret does clear it.
  TChannelRecord clear = EmptyChannelRecord();
  // An empty record applies only its marked fields, so the name set above survives while the
  // secret is emptied.
  clear.PswdMark = 1;
  admin->SendRaw(Request(ccSetChannel, 0, Bytes(EncodeImage(clear))));
  // Waits for two set-channel notices in all, the first one coming from the earlier request.
  ASSERT_TRUE(admin->WaitFor(ccSetChannel, 2));
  EXPECT_EQ(Manager().GetPswd(0), "");
  EXPECT_EQ(Manager().GetName(0), "Renamed");
}

TEST_F(ServerRequests, SetChannelForAMissingIndexChangesAndAnnouncesNothing) {
  AddChannel("PBX");
  auto admin = Admin();
  // Index 3 does not exist, so the manager is never asked to change anything.
  admin->SendRaw(Request(ccSetChannel, 3, Bytes(EncodeImage(Current(0)))));
  // The round trip's reply comes after the earlier request was handled, so a count of zero notices
  // afterwards is final.
  EXPECT_EQ(admin->RoundTrip(), 0);
  EXPECT_EQ(admin->Count(ccSetChannel), 0);
}

TEST_F(ServerRequests, SetChannelsAppliesOneRecordToEveryListedChannel) {
  for (const char *name : {"A", "B", "C"})
    AddChannel(name);
  auto admin = Admin();
  // Only the file extension is marked, so names and other fields of the listed channels stay as
  // they are.
  TChannelRecord r = EmptyChannelRecord();
  r.FileExt.Set("dat");
  r.FileExtMark = 1;
  // The list order is 2, 0, 7; the notices follow that order, and index 7 is skipped without one.
  admin->SendRaw(Request(ccSetChannels, 0, Bytes(EncodeSetChannels(r, {2, 0, 7}))));
  ASSERT_TRUE(admin->WaitFor(ccSetChannel, 2));
  EXPECT_EQ(admin->RoundTrip(), 0);
  const auto notes = admin->Of(ccSetChannel);
  ASSERT_EQ(notes.size(), 2u) << "nothing for the missing index";
  EXPECT_EQ(notes[0].Param, 2);
  EXPECT_EQ(notes[1].Param, 0);
  EXPECT_EQ(Manager().GetFileExt(0), "dat");
  // Channel 1 was not listed and keeps its extension.
  EXPECT_EQ(Manager().GetFileExt(1), "txt");
  EXPECT_EQ(Manager().GetFileExt(2), "dat");
  EXPECT_EQ(Manager().GetName(2), "C");
}

TEST_F(ServerRequests, AddChannelIsAnnouncedWithoutTheSecretToReaders) {
  AddChannel("First");
  auto reader = Connect();
  auto admin = Admin();
  // With "First" already at index 0, the new channel gets index 1.
  TChannelRecord r = Record("Second");
  r.Pswd.Set(Secret);
  // Not activated, download-once set: the channel must exist inactive with its download flag on.
  admin->SendRaw(Request(ccAddChannel, 0, AddRequest(r, false, true)));
  const auto toReader = reader->WaitFor(ccAddChannel);
  const auto toAdmin = admin->WaitFor(ccAddChannel);
  ASSERT_TRUE(toReader && toAdmin);
  EXPECT_EQ(toReader->Param, 1);
  EXPECT_EQ(toReader->As<TChannelRecord>().Name.Get(), "Second");
  EXPECT_EQ(toReader->As<TChannelRecord>().Pswd.Get(), "");
  EXPECT_EQ(toAdmin->As<TChannelRecord>().Pswd.Get(), Secret);
  ASSERT_EQ(Manager().GetCount(), 2);
  EXPECT_TRUE(Manager().GetChannel(1)->GetDownloadOnActivation());
  EXPECT_FALSE(Manager().GetActive(1));
  // The channel's own lines are posted: they may come after the notices.
  EXPECT_TRUE(WaitLine("Second: New channel was created"));
}

TEST_F(ServerRequests, AddedChannelActivatesAndDownloadsOnce) {
  // The simulated device sends these bytes and closes after the last one; the data file must end
  // up with exactly them.
  const std::vector<uint8_t> data{'0', '6', '/', '0', '5', ' ', 'c', 'a', 'l', 'l', '\r', '\n'};
  sim::Kb2Config cfg;
  cfg.raw_data = data;
  cfg.close_after_sent = data.size();
  sim::Kb2Device device(cfg);
  ASSERT_TRUE(device.start());

  auto admin = Admin();
  TChannelRecord r = Record("PBX");
  r.Mode = 0;
  r.Nvt = 0;
  r.Port = device.port();
  // Activate and download-once are both set, so adding alone must connect, download and store the
  // data.
  admin->SendRaw(Request(ccAddChannel, 0, AddRequest(r, true, true)));
  ASSERT_TRUE(testsupport::waitUntil([&] { return Manager().GetCount() == 1; }));
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return testsupport::readFile(Manager().GetDataFilePath(0)) == Bytes(data); }, 30s));
  EXPECT_TRUE(Manager().GetActive(0));
  // A single connection shows the download happened only once.
  EXPECT_EQ(device.connections(), 1);
  // The activation was announced as a change of the channel.
  ASSERT_TRUE(admin->WaitFor(ccChannelChanged));
  EXPECT_EQ(admin->Of(ccChannelChanged).back().Param, 0);
}

TEST_F(ServerRequests, DownloadNowAndDisconnectReachActiveChannels) {
  sim::Kb2Config cfg;
  cfg.raw_data = {'a', 'b', 'c', '\r', '\n'};
  sim::Kb2Device device(cfg);
  ASSERT_TRUE(device.start());
  TChannelRecord r = Record("PBX");
  r.Mode = 0;
  r.Nvt = 0;
  r.Port = device.port();
  Manager().AddChannel(r);
  auto admin = Admin();
  // The channel exists but is inactive, so the download request reaches no device.
  admin->SendRaw(Request(ccDownloadNow, 0, IndexList({0})));
  EXPECT_EQ(admin->RoundTrip(), 0);
  EXPECT_EQ(device.connections(), 0) << "an inactive channel ignores it";

  Activate(*admin, 0);
  // Index 5 does not exist and is passed over while channel 0 downloads.
  admin->SendRaw(Request(ccDownloadNow, 0, IndexList({0, 5})));
  ASSERT_TRUE(testsupport::waitUntil([&] { return device.connected() == 1; }));
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return testsupport::readFile(Manager().GetDataFilePath(0)) == "abc\r\n"; }));
  // Disconnect closes the device connection that the download opened.
  admin->SendRaw(Request(ccDisconnect, 0, IndexList({0})));
  EXPECT_TRUE(testsupport::waitUntil([&] { return device.connected() == 0; }));
}

TEST_F(ServerRequests, RemoveChannelIsAnnouncedWithTheNewCount) {
  AddChannel("A");
  AddChannel("B");
  auto reader = Connect();
  auto admin = Admin();
  // Removes index 0; readers get the removal with the count that remains.
  admin->SendRaw(Request(ccRemoveChannel, 0));
  const auto note = reader->WaitFor(ccRemoveChannel);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->Param, 0);
  EXPECT_EQ(DecodeCount(note->Data), 1);
  // The channels after the removed one move down, so B now sits at index 0.
  EXPECT_EQ(Manager().GetName(0), "B");

  // A missing index only logs an error; no second removal notice goes out.
  admin->SendRaw(Request(ccRemoveChannel, 5));
  EXPECT_EQ(admin->RoundTrip(), 0);
  EXPECT_TRUE(rec_.Has("Remove channel error. Channel number 5 doesn't exist, "));
  EXPECT_EQ(admin->Count(ccRemoveChannel), 1);
}

TEST_F(ServerRequests, ActivateWhileTheActivatorRunsHasNoEffect) {
  QTcpServer blocker;
  ASSERT_TRUE(blocker.listen(QHostAddress::LocalHost, 0));
  // Channel S connects to a listening socket that the test controls; channel M is inactive and set
  // not to activate on its own.
  WriteConfig(General() +
              Section(0, "S",
                      "Server=1\nMode=0\nNvt=0\nAutoActive=1\nIP=127.0.0.1:" +
                          QByteArray::number(blocker.serverPort()) + "\n") +
              Section(1, "M", "Server=0\nMode=0\nAutoActive=0\n"));
  TChannelManager &m = Manager();
  // A ten-minute retry pause keeps the activator running long after S was deactivated, which is
  // the window this test needs.
  m.SetRetryPause(10min);
  ASSERT_TRUE(m.LoadFromIni());
  ASSERT_TRUE(WaitLine("S: Channel is deactivated"));
  ASSERT_TRUE(m.ActivatorRunning()) << "waiting for its retry pass";

  auto admin = Admin();
  // Arrives while the activator runs, so the server drops the list.
  admin->SendRaw(Request(ccActivate, 0, IndexList({1})));
  EXPECT_EQ(admin->RoundTrip(), 0);
  m.StopActivator();
  EXPECT_FALSE(m.ActivatorRunning()) << "no list was queued behind it";
  EXPECT_FALSE(m.GetActive(1));

  admin->SendRaw(Request(ccActivate, 0, IndexList({1})));
  // The activator ends a moment after its last channel: until then a list is ignored.
  EXPECT_TRUE(testsupport::waitUntil([&] { return m.GetActive(1) && !m.ActivatorRunning(); }));
  admin->SendRaw(Request(ccDeactivate, 0, IndexList({1})));
  EXPECT_TRUE(testsupport::waitUntil([&] { return !m.GetActive(1); }));
}

TEST_F(ServerRequests, DataFilePathOfEveryIndex) {
  AddChannel("PBX");
  auto reader = Connect();
  // Three requests go out in one write and get three replies in order: a real channel, a missing
  // index and a negative one.
  reader->SendRaw(Request(ccDataFilePath, 0) + Request(ccDataFilePath, 1) +
                  Request(ccDataFilePath, -1));
  ASSERT_TRUE(reader->WaitFor(ccDataFilePath, 3));
  const auto replies = reader->Of(ccDataFilePath);
  EXPECT_EQ(replies[0].Param, 0);
  EXPECT_EQ(replies[0].Text(), (dest_ + "/PBX.txt").toStdString());
  EXPECT_EQ(replies[1].Param, 1);
  // A missing channel's path is an empty text sent as its terminating zero alone.
  EXPECT_EQ(replies[1].Data, std::vector<uint8_t>{0}) << "an empty text with its zero";
  EXPECT_EQ(replies[2].Param, -1);
  EXPECT_EQ(replies[2].Text(), "");
}

TEST_F(ServerRequests, CountActiveCountsTheActiveChannels) {
  AddChannel("A");
  AddChannel("B");
  auto admin = Admin();
  // The round trip returns the number of active channels: none before activation, one after.
  EXPECT_EQ(admin->RoundTrip(), 0);
  Activate(*admin, 1);
  EXPECT_EQ(admin->RoundTrip(), 1);
}

TEST_F(ServerRequests, SaveSettingsWritesTheIniFile) {
  AddChannel("PBX");
  auto admin = Admin();
  // The settings are written synchronously, so the file can be read as soon as the round trip
  // returns.
  admin->SendRaw(Request(ccSaveSettings));
  EXPECT_EQ(admin->RoundTrip(), 0);
  IniFile ini(ini_);
  EXPECT_EQ(ini.ReadString("CHANNEL0", "Name", ""), "PBX");
  EXPECT_TRUE(rec_.Has("Store actual configuration to INI file " + ini_));
}

TEST_F(ServerRequests, RequestedStatusGoesToEveryClient) {
  AddChannel("A");
  AddChannel("B");
  auto reader = Connect();
  auto other = Connect();
  // Only the reader asks, yet the status must reach the other client as well.
  reader->SendRaw(Request(ccRequestStatus, 1));
  // The one-second tick may come at any moment, with the statuses of both
  // channels in index order: the requested one is a status of channel 1
  // beyond those.
  const auto requested = [](const TTestClient &client) {
    // Each tick adds one status of channel 0 and one of channel 1, which cancel out; for example
    // two ticks plus the request give 3 minus 2, so a result of 1 means the requested status
    // arrived.
    int beyond = 0;
    for (const TReceived &m : client.Of(ccChannelStatus))
      beyond += m.Param == 1 ? 1 : (m.Param == 0 ? -1 : 0);
    return beyond;
  };
  EXPECT_TRUE(testsupport::waitUntil([&] { return requested(*other) == 1; }));
  EXPECT_TRUE(testsupport::waitUntil([&] { return requested(*reader) == 1; }));
  // Every status message, from a tick or a request, carries exactly one status image.
  for (const TTestClient *client : {reader.get(), other.get()})
    for (const TReceived &m : client->Of(ccChannelStatus))
      EXPECT_EQ(m.Data.size(), sizeof(TChannelStatus));
}

TEST_F(ServerRequests, ChangeNotificationsHideTheSecretFromReaders) {
  AddChannel("PBX");
  auto reader = Connect();
  auto admin = Admin();
  // Activation is announced as a channel change, and the reader's copy lacks the secret.
  Activate(*admin, 0);
  const auto toReader = reader->WaitFor(ccChannelChanged);
  const auto toAdmin = admin->WaitFor(ccChannelChanged);
  ASSERT_TRUE(toReader && toAdmin);
  EXPECT_EQ(toReader->As<TChannelRecord>().Pswd.Get(), "");
  EXPECT_EQ(toAdmin->As<TChannelRecord>().Pswd.Get(), Secret);
  EXPECT_EQ(toReader->As<TChannelRecord>().Active, 1);
}

// --- without sockets -----------------------------------------------------------------------

TEST_F(ServerRequests, FailedWriteClosesOnlyThatConnection) {
  // Two in-memory peers stand in for sockets; f will fail its writes on demand.
  auto h = std::make_shared<MemoryPeer>();
  auto f = std::make_shared<MemoryPeer>();
  auto healthy = std::make_unique<MemoryConnection>(Server(), h, 5002);
  MemoryConnection *healthyConnection = healthy.get();
  Server().ClientConnected(std::move(healthy));
  Server().ClientConnected(std::make_unique<MemoryConnection>(Server(), f, 5001));
  ASSERT_EQ(Server().SessionCount(), 2);
  // Each message is 6 + 12 bytes plus its payload, so the greeting is that plus one hello image.
  const size_t greeting = h->Written.size();
  EXPECT_EQ(greeting, 6u + 12u + sizeof(TServerHello));

  // The failing connection is the last one written to: the others still
  // get the line exactly once.
  f->FailWrites = true;
  const auto text = EncodeText("line");
  // The return value is the size of one message with its payload, even though one peer failed.
  EXPECT_EQ(Server().SendMessage(ccLog, 0, nullptr, text), int(6 + 12 + text.size()));
  EXPECT_EQ(Server().SessionCount(), 1);
  EXPECT_TRUE(f->Closed);
  // The healthy peer got the line once, and the failed one was closed and logged once.
  EXPECT_EQ(h->Written.size(), greeting + 6 + 12 + text.size());
  EXPECT_EQ(FileLines("Control Server: Client disconnected 10.0.0.1:5001"), 1);

  // A second broadcast reaches only the remaining healthy peer.
  Server().BroadcastLog("line");
  EXPECT_EQ(h->Written.size(), greeting + 2 * (6 + 12 + text.size()));
  // Closing the last connection leaves no clients and logs its address once.
  healthyConnection->Close();
  EXPECT_FALSE(Server().HasClients());
  EXPECT_EQ(FileLines("Control Server: Client disconnected 10.0.0.1:5002"), 1);
}

TEST_F(ServerRequests, NotificationsWithoutClientsSendNothing) {
  EXPECT_FALSE(Server().HasClients());
  Server().BroadcastLog("nobody listens");
  Server().NotifyChannelRemoved(0, 0);
  Server().NotifyChannelStatus(0, TChannelStatus{});
  // Sending with no client at all returns -1.
  EXPECT_EQ(Server().SendMessage(ccLog, 0, nullptr, {}), -1);
}

TEST_F(ServerRequests, NonAsciiNameIsUtf8EverywhereOnTheWireAndInTheFiles) {
  const QString name = QString::fromUtf8("nonascii_\u00e9");
  const std::string utf8 = "nonascii_\xc3\xa9";
  const QString folder = dest_ + QString::fromUtf8("/d\u00e9p\u00f4t");
  // The destination folder itself has non-ASCII characters, so paths are checked as well as names.
  WriteConfig("[GENERAL]\nDestDir=" + folder.toUtf8() + "\nSrcDir=" + src_.toUtf8() + "\n");
  ASSERT_TRUE(Manager().LoadGeneral());
  auto reader = Connect();
  // The greeting's destination folder is UTF-8 on the wire.
  EXPECT_EQ(reader->Hello()->DestDir.Get(), folder.toStdString());
  auto admin = Admin();
  admin->SendRaw(Request(ccAddChannel, 0, AddRequest(Record(name), false, false)));
  const auto added = reader->WaitFor(ccAddChannel);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->As<TChannelRecord>().Name.Get(), utf8);
  EXPECT_EQ(added->As<TChannelRecord>().DataFileName.Get(), utf8 + ".txt");
  EXPECT_TRUE(reader->WaitLog(name + ": New channel was created"));

  reader->SendRaw(Request(ccDataFilePath, 0));
  const auto path = reader->WaitFor(ccDataFilePath);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->Text(), (folder + "/" + name + ".txt").toStdString());

  // A client that connects later receives the name through the channel list transfer.
  auto late = Connect();
  late->SendRaw(Request(ccChannelList));
  const auto entry = late->WaitFor(ccChannelList);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->As<TChannelListEntry>().Record.Name.Get(), utf8);

  admin->SendRaw(Request(ccSaveSettings));
  EXPECT_EQ(admin->RoundTrip(), 0);
  // The saved ini and the log file hold the same UTF-8 bytes as the wire.
  EXPECT_TRUE(testsupport::readFile(ini_).contains(QByteArray("Name=") + utf8.c_str() + "\n"));
  EXPECT_TRUE(testsupport::readFile(log_).contains((name + ": New channel was created").toUtf8()));

  // A second manager reads the saved file back and must get the same name and path.
  TChannelManager loaded;
  loaded.SetIniFileName(ini_);
  loaded.SetLogFileName(log_);
  ASSERT_TRUE(loaded.LoadFromIni());
  // Loading may start the activator, as the earlier test shows; stopping it keeps this manager
  // from working its channels.
  loaded.StopActivator();
  EXPECT_EQ(loaded.GetName(0), name);
  EXPECT_EQ(loaded.GetDataFilePath(0), folder + "/" + name + ".txt");
}

} // namespace
