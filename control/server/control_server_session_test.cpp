// Sessions: the greeting, logins with one administrator at a time, the
// channel list transfer on the manager's feed, and listening.
#include "control/server/server_test_support.h"
#include "engine/base/store_settings.h"

#include <QTcpServer>

namespace {

using namespace control;
using namespace controltest;
using namespace servertest;

// A failing Listen aborts the test in SetUp, so no test body runs without a listening server;
// Connect reads the port back through GetPort.
class ServerSessions : public ServerFixture {
protected:
  void SetUp() override { ASSERT_TRUE(Listen()); }
};

TEST_F(ServerSessions, EveryClientIsGreetedWithItsOwnChallenge) {
  AddChannel("A");
  AddChannel("B");
  auto a = Connect();
  auto b = Connect();
  const auto ha = a->WaitHello();
  const auto hb = b->WaitHello();
  ASSERT_TRUE(ha && hb);
  EXPECT_EQ(ha->ChannelCount, 2);
  EXPECT_EQ(ha->SrcDir.GetQString(), src_);
  EXPECT_EQ(ha->DestDir.GetQString(), dest_);
  // CheckToken parses the challenge into fields: the first three are compared with the version
  // numbers and the hkService kind that the fixture built the server with.
  const auto token = CheckToken(ChallengeOf(*ha));
  ASSERT_TRUE(token) << ChallengeOf(*ha);
  EXPECT_EQ((*token)[0], kVersionMajor);
  EXPECT_EQ((*token)[1], kVersionMinor);
  EXPECT_EQ((*token)[2], hkService);
  EXPECT_NE(ChallengeOf(*ha), ChallengeOf(*hb));
  EXPECT_EQ(Server().SessionCount(), 2);
  EXPECT_TRUE(Server().HasClients());

  // Accept and close go to the log file only.
  const QByteArray connected = "Control Server: Client connected " + a->Peer().toUtf8();
  // FileLines counts occurrences in the log file, while rec_ holds what passed through the
  // manager's OnLog. The connect line must therefore be in the file but not in rec_.
  EXPECT_EQ(FileLines(connected), 1);
  EXPECT_FALSE(rec_.Has(QString::fromUtf8(connected)));
  const QString peer = a->Peer();
  a->Disconnect();
  // The server drops the session only after it sees the close, so this waits for the count to fall
  // before checking the disconnect line.
  ASSERT_TRUE(testsupport::waitUntil([&] { return Server().SessionCount() == 1; }));
  EXPECT_EQ(FileLines("Control Server: Client disconnected " + peer.toUtf8()), 1);
}

TEST_F(ServerSessions, GreetingCutsLongDirectoriesTo150Characters) {
  // The destination is dest_ plus "/" and 200 'd's, which is well over 150 characters, so the
  // greeting must carry only its first 150.
  const QString longDir = dest_ + "/" + QString(200, 'd');
  WriteIni("[GENERAL]\nDestDir=" + longDir.toUtf8() + "\nSrcDir=" + src_.toUtf8() + "\n");
  // Rereads the INI so that the manager already holds the long DestDir when the client connects
  // and is greeted.
  Manager().LoadGeneral();
  auto client = Connect();
  const auto hello = client->WaitHello();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->DestDir.GetQString(), longDir.left(150));
}

