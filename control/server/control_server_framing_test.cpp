// Frames from a client that frames by hand: every split, several frames per
// write, and every kind of bad frame. A bad frame closes only its own
// connection; the server goes on serving the other clients.
#include "control/server/server_test_support.h"
#include "control/server/socket_connection.h"

namespace {

using namespace control;
using namespace controltest;
using namespace servertest;

class ServerFraming : public ServerFixture {
protected:
  void SetUp() override {
    ASSERT_TRUE(Listen());
    AddChannel("PBX");
  }

  // The other client still gets answers, and a new one is greeted.
  void ExpectStillServing(TTestClient &other) {
    EXPECT_EQ(other.RoundTrip(), 0);
    EXPECT_FALSE(other.Closed());
    auto fresh = Connect();
    EXPECT_EQ(fresh->RoundTrip(), 0);
  }
};

TEST_F(ServerFraming, FrameSentByteByByteIsHandledOnce) {
  auto client = Connect();
  client->SendByteByByte(Request(ccDataFilePath, 0));
  const auto reply = client->WaitFor(ccDataFilePath);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Text(), Manager().GetDataFilePath(0).toStdString());
  EXPECT_EQ(client->RoundTrip(), 0);
  EXPECT_EQ(client->Count(ccDataFilePath), 1);
}

TEST_F(ServerFraming, ThreeFramesInOneWriteAreHandledInOrder) {
  auto client = Connect();
  client->SendRaw(Request(ccDataFilePath, 7) + Request(ccGetChannel, 0) + Request(ccCountActive));
  ASSERT_TRUE(client->WaitFor(ccCountActive));
  std::vector<int32_t> codes;
  for (const TReceived &m : client->Messages())
    if (m.Code != ccHello && m.Code != ccLog)
      codes.push_back(m.Code);
  EXPECT_EQ(codes, (std::vector<int32_t>{ccDataFilePath, ccGetChannel, ccCountActive}));
}

TEST_F(ServerFraming, FrameSplitAcrossWritesWithTheNextOneBehindIt) {
  auto client = Connect();
  const QByteArray two = Request(ccGetChannel, 0) + Request(ccDataFilePath, 0);
  client->SendRaw(two.left(5));
  ASSERT_TRUE(client->WaitWritten());
  client->SendRaw(two.mid(5, 17));
  ASSERT_TRUE(client->WaitWritten());
  client->SendRaw(two.mid(22));
  ASSERT_TRUE(client->WaitFor(ccDataFilePath));
  EXPECT_EQ(client->Count(ccGetChannel), 1);
}

// Each of these closes the connection of the client that sent it.
struct BadFrame {
  const char *Name;
  QByteArray Bytes;
};

std::vector<BadFrame> BadFrames() {
  QByteArray wrongStart = Request(ccCountActive);
  wrongStart[0] = '$';
  QByteArray flipped = Request(ccDataFilePath, 0);
  flipped[9] = char(flipped[9] ^ 0x10);
  QByteArray flippedCrc = Request(ccCountActive);
  flippedCrc[flippedCrc.size() - 1] = char(flippedCrc[flippedCrc.size() - 1] ^ 0x01);
  return {
      {"WrongStartByte", wrongStart},
      {"FlippedBitInTheMessage", flipped},
      {"FlippedBitInTheCrc", flippedCrc},
      // Only the header of an oversize frame is needed to refuse it.
      {"AnnouncesOneByteTooMany", Frame(Message(ccCountActive, 0), 1023).left(4)},
      {"AnnouncesTheLargestLength", Frame(Message(ccCountActive, 0), 0xFFFF).left(4)},
      {"ShorterThanAMessageHeader", Frame(QByteArray(8, 0))},
      {"LengthLongerThanTheFrame", Frame(Message(ccGetChannel, 0, {}, 4))},
      {"LengthShorterThanTheFrame", Frame(Message(ccGetChannel, 0, "abcd", 0))},
      {"NegativeLength", Frame(Message(ccGetChannel, 0, "abcd", -4))},
  };
}

TEST_F(ServerFraming, BadFrameClosesOnlyItsOwnConnection) {
  auto other = Connect();
  for (const BadFrame &bad : BadFrames()) {
    SCOPED_TRACE(bad.Name);
    auto client = Connect();
    client->SendRaw(bad.Bytes);
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(testsupport::waitUntil([&] { return Server().SessionCount() == 1; }));
    EXPECT_EQ(client->Count(ccCountActive) + client->Count(ccDataFilePath) +
                  client->Count(ccGetChannel),
              0)
        << "nothing of a bad frame is handled";
    ExpectStillServing(*other);
  }
}

