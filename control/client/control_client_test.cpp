// TOrlixClient / TControlClient against a scripted server over loopback: the
// wire form of every request, the events of every message, the access state,
// connection handling and the bad-greeting cases a real engine never shows.
#include "control/client/control_test_peer.h"
#include "control/client/orlix_client.h"
#include "control/protocol/control_payloads.h"
#include "control/protocol/control_wire.h"
#include "engine/base/password_store.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QStringList>

using namespace control;
using controltest::TReceived;
using controltest::TScriptedServer;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Each test gets its own scripted peer on a free port and a fresh client. The peer is declared
// first, so it exists when SetUp reads its port.
class ControlClientTest : public testing::Test {
protected:
  // The application (and its event dispatcher) must exist before the fixture's
  // sockets do.
  static void SetUpTestSuite() { testsupport::qtApp(); }

  void SetUp() override {
    client.SetPort(peer.Port());
    client.SetOnLog([this](const QString &text) { logs << text; });
    client.SetOnDisconnected([this] { ++disconnects; });
    client.SetOnConnectError([this] { ++connectErrors; });
    client.SetOnHello([this](const TServerHello &hello) { hellos.push_back(hello); });
  }

  // Connects and waits for the greeting (valid or not) to be handled.
  void ConnectAndGreet(bool valid = true) {
    // The peer's earlier connection may not have seen its end yet: the
    // greeting must go to the one accepted now.
    const int accepted = peer.Accepted();
    client.Connect();
    // The greeting goes out only once the peer holds the new connection and the client sees it up.
    // Otherwise it could reach a socket that is not ready.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return peer.Accepted() > accepted && peer.HasClient() && client.IsConnected(); }));
    const int before = logs.size();
    // SendHello returns the challenge it put into the greeting. With valid false, it sends one the
    // client must reject.
    challenge = peer.SendHello(hkService, 3, valid);
    // Either outcome of the greeting ends in one log line, "... was detected" or "Server
    // identification failed". A new last line containing either marks the greeting as handled.
    ASSERT_TRUE(testsupport::waitUntil([&] {
      return logs.size() > before &&
             (logs.back().contains("detected") || logs.back().contains("identification failed"));
    }));
  }

  bool WaitReceived(size_t n) { return peer.WaitCount(n); }

  TScriptedServer peer;
  TOrlixClient client;
  QStringList logs;
  int disconnects = 0;
  int connectErrors = 0;
  std::vector<TServerHello> hellos;
  std::string challenge;
};

TEST_F(ControlClientTest, ConnectsAndIdentifiesTheServer) {
  ConnectAndGreet();
  const QString endpoint = "127.0.0.1:" + QString::number(peer.Port());
  // The three lines come in this order: before the socket is up, once it is up, and after the
  // greeting.
  EXPECT_EQ(logs.value(0), "Control Client: Connecting... " + endpoint);
  EXPECT_EQ(logs.value(1), "Control Client: Connect successfull " + endpoint);
  EXPECT_EQ(logs.value(2), "Control Client: Service Orlix server, ver. 2.1.3 was detected");
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].ChannelCount, 3);
  EXPECT_EQ(ChallengeOf(hellos[0]), challenge);
  EXPECT_EQ(hellos[0].SrcDir.Get(), "/src");
  EXPECT_EQ(hellos[0].DestDir.Get(), "/dest");
  EXPECT_EQ(client.AccessState(), 0);
}

TEST_F(ControlClientTest, KindNamesInTheDetectionLine) {
  client.Connect();
  ASSERT_TRUE(testsupport::waitUntil([&] { return peer.HasClient(); }));
  // Kind 7 is unknown, yet its greeting is still raised as OnHello. The difference is in the log
  // line, which names it "Unknown server".
  peer.SendHello(hkStandalone);
  peer.SendHello(7);
  ASSERT_TRUE(testsupport::waitUntil([&] { return hellos.size() == 2; }));
  EXPECT_TRUE(logs.contains("Control Client: Standalone Orlix server, ver. 2.1.3 was detected"));
  EXPECT_TRUE(logs.contains("Control Client: Unknown server, ver. 2.1.3 was detected"));
}