TEST_F(ServerSessions, OnlyTheFirstOfTwoClientsBecomesAdministrator) {
  auto a = Connect();
  auto b = Connect();
  EXPECT_EQ(a->Login(AdminPassword), (TAuthorizeReply{arLoggedIn, ssLoggedIn}));
  // The same correct password, sent second, is answered arOtherLoggedIn, and b stays in ssNew.
  EXPECT_EQ(b->Login(AdminPassword), (TAuthorizeReply{arOtherLoggedIn, ssNew}));
  EXPECT_TRUE(rec_.Has("Control Server: Authorize successfull " + a->Peer()));
  EXPECT_TRUE(rec_.Has("Control Server: Multiple authorization error " + b->Peer() +
                       " (current authorized client " + a->Peer() + ")"));
  // Both read the engine's log lines.
  for (TTestClient *client : {a.get(), b.get()}) {
    // WaitFor(ccLog, 2) needs two log frames. The first is the successful-authorization line, even
    // for b, which never logged in.
    ASSERT_TRUE(client->WaitFor(ccLog, 2));
    EXPECT_EQ(client->Of(ccLog)[0].Text(),
              ("Control Server: Authorize successfull " + a->Peer()).toStdString());
  }
  // Logging in again while logged in: the place is taken (by itself).
  EXPECT_EQ(a->Login(AdminPassword), (TAuthorizeReply{arOtherLoggedIn, ssLoggedIn}));
}

TEST_F(ServerSessions, AdministratorLeavingFreesThePlace) {
  auto b = Connect();
  {
    // a lives only in this scope; waiting for one session means the server has dropped a's session
    // before b tries to log in.
    auto a = Admin();
    a->Disconnect();
    ASSERT_TRUE(testsupport::waitUntil([&] { return Server().SessionCount() == 1; }));
  }
  EXPECT_EQ(b->Login(AdminPassword), (TAuthorizeReply{arLoggedIn, ssLoggedIn}));
}

TEST_F(ServerSessions, ClientWhoseGreetingFailsIsLoggedConnectedThenDisconnected) {
  auto peer = std::make_shared<MemoryPeer>();
  peer->FailWrites = true;
  Server().ClientConnected(std::make_unique<MemoryConnection>(Server(), peer));
  EXPECT_EQ(Server().SessionCount(), 0);
  const QByteArray log = LogFile();
  const qsizetype connected = log.indexOf("Control Server: Client connected 10.0.0.1:5000");
  const qsizetype disconnected = log.indexOf("Control Server: Client disconnected 10.0.0.1:5000");
  ASSERT_GE(connected, 0) << log.toStdString();
  // Comparing indexOf positions proves that the connect line comes before the disconnect line.
  EXPECT_GT(disconnected, connected) << log.toStdString();
}

TEST_F(ServerSessions, WrongPasswordMayBeRetriedAtOnce) {
  auto client = Connect();
  EXPECT_EQ(client->Login("wrong"), (TAuthorizeReply{arRefused, ssNew}));
  EXPECT_TRUE(rec_.Has("Control Server: Authorization error " + client->Peer()));
  // The retry is sent straight after the refusal and is answered arLoggedIn.
  EXPECT_EQ(client->Login(AdminPassword), (TAuthorizeReply{arLoggedIn, ssLoggedIn}));
}

TEST_F(ServerSessions, EmptyStoredPasswordAdmitsNobody) {
  {
    IniFile ini(ini_);
    // Stores an empty password. ReadPasswordKey then reports success and the password text is
    // empty, yet an empty login is still refused.
    WritePassword(ini, "");
    ASSERT_TRUE(ini.Save());
  }
  TPasswordKey key{};
  EXPECT_TRUE(Server().ReadPasswordKey(key));
  EXPECT_EQ(Server().GetPasswordText(), "");
  auto client = Connect();
  EXPECT_EQ(client->Login(""), (TAuthorizeReply{arRefused, ssNew}));
}

TEST_F(ServerSessions, PasswordTextIsTheStoredOneOrTheDefault) {
  // With the fixture's stored password, GetPasswordText gives it back while ReadPasswordKey
  // reports false. Once the Password key is deleted, the default password is returned.
  EXPECT_EQ(Server().GetPasswordText(), QString::fromLatin1(AdminPassword));
  TPasswordKey key{};
  EXPECT_FALSE(Server().ReadPasswordKey(key));
  {
    IniFile ini(ini_);
    ini.DeleteKey("GENERAL", "Password");
    ASSERT_TRUE(ini.Save());
  }
  EXPECT_EQ(Server().GetPasswordText(), QString::fromLatin1(DefaultAdminPassword()));
}