TEST_F(ServerFraming, GarbageAfterAValidFrameClosesAfterTheReply) {
  auto other = Connect();
  auto client = Connect();
  client->SendRaw(Request(ccCountActive) + "garbage!");
  EXPECT_TRUE(client->WaitClosed());
  EXPECT_EQ(client->Count(ccCountActive), 1);
  ExpectStillServing(*other);
}

TEST_F(ServerFraming, ClientLeavingMidFrameLeavesNothingBehind) {
  auto other = Connect();
  {
    auto client = Connect();
    const QString peer = client->Peer();
    client->SendRaw(Request(ccGetChannel, 0).left(9));
    ASSERT_TRUE(client->WaitWritten());
    client->Disconnect();
    ASSERT_TRUE(testsupport::waitUntil([&] { return Server().SessionCount() == 1; }));
    EXPECT_TRUE(testsupport::waitUntil([&] {
      return LogFile().contains("Control Server: Client disconnected " + peer.toUtf8());
    }));
  }
  ExpectStillServing(*other);
}

TEST_F(ServerFraming, PartialFramesOfTwoClientsDoNotMix) {
  auto a = Connect();
  auto b = Connect();
  const QByteArray fa = Request(ccDataFilePath, 0);
  const QByteArray fb = Request(ccGetChannel, 0);
  a->SendRaw(fa.left(7));
  ASSERT_TRUE(a->WaitWritten());
  b->SendRaw(fb.left(11));
  ASSERT_TRUE(b->WaitWritten());
  a->SendRaw(fa.mid(7));
  b->SendRaw(fb.mid(11));
  ASSERT_TRUE(a->WaitFor(ccDataFilePath));
  ASSERT_TRUE(b->WaitFor(ccGetChannel));
  EXPECT_FALSE(a->Closed());
  EXPECT_FALSE(b->Closed());
}

// Requests whose data does not fit their layout are dropped; the
// connection stays.
TEST_F(ServerFraming, MalformedRequestsAreIgnored) {
  auto admin = Admin();
  const TChannelRecord before = [&] {
    TChannelRecord r;
    Manager().GetChannelRecord(r, 0);
    return r;
  }();
  QByteArray countTooLarge = IndexList({0});
  countTooLarge[0] = 2;
  QByteArray negativeCount = Le32(-1);
  QByteArray record = Bytes(EncodeImage(before));
  record[120] = 'X';
  admin->SendRaw(
      Request(ccActivate, 0, countTooLarge) + Request(ccActivate, 0, negativeCount) +
      Request(ccActivate, 0, IndexList({0}) + "x") + Request(ccSetChannel, 0, record.left(687)) +
      Request(ccSetChannel, 0, record + "x") + Request(ccAddChannel, 0, QByteArray(100, 1)) +
      Request(ccSetChannels, 0, record + Le32(5)) + Request(ccAuthorize, 0, "short") +
      Request(999, 0, "unknown"));
  EXPECT_EQ(admin->RoundTrip(), 0);
  EXPECT_FALSE(admin->Closed());
  EXPECT_FALSE(Manager().ActivatorRunning());
  EXPECT_EQ(Manager().GetCount(), 1);
  EXPECT_EQ(Manager().GetName(0), "PBX");
  const auto auth = admin->WaitFor(ccAuthorize, 2);
  ASSERT_TRUE(auth) << "a short login answer is a wrong one";
  EXPECT_EQ(DecodeAuthorizeReply(auth->Data), (TAuthorizeReply{arRefused, ssLoggedIn}));
}

// A client that stops reading is closed once too much waits for it, not
// kept with an ever longer queue. (Log lines are held for it instead, see
// the limits tests; notifications are not.)
TEST_F(ServerFraming, ClientThatStopsReadingIsClosed) {
  auto other = Connect();
  QTcpSocket stalled;
  stalled.setReadBufferSize(1);
  stalled.connectToHost(QHostAddress::LocalHost, quint16(Server().GetPort()));
  ASSERT_TRUE(testsupport::waitUntil([&] { return Server().SessionCount() == 2; }));

  TChannelRecord record = Record("flood");
  int sent = 0;
  // Bounded: far more than the socket buffers and the queue limit hold.
  while (Server().SessionCount() == 2 && sent < 100000) {
    record.Port = sent;
    Server().NotifyChannelChanged(0, record);
    if (++sent % 10 == 0) // lets the other client keep up
      QCoreApplication::processEvents();
  }
  EXPECT_EQ(Server().SessionCount(), 1);
  EXPECT_GT(qint64(sent) * qint64(sizeof(TChannelRecord)), TSocketConnection::MaxPendingBytes);
  const auto changes = [&] { return int(other->Of(ccChannelChanged).size()); };
  EXPECT_TRUE(testsupport::waitUntil([&] { return changes() == sent; }, 30s))
      << changes() << " of " << sent;
  EXPECT_EQ(other->RoundTrip(), 0);
}

} // namespace