TEST_F(ControlClientTest, InvalidChallengeRaisesNoHelloAndLoginSendsNothing) {
  ConnectAndGreet(false);
  // A rejected challenge raises no OnHello and leaves no valid challenge. The login below is
  // therefore refused locally, without sending.
  EXPECT_TRUE(hellos.empty());
  EXPECT_EQ(logs.back(), "Control Client: Server identification failed");

  EXPECT_EQ(client.Authorize("tamba"), 1);
  EXPECT_EQ(logs.back(), "Control Client: Autorization hash failed");
  // Something that is sent afterwards arrives first: the login sent nothing.
  client.CountActive();
  // This is a barrier: messages arrive in send order. If the login had sent anything, it would be
  // the first message instead of ccCountActive.
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(peer.Messages()[0].Code, ccCountActive);
}

TEST_F(ControlClientTest, GreetingOfTheWrongSizeIsAnInvalidIdentification) {
  client.Connect();
  ASSERT_TRUE(testsupport::waitUntil([&] { return peer.HasClient(); }));
  // A greeting of the wrong length is handled like a bad challenge: no event, and the same log
  // line.
  peer.Send(ccHello, 0, std::vector<uint8_t>(319));
  ASSERT_TRUE(
      testsupport::waitUntil([&] { return !logs.isEmpty() && logs.back().contains("failed"); }));
  EXPECT_EQ(logs.back(), "Control Client: Server identification failed");
  EXPECT_TRUE(hellos.empty());
}

TEST_F(ControlClientTest, LoginSendsTheAnswerToTheChallenge) {
  ConnectAndGreet();
  // Only the first 16 characters of a password count.
  client.Authorize("0123456789abcdefIGNORED");
  ASSERT_TRUE(WaitReceived(1));
  const TReceived &r = peer.Messages()[0];
  EXPECT_EQ(r.Code, ccAuthorize);
  EXPECT_EQ(r.Param, 0);
  // Only the first 16 bytes of the password enter the key. The expected token is built
  // independently from the same challenge and that 16-character key.
  const auto expected = AnswerToken(challenge, PasswordKeyFromText("0123456789abcdef"));
  ASSERT_TRUE(expected);
  EXPECT_EQ(std::string(r.Data.begin(), r.Data.end()), *expected);
}

TEST_F(ControlClientTest, AuthorizeReplySetsAccessStateAndEvent) {
  std::vector<uint16_t> replies;
  client.SetOnAuthorize([&](uint16_t reply) { replies.push_back(reply); });
  ConnectAndGreet();
  // EncodeAuthorizeReply({1, 2}) carries result 1 and state 2. The event packs them as 2 * 256 + 1
  // = 0x0201, and AccessState takes the state byte.
  peer.Send(ccAuthorize, 0, EncodeAuthorizeReply({1, 2}));
  ASSERT_TRUE(testsupport::waitUntil([&] { return replies.size() == 1; }));
  EXPECT_EQ(replies[0], 0x0201);
  EXPECT_EQ(client.AccessState(), 2); // still read only

  peer.Send(ccAuthorize, 0, EncodeAuthorizeReply({0, 4}));
  ASSERT_TRUE(testsupport::waitUntil([&] { return replies.size() == 2; }));
  EXPECT_EQ(replies[1], 0x0400);
  EXPECT_EQ(client.AccessState(), 4);
}

TEST_F(ControlClientTest, AccessStateOutlivesTheConnectionUntilTheNextHello) {
  ConnectAndGreet();
  peer.Send(ccAuthorize, 0, EncodeAuthorizeReply({0, 4}));
  ASSERT_TRUE(testsupport::waitUntil([&] { return client.AccessState() == 4; }));
  peer.CloseClient();
  ASSERT_TRUE(testsupport::waitUntil([&] { return disconnects == 1; }));
  // The lost connection leaves the state at 4. The log names the configured endpoint, and a close
  // after a successful connect is not a connect error.
  EXPECT_EQ(client.AccessState(), 4);
  EXPECT_EQ(logs.back(), "Control Client: Disconnect 127.0.0.1:" + QString::number(peer.Port()));
  EXPECT_EQ(connectErrors, 0);

  ConnectAndGreet();
  // The next greeting resets the mirrored state.
  EXPECT_EQ(client.AccessState(), 0);
}