TEST_F(ServerSessions, LoginOnlyRequestsOfAReaderAreDropped) {
  AddChannel("A");
  auto reader = Connect();
  // The number of recorded log lines before the requests, for comparison afterwards.
  const int lines = int(rec_.Lines.size());
  // Remove, save and activate from a session that has not logged in. None may take effect: the
  // channel count stays 1, the activator is not running and no CHANNEL0 section is saved.
  reader->SendRaw(Request(ccRemoveChannel, 0) + Request(ccSaveSettings) +
                  Request(ccActivate, 0, IndexList({0})));
  // RoundTrip answering 0 shows the connection is still served after the dropped requests.
  EXPECT_EQ(reader->RoundTrip(), 0);
  EXPECT_EQ(Manager().GetCount(), 1);
  EXPECT_FALSE(Manager().ActivatorRunning());
  EXPECT_FALSE(IniFile(ini_).SectionExists("CHANNEL0"));
  EXPECT_EQ(rec_.Lines.size(), lines) << "no log line either";
}

// --- the channel list ----------------------------------------------------------------

TEST_F(ServerSessions, ListOfThreeChannelsComesOneEntryPerTick) {
  for (const char *name : {"A", "B", "C"})
    AddChannel(name);
  auto client = Connect();
  // Counts the feed's ticks: arrival times would not show them on a busy
  // machine, where two entries can come in one read.
  auto ticks = std::make_shared<int>(0);
  // Captures the existing feed callback by copy and counts each call before forwarding to it, so
  // the number of ticks is exact.
  Manager().OnChannelListFeed = [ticks, feed = Manager().OnChannelListFeed] {
    ++*ticks;
    return feed();
  };
  client->SendRaw(Request(ccChannelList));
  ASSERT_TRUE(client->WaitFor(ccChannelList, 3));
  // Three entries need at least three ticks.
  EXPECT_GE(*ticks, 3) << "one entry per tick of the 100 ms feed";
  const auto entries = client->Of(ccChannelList);
  const std::vector<std::pair<int, const char *>> expected{{0, "A"}, {1, "B"}, {2, "C"}};
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const auto entry = entries[i].As<TChannelListEntry>();
    EXPECT_EQ(entries[i].Param, int(i));
    EXPECT_EQ(entry.Record.Name.Get(), expected[i].second);
    // AddChannel stored Secret as the password, but a session that is not logged in receives it
    // empty.
    EXPECT_EQ(entry.Record.Pswd.Get(), "") << "not logged in: no secret";
    // Entries 0 and 1 carry ssListing; the last entry, index 2, carries ssReadOnly and closes the
    // transfer.
    EXPECT_EQ(entry.State, i < 2 ? ssListing : ssReadOnly);
    EXPECT_EQ(entry.Status.FileSize, Manager().GetStatus(int(i)).FileSize);
  }
  // The feed must have stopped before the second request, or it could still be sending the first
  // list.
  ASSERT_TRUE(testsupport::waitUntil([&] { return !Manager().ChannelListFeedRunning(); }));

  // A session that has had its list gets no second one.
  client->SendRaw(Request(ccChannelList));
  // The request is answered with nothing: RoundTrip gives 0 and the entry count stays at 3.
  EXPECT_EQ(client->RoundTrip(), 0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return !Manager().ChannelListFeedRunning(); }));
  EXPECT_EQ(client->Count(ccChannelList), 3);
  // The session is read-only now: a failed login reports state 2.
  EXPECT_EQ(client->Login("wrong"), (TAuthorizeReply{arRefused, ssReadOnly}));
}

TEST_F(ServerSessions, EmptyEngineAnswersWithOneClosingEntry) {
  auto client = Connect();
  client->SendRaw(Request(ccChannelList));
  const auto entry = client->WaitFor(ccChannelList);
  ASSERT_TRUE(entry);
  // With no channels, the single entry has Param -1 and state ssReadOnly, matching ListPosition -1
  // in the session.
  EXPECT_EQ(entry->Param, -1);
  EXPECT_EQ(entry->As<TChannelListEntry>().State, ssReadOnly);
  ASSERT_TRUE(testsupport::waitUntil([&] { return !Manager().ChannelListFeedRunning(); }));
  EXPECT_EQ(client->Count(ccChannelList), 1);
}

TEST_F(ServerSessions, ListShrinkingDuringTheTransferEndsItWithAClosingEntry) {
  for (const char *name : {"A", "B", "C"})
    AddChannel(name);
  auto client = Connect();
  client->SendRaw(Request(ccChannelList));
  ASSERT_TRUE(client->WaitFor(ccChannelList, 1));
  // Removed after the first entry has arrived, from the end down, so index 1 is still valid when
  // it goes. The transfer then ends after two entries instead of three.
  Manager().RemoveChannel(2);
  Manager().RemoveChannel(1);
  ASSERT_TRUE(client->WaitFor(ccChannelList, 2));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !Manager().ChannelListFeedRunning(); }));
  const auto entries = client->Of(ccChannelList);
  ASSERT_EQ(entries.size(), 2u);
  // The second entry is the closing one rather than channel B.
  EXPECT_EQ(entries[1].Param, -1);
  EXPECT_EQ(entries[1].As<TChannelListEntry>().State, ssReadOnly);
}

TEST_F(ServerSessions, WaitingSessionsAreListedTogether) {
  AddChannel("A");
  auto done = Connect();
  // done receives its list first; the feed must stop before the other three sessions exist.
  done->SendRaw(Request(ccChannelList));
  ASSERT_TRUE(done->WaitFor(ccChannelList));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !Manager().ChannelListFeedRunning(); }));
  auto asks = Connect();
  auto waits = Connect();
  auto admin = Admin(); // logged in before any list: never listed

  asks->SendRaw(Request(ccChannelList));
  ASSERT_TRUE(asks->WaitFor(ccChannelList));
  ASSERT_TRUE(waits->WaitFor(ccChannelList)) << "a new session that did not ask is listed too";
  ASSERT_TRUE(testsupport::waitUntil([&] { return !Manager().ChannelListFeedRunning(); }));
  // Only done and admin are excluded from the second transfer: done already had its list, and
  // admin logged in before any list.
  EXPECT_EQ(done->Count(ccChannelList), 1);
  EXPECT_EQ(admin->Count(ccChannelList), 0);
}

// --- listening -------------------------------------------------------------------------------

TEST(ServerPort, ReadsTheDefaultUntilListening) {
  testsupport::qtApp();
  testsupport::TempDir tmp;
  TChannelManager manager;
  manager.SetLogFileName(QString::fromStdString(tmp.file("x.log")));
  TControlServer server(hkStandalone, manager);
  EXPECT_FALSE(server.IsListening());
  // Before any Listen, GetPort reports 1234 and Kind returns the hkStandalone passed in.
  EXPECT_EQ(server.GetPort(), 1234);
  EXPECT_EQ(server.Kind(), hkStandalone);
}

class ServerListening : public ServerFixture {
protected:
  // A draw that ListenRandom turns into the port.
  static uint32_t DrawFor(int port) {
    // Searches for the first r in 0..32767 with 1024 + r*8975/32767 equal to the port. For
    // example, r = 0 gives 1024 and r = 32767 gives 9999. Each step adds less than one, so every
    // port in that range is reached by some r.
    for (uint32_t r = 0; r < 32768; ++r)
      if (1024 + r * 8975 / 32767 == uint32_t(port))
        return r;
    // A port outside 1024..9999 has no draw; the test fails and 0 is returned.
    ADD_FAILURE() << "no draw gives port " << port;
    return 0;
  }
};