TEST_F(ControlClientTest, DisconnectOnIdleAndOnConnected) {
  // An idle Disconnect does nothing at all: it returns true, with no event and no log line.
  EXPECT_TRUE(client.Disconnect());
  EXPECT_EQ(disconnects, 0);
  EXPECT_TRUE(logs.isEmpty());

  ConnectAndGreet();
  EXPECT_FALSE(client.Disconnect());
  ASSERT_TRUE(testsupport::waitUntil([&] { return disconnects == 1; }));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !peer.HasClient(); }));
  // Once closed, the client is idle again. A second Disconnect returns true and raises nothing
  // more.
  EXPECT_TRUE(client.Disconnect());
  EXPECT_EQ(disconnects, 1);
}

TEST_F(ControlClientTest, DisconnectWhileConnectingReportsTheClose) {
  client.Connect();
  ASSERT_FALSE(client.IsConnected());
  // Closing while still connecting raises OnDisconnected before Disconnect returns. The pump below
  // shows that no second event and no connect error follow.
  EXPECT_FALSE(client.Disconnect());
  EXPECT_EQ(disconnects, 1);
  testsupport::pumpEvents(std::chrono::milliseconds(50));
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(connectErrors, 0);
  EXPECT_FALSE(client.IsConnected());
}

TEST_F(ControlClientTest, ReconnectClosesAndOpensAgain) {
  ConnectAndGreet();
  // Reconnect closes at once, so the disconnect is already counted when it returns. The peer then
  // accepts a second connection.
  EXPECT_TRUE(client.Reconnect());
  EXPECT_EQ(disconnects, 1);
  ASSERT_TRUE(testsupport::waitUntil([&] { return peer.Accepted() == 2 && client.IsConnected(); }));
  // Reconnect from idle just connects.
  ASSERT_TRUE(client.Disconnect() == false);
  ASSERT_TRUE(testsupport::waitUntil([&] { return disconnects == 2; }));
  EXPECT_TRUE(client.Reconnect());
  ASSERT_TRUE(testsupport::waitUntil([&] { return peer.Accepted() == 3 && client.IsConnected(); }));
}

TEST_F(ControlClientTest, ConnectWhileOpenIsRefused) {
  ConnectAndGreet();
  // The refused Connect leaves the open connection alone. The peer still counts a single accepted
  // connection.
  client.Connect();
  EXPECT_EQ(logs.back(), "Control Client: Connect exception");
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(peer.Accepted(), 1);
}

TEST_F(ControlClientTest, RefusedConnectIsAnErrorEventWithoutDisconnect) {
  int closedPort = 0;
  {
    // The probe listens only to obtain a free port, and it closes at the end of the block. A
    // connect to that port is then expected to be refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    closedPort = probe.serverPort();
  }
  client.SetPort(closedPort);
  client.Connect();
  ASSERT_TRUE(testsupport::waitUntil([&] { return connectErrors == 1; }));
  EXPECT_EQ(logs.back(), "Control Client: Connect error 127.0.0.1:" + QString::number(closedPort));
  EXPECT_FALSE(client.LastErrorText().isEmpty());
  // The pump gives a stray OnDisconnected time to appear. A failed connect raises OnConnectError
  // and no OnDisconnected.
  testsupport::pumpEvents(std::chrono::milliseconds(20));
  EXPECT_EQ(disconnects, 0);
  EXPECT_FALSE(client.IsConnected());
}

TEST_F(ControlClientTest, RequestsCarryTheirCodesParamsAndData) {
  ConnectAndGreet();
  TChannelRecord record = EmptyChannelRecord();
  record.Name.Set("alpha");
  record.NameMark = 1;
  TAddChannelRequest add = ZeroImage<TAddChannelRequest>();
  add.Activate = 1;
  add.Record = record;
  add.Record.Complete = 1;

  // Requests go out in call order, and the expected list below keeps that order. A request for
  // several channels carries an index list as payload; a single channel goes in the param.
  EXPECT_EQ(client.AddChannel(add), 0);
  EXPECT_EQ(client.RemoveChannel(5), 0);
  EXPECT_EQ(client.ActivateChannels({1, 2}), 0);
  EXPECT_EQ(client.DeactivateChannels({3}), 0);
  EXPECT_EQ(client.DownloadNow({0}), 0);
  EXPECT_EQ(client.DisconnectChannels({4, 6}), 0);
  EXPECT_TRUE(client.RequestChannelList());
  EXPECT_EQ(client.GetChannel(7), 0);
  EXPECT_TRUE(client.RequestStatus(8));
  EXPECT_EQ(client.SetChannel(9, record), 0);
  EXPECT_EQ(client.SetChannels({0, 1, 2}, record), 0);
  EXPECT_TRUE(client.SaveSettings());
  EXPECT_EQ(client.CountActive(), 0);
  EXPECT_EQ(client.GetDataFilePath(10), 0);
  ASSERT_TRUE(WaitReceived(14));

  struct Expected {
    int32_t code;
    int32_t param;
    std::vector<uint8_t> data;
  };
  const std::vector<Expected> expected = {
      {ccAddChannel, 0, EncodeImage(add)},
      {ccRemoveChannel, 5, {}},
      {ccActivate, 0, EncodeIndexList({1, 2})},
      {ccDeactivate, 0, EncodeIndexList({3})},
      {ccDownloadNow, 0, EncodeIndexList({0})},
      {ccDisconnect, 0, EncodeIndexList({4, 6})},
      {ccChannelList, 0, {}},
      {ccGetChannel, 7, {}},
      {ccRequestStatus, 8, {}},
      {ccSetChannel, 9, EncodeImage(record)},
      {ccSetChannels, 0, EncodeSetChannels(record, {0, 1, 2})},
      {ccSaveSettings, 0, {}},
      {ccCountActive, 0, {}},
      {ccDataFilePath, 10, {}},
  };
  ASSERT_EQ(peer.MessageCount(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(peer.Messages()[i].Code, expected[i].code);
    EXPECT_EQ(peer.Messages()[i].Param, expected[i].param);
    EXPECT_EQ(peer.Messages()[i].Data, expected[i].data);
  }
  // 696 bytes is the image of the add request and 688 that of a channel record. The SetChannels
  // payload is built on the latter.
  EXPECT_EQ(peer.Messages()[0].Data.size(), 696u);
  EXPECT_EQ(peer.Messages()[9].Data.size(), 688u);
}

TEST_F(ControlClientTest, SetChannelsWithThreeIndicesSends704Bytes) {
  ConnectAndGreet();
  TChannelRecord record = EmptyChannelRecord();
  record.LogEnable = 1;
  record.LogEnableMark = 1;
  client.SetChannels({4, 0, 2}, record);
  ASSERT_TRUE(WaitReceived(1));
  const std::vector<uint8_t> &d = peer.Messages()[0].Data;
  // 704 = 688 (record) + 4 (count 3) + 3 * 4 (indices). The indices are 4, 0 and 2, kept in call
  // order, not sorted.
  ASSERT_EQ(d.size(), 704u);
  EXPECT_EQ(std::memcmp(d.data(), &record, sizeof record), 0);
  EXPECT_EQ(wire::GetI32(&d[688]), 3);
  EXPECT_EQ(wire::GetI32(&d[692]), 4);
  EXPECT_EQ(wire::GetI32(&d[696]), 0);
  EXPECT_EQ(wire::GetI32(&d[700]), 2);
}

TEST_F(ControlClientTest, OversizeRequestsAreNotSent) {
  ConnectAndGreet();
  client.ActivateChannels(TChannelIndexList(kMaxIndexListCount + 1, 0));
  EXPECT_THAT(logs.back().toStdString(), HasSubstr("too long"));
  client.SetChannels(TChannelIndexList(kMaxSetChannelsCount + 1, 0), EmptyChannelRecord());
  // All three calls were made in order. A single ccDownloadNow therefore means both oversize
  // requests were dropped while the largest allowed list still went out.
  client.DownloadNow(TChannelIndexList(kMaxIndexListCount, 0)); // the largest that fits
  ASSERT_TRUE(WaitReceived(1));
  ASSERT_EQ(peer.MessageCount(), 1u);
  EXPECT_EQ(peer.Messages()[0].Code, ccDownloadNow);
}

TEST_F(ControlClientTest, RequestsWhileDisconnectedAreDropped) {
  // These calls are made before any connection, so they are dropped, not kept for later. The first
  // message the peer gets is the later GetChannel.
  client.ActivateChannels({0});
  client.SaveSettings();
  client.Authorize("tamba");
  ConnectAndGreet();
  client.GetChannel(1);
  ASSERT_TRUE(WaitReceived(1));
  ASSERT_EQ(peer.MessageCount(), 1u);
  EXPECT_EQ(peer.Messages()[0].Code, ccGetChannel);
}

TEST_F(ControlClientTest, EveryNotificationAndReplyBecomesItsEvent) {
  std::vector<std::string> seen;
  auto name = [](const TChannelRecord &r) { return r.Name.Get(); };
  client.SetOnChannelAdded([&](int i, const TChannelRecord &r) {
    seen.push_back("added " + std::to_string(i) + " " + name(r));
  });
  client.SetOnChannelRemoved([&](int i, int count) {
    seen.push_back("removed " + std::to_string(i) + " " + std::to_string(count));
  });
  client.SetOnChannelChanged([&](int i, const TChannelRecord &r) {
    seen.push_back("changed " + std::to_string(i) + " " + name(r));
  });
  client.SetOnStatus([&](int i, const TChannelStatus &s) {
    seen.push_back("status " + std::to_string(i) + " " + std::to_string(s.Rx) + " " +
                   std::to_string(s.LastRx) + " " + std::to_string(s.Queue) + " " +
                   std::to_string(s.FileSize));
  });
  client.SetOnChannelReply([&](int i, const TChannelRecord &r) {
    seen.push_back("reply " + std::to_string(i) + " " + name(r));
  });
  client.SetOnChannelUpdated([&](int i, const TChannelRecord &r) {
    seen.push_back("updated " + std::to_string(i) + " " + name(r));
  });
  client.SetOnDataFilePath([&](int i, const QString &path) {
    seen.push_back("path " + std::to_string(i) + " " + path.toStdString());
  });
  client.SetOnListEntry([&](int i, const TChannelListEntry &e) {
    // The access state read inside the handler already equals the entry's state. The client
    // updates it before it raises the event.
    seen.push_back("entry " + std::to_string(i) + " " + name(e.Record) + " " +
                   std::to_string(e.Status.FileSize) + " state " + std::to_string(e.State) +
                   " access " + std::to_string(client.AccessState()));
  });
  ConnectAndGreet();

  TChannelRecord record = EmptyChannelRecord();
  record.Name.Set("beta");
  TChannelListEntry entry = ZeroImage<TChannelListEntry>();
  entry.Record = record;
  entry.Status.FileSize = 77;
  entry.State = ssListing;
  // A server ccLog reaches OnLog as its text alone, without the "Control Client:" prefix. It adds
  // nothing to seen.
  peer.Send(ccLog, 0, EncodeText("engine line"));
  peer.Send(ccAddChannel, 2, EncodeImage(record));
  // EncodeCount(4) with param 1 becomes index 1 and count 4 in the event.
  peer.Send(ccRemoveChannel, 1, EncodeCount(4));
  peer.Send(ccChannelChanged, 3, EncodeImage(record));
  peer.Send(ccChannelStatus, 0, EncodeImage(TChannelStatus{1, 2, 3, 4}));
  peer.Send(ccGetChannel, 5, EncodeImage(record));
  peer.Send(ccSetChannel, 6, EncodeImage(record));
  peer.Send(ccDataFilePath, 7, EncodeText("/data/beta.txt"));
  // An empty path text still raises the event, with an empty path.
  peer.Send(ccDataFilePath, 99, EncodeText(""));
  peer.Send(ccDataFilePath, 8, EncodeText("/data/\xc3\xbc.txt")); // UTF-8 on the wire
  peer.Send(ccChannelList, 0, EncodeImage(entry));
  entry.State = ssReadOnly;
  peer.Send(ccChannelList, 1, EncodeImage(entry));
  // That makes 11 events: every message sent except the ccLog, which goes to the log instead.
  ASSERT_TRUE(testsupport::waitUntil([&] { return seen.size() == 11; }));
  EXPECT_THAT(seen,
              ElementsAre("added 2 beta", "removed 1 4", "changed 3 beta", "status 0 1 2 3 4",
                          "reply 5 beta", "updated 6 beta", "path 7 /data/beta.txt", "path 99 ",
                          "path 8 /data/\xc3\xbc.txt", "entry 0 beta 77 state 1 access 1",
                          "entry 1 beta 77 state 2 access 2"));
  EXPECT_TRUE(logs.contains("engine line"));
}

TEST_F(ControlClientTest, MalformedAndUnknownMessagesAreIgnored) {
  int events = 0;
  client.SetOnChannelChanged([&](int, const TChannelRecord &) { ++events; });
  client.SetOnChannelRemoved([&](int, int) { ++events; });
  client.SetOnStatus([&](int, const TChannelStatus &) { ++events; });
  client.SetOnAuthorize([&](uint16_t) { ++events; });
  client.SetOnListEntry([&](int, const TChannelListEntry &) { ++events; });
  ConnectAndGreet();
  // Each payload has a length its code does not accept. 12345 is no known code, and ccActivate is
  // a request, not a server message. All are dropped and the connection stays up.
  peer.Send(ccChannelChanged, 0, std::vector<uint8_t>(687));
  peer.Send(ccRemoveChannel, 0, std::vector<uint8_t>(3));
  peer.Send(ccChannelStatus, 0, std::vector<uint8_t>(17));
  peer.Send(ccAuthorize, 0, std::vector<uint8_t>(1));
  peer.Send(ccChannelList, 0, std::vector<uint8_t>(711));
  peer.Send(12345, 0, std::vector<uint8_t>(8));
  peer.Send(ccActivate, 0, EncodeIndexList({1}));
  peer.Send(ccLog, 0, EncodeText("after"));
  // "after" is sent last on the same connection. Once it is logged, every earlier message has been
  // handled.
  ASSERT_TRUE(testsupport::waitUntil([&] { return logs.back() == "after"; }));
  EXPECT_EQ(events, 0);
  EXPECT_EQ(client.AccessState(), 0);
  EXPECT_TRUE(client.IsConnected());
}

TEST_F(ControlClientTest, FramingErrorClosesAndTheNextConnectionStartsClean) {
  ConnectAndGreet();
  std::vector<uint8_t> bad = TScriptedServer::Frame(ccLog, 0, EncodeText("x"));
  // Flipping a bit of the last byte breaks the frame's CRC. The client closes the connection and
  // delivers nothing from that frame.
  bad.back() ^= 0x01; // CRC
  peer.SendRaw(bad);
  ASSERT_TRUE(testsupport::waitUntil([&] { return disconnects == 1; }));
  EXPECT_FALSE(logs.contains("x"));

  // A partial frame left behind must not spoil the next connection.
  ConnectAndGreet();
  std::vector<uint8_t> bytes = TScriptedServer::Frame(ccLog, 0, EncodeText("marker"));
  const auto half = TScriptedServer::Frame(ccLog, 0, EncodeText("half"));
  // Ten bytes of a second frame stay in the reader after "marker" is delivered. The next
  // connection must not put them in front of its first frame.
  bytes.insert(bytes.end(), half.begin(), half.begin() + 10);
  peer.SendRaw(bytes);
  ASSERT_TRUE(testsupport::waitUntil([&] { return logs.back() == "marker"; }));
  client.Disconnect();
  ASSERT_TRUE(testsupport::waitUntil([&] { return disconnects == 2; }));
  ConnectAndGreet();
  peer.Send(ccLog, 0, EncodeText("whole"));
  ASSERT_TRUE(testsupport::waitUntil([&] { return logs.back() == "whole"; }));
  // No further disconnect happened, so the fresh connection framed "whole" correctly.
  EXPECT_EQ(disconnects, 2);
}

TEST_F(ControlClientTest, HandlerThatDisconnectsStopsTheRestOfTheRead) {
  ConnectAndGreet();
  // Disconnecting inside a handler changes the connection's generation. The read loop then stops
  // before delivering "second", which was sent in the same write as "first".
  client.SetOnLog([&](const QString &text) {
    logs << text;
    if (text == "first")
      client.Disconnect();
  });
  std::vector<uint8_t> two = TScriptedServer::Frame(ccLog, 0, EncodeText("first"));
  const auto second = TScriptedServer::Frame(ccLog, 0, EncodeText("second"));
  two.insert(two.end(), second.begin(), second.end());
  peer.SendRaw(two);
  ASSERT_TRUE(testsupport::waitUntil([&] { return disconnects == 1; }));
  EXPECT_TRUE(logs.contains("first"));
  EXPECT_FALSE(logs.contains("second"));
}

} // namespace