TEST_F(ServerListening, RandomPortIsDrawnFromTheRange) {
  ASSERT_TRUE(Server().ListenRandom());
  const int port = Server().GetPort();
  EXPECT_GE(port, 1024);
  EXPECT_LE(port, 9999);
  EXPECT_EQ(FileLines("Control Server: Listen on port " + QByteArray::number(port)), 1);
  // A single attempt line means the first draw was taken.
  EXPECT_EQ(FileLines("Control Server: Traying listen on port... " + QByteArray::number(port)), 1);
  EXPECT_FALSE(rec_.Has("Control Server: Listen on port " + QString::number(port)))
      << "log file only";
  auto client = Connect();
  EXPECT_EQ(client->RoundTrip(), 0);
}

TEST_F(ServerListening, RandomListenGivesUpAfterTenTakenPorts) {
  // Another server holds a port of the range; every draw lands on it.
  TChannelManager otherManager;
  otherManager.SetLogFileName(QString::fromStdString(tmp_.file("other.log")));
  // Uses its own manager and log file, so its lines do not count in this fixture's log.
  TControlServer holder(hkService, otherManager);
  holder.SetListenAddress(QHostAddress::LocalHost);
  ASSERT_TRUE(holder.ListenRandom());
  const int taken = holder.GetPort();
  // Every draw now returns the same r, so every attempt lands on the port the holder occupies.
  Server().SetRandom([r = DrawFor(taken)] { return r; });

  EXPECT_FALSE(Server().ListenRandom());
  EXPECT_FALSE(Server().IsListening());
  const QByteArray port = QByteArray::number(taken);
  // Ten attempt lines, then one error line and no listen line.
  EXPECT_EQ(FileLines("Control Server: Traying listen on port... " + port), 10);
  EXPECT_EQ(FileLines("Control Server: Error listen on port " + port), 1);
  EXPECT_EQ(FileLines("Control Server: Listen on port"), 0);
}

TEST_F(ServerListening, PortFromTheIniFile) {
  int free = 0;
  {
    QTcpServer probe;
    // Port 0 asks the system for a free port; the probe closes at the end of the scope so the
    // server can take that port.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    free = probe.serverPort();
  }
  WriteIni(General() + "ControlPort=" + QByteArray::number(free) + "\n");
  ASSERT_TRUE(Server().ListenFromIni());
  EXPECT_EQ(Server().GetPort(), free);
  // ListenFromIni loads the INI through the manager, and its listen line reaches rec_, unlike the
  // file-only line written by ListenRandom.
  EXPECT_TRUE(rec_.Has("Loading INI file: " + ini_));
  EXPECT_TRUE(rec_.Has("Control Server: Listen on port " + QString::number(free)));
  EXPECT_EQ(FileLines("Control Server: Traying listen on port... " + QByteArray::number(free)), 1);
  auto client = Connect();
  EXPECT_EQ(client->RoundTrip(), 0);
}

TEST_F(ServerListening, TakenPortFromTheIniFileFails) {
  QTcpServer holder;
  // holder keeps the port bound for the whole test.
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  WriteIni(General() + "ControlPort=" + QByteArray::number(holder.serverPort()) + "\n");
  EXPECT_FALSE(Server().ListenFromIni());
  EXPECT_TRUE(
      rec_.Has("Control Server: Error listen on port " + QString::number(holder.serverPort())));
}

TEST_F(ServerListening, PortOutsideTheRangeFails) {
  // 70000 is above the largest TCP port, 65535, so listening fails and the error line names it.
  WriteIni(General() + "ControlPort=70000\n");
  EXPECT_FALSE(Server().ListenFromIni());
  EXPECT_TRUE(rec_.Has("Control Server: Error listen on port 70000"));
}

TEST_F(ServerListening, ListeningAgainKeepsTheConnectedClients) {
  ASSERT_TRUE(Listen());
  auto client = Connect();
  // A second Listen while a client is connected: that client is still answered, and a new one
  // joins it, giving two sessions.
  ASSERT_TRUE(Listen());
  EXPECT_EQ(client->RoundTrip(), 0);
  auto second = Connect();
  EXPECT_EQ(Server().SessionCount(), 2);
}

} // namespace
