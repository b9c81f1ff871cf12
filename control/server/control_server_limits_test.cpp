// What one peer that is not logged in can do to the server: guess passwords
// (ever more slowly), hold connections (capped, closed when silent), run the
// process out of descriptors (accepting pauses and resumes), and make the
// output or the log grow (bounded, summed up).
#include "control/protocol/control_frame.h"
#include "control/server/server_test_support.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <dirent.h>
#include <iostream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace control;
using namespace controltest;
using namespace servertest;
using namespace std::chrono_literals;

struct TSent {
  int32_t Code = 0;
  int32_t Param = 0;
  std::vector<uint8_t> Data;
};

// The messages the server wrote to an in-memory peer.
std::vector<TSent> SentTo(const MemoryPeer &peer) {
  std::vector<TSent> out;
  TFrameReader reader;
  reader.Feed(peer.Written, [&](const TControlMessage &m) {
    out.push_back({m.Code, m.Param, {m.Data.begin(), m.Data.end()}});
  });
  return out;
}

std::vector<TSent> OfCode(const MemoryPeer &peer, int32_t code) {
  std::vector<TSent> out;
  for (TSent &m : SentTo(peer))
    if (m.Code == code)
      out.push_back(std::move(m));
  return out;
}

class ServerLimits : public ServerFixture {
protected:
  // An in-memory client from address; it has its greeting.
  std::shared_ptr<MemoryPeer> Memory(const QString &address, uint16_t port = 5000) {
    auto peer = std::make_shared<MemoryPeer>();
    // The raw pointer is kept before ownership passes to the server, so ConnectionOf(n) finds the
    // n-th connection made by Memory; it stays usable only while the server still holds that
    // connection.
    auto connection = std::make_unique<MemoryConnection>(Server(), peer, port, address);
    connections_.push_back(connection.get());
    Server().ClientConnected(std::move(connection));
    return peer;
  }
  MemoryConnection *ConnectionOf(size_t n) const { return connections_[n]; }

  // Answers the challenge from the peer's single greeting with the key derived from password.
  // ClientRead runs synchronously, so any reply that is not delayed is already in the peer's
  // Written when this returns.
  void SendLogin(size_t n, const MemoryPeer &peer, const QByteArray &password) {
    const auto hello = OfCode(peer, ccHello);
    ASSERT_EQ(hello.size(), 1u);
    const auto challenge = ChallengeOf(*DecodeImage<TServerHello>(hello[0].Data));
    const auto answer = AnswerToken(challenge, PasswordKeyFromText(password));
    ASSERT_TRUE(answer.has_value());
    const auto frame = BuildFrame(*BuildMessage(ccAuthorize, 0, EncodeAuthorizeRequest(*answer)));
    Server().ClientRead(ConnectionOf(n), *frame);
  }
  // Lists the result of every authorize reply so far, in the order sent; each reply is decoded
  // again from the start of Written on every call.
  static std::vector<uint8_t> Results(const MemoryPeer &peer) {
    std::vector<uint8_t> out;
    for (const TSent &m : OfCode(peer, ccAuthorize))
      out.push_back(DecodeAuthorizeReply(m.Data)->Result);
    return out;
  }

  // Short delays keep the tests fast: the first delayed login waits 200 ms, and the doubled delay
  // is capped at 400 ms.
  TControlServer::TLimits Quick() const {
    TControlServer::TLimits limits;
    limits.Logins.FirstDelay = 200ms;
    limits.Logins.MaxDelay = 400ms;
    return limits;
  }

  std::vector<MemoryConnection *> connections_;
};

// Trace: three failures are refused at once; the fourth waits about 200 ms; the sixth waits the
// doubled delay, 400 ms, which is also the cap. The later checks allow 10 ms and 50 ms of timer
// slack.
TEST_F(ServerLimits, FailedLoginsOfOneAddressAreAnsweredOnlyAfterADoublingDelay) {
  Server().SetLimits(Quick());
  auto guesser = Memory("10.0.0.1");
  auto other = Memory("10.0.0.2");
  for (int i = 0; i < 3; ++i)
    SendLogin(0, *guesser, "wrong");
  EXPECT_EQ(Results(*guesser), (std::vector<uint8_t>{arRefused, arRefused, arRefused}));

  // The fourth waits; another address is answered at once meanwhile.
  QElapsedTimer clock;
  clock.start();
  SendLogin(0, *guesser, "wrong");
  // While the fourth is still waiting, this one is refused without its password being checked.
  // That is why the count is 4 right away, even though the fourth has no answer yet.
  SendLogin(0, *guesser, "wrong again"); // a second one while one waits
  EXPECT_EQ(Results(*guesser).size(), 4u) << "the extra login is refused unchecked";
  SendLogin(1, *other, "wrong");
  EXPECT_EQ(Results(*other), std::vector<uint8_t>{arRefused});
  EXPECT_TRUE(rec_.Has("Control Server: Logins from 10.0.0.1 are answered after a delay (too "
                       "many failed logins)"));
  ASSERT_TRUE(testsupport::waitUntil([&] { return Results(*guesser).size() == 5; }));
  EXPECT_GE(clock.elapsed(), 190);

  // Doubled (and capped): the right password after the fifth failure is
  // answered no sooner either, and then clears the address.
  clock.restart();
  SendLogin(0, *guesser, AdminPassword);
  ASSERT_TRUE(testsupport::waitUntil([&] { return Results(*guesser).size() == 6; }));
  EXPECT_GE(clock.elapsed(), 350);
  EXPECT_EQ(Results(*guesser).back(), arLoggedIn);
  EXPECT_EQ(rec_.Count("Control Server: Logins from 10.0.0.1 are answered after a delay (too "
                       "many failed logins)"),
            1);

  // A new connection from the same address, at index 2, is answered at once because the successful
  // login cleared the address.
  auto again = Memory("10.0.0.1", 5001);
  SendLogin(2, *again, "wrong");
  EXPECT_EQ(Results(*again), std::vector<uint8_t>{arRefused}) << "answered at once";
}

// With 1000 free failures nothing is delayed. The ten failures give one line at once, then a
// summary of the other 9 once LogLineInterval has passed.
TEST_F(ServerLimits, FailedLoginLinesAreSummedUp) {
  TControlServer::TLimits limits;
  limits.Logins.FreeFailures = 1000;
  limits.LogLineInterval = 200ms;
  Server().SetLimits(limits);
  auto peer = Memory("10.0.0.1");
  for (int i = 0; i < 10; ++i)
    SendLogin(0, *peer, "wrong");
  EXPECT_EQ(Results(*peer).size(), 10u);
  EXPECT_EQ(rec_.Lines.filter("Control Server: Authorization error").size(), 1);
  EXPECT_TRUE(rec_.Has("Control Server: Authorization error 10.0.0.1:5000"));
  EXPECT_TRUE(WaitLine("Control Server: Authorization error: 9 more failed logins"));
}

// The fourth connection is accepted at the socket level but closed before any greeting, and only
// one refused line is logged for it.
TEST_F(ServerLimits, ConnectionsBeyondTheCapAreClosedAtOnce) {
  TControlServer::TLimits limits;
  limits.MaxClients = 3;
  Server().SetLimits(limits);
  ASSERT_TRUE(Listen());
  std::vector<std::unique_ptr<TTestClient>> clients;
  for (int i = 0; i < 3; ++i)
    clients.push_back(Connect());
  TTestClient extra;
  extra.Open(Server().GetPort());
  ASSERT_TRUE(extra.WaitClosed());
  EXPECT_FALSE(extra.Hello().has_value());
  EXPECT_EQ(Server().SessionCount(), 3);
  EXPECT_EQ(rec_.Lines.filter("Control Server: Client refused 127.0.0.1:").size(), 1);

  // After one client leaves, the count is back under the cap, so the next client is greeted.
  ASSERT_TRUE(clients[0]->Disconnect());
  ASSERT_TRUE(testsupport::waitUntil([&] { return Server().SessionCount() == 2; }));
  auto next = Connect();
  EXPECT_TRUE(next->Hello().has_value());
}

// The watcher's only request is the channel list, yet it outlasts the 300 ms time-out. The silent
// client, which sends nothing, is closed, and the log line gives the time-out in seconds.
TEST_F(ServerLimits, SilentClientIsClosedAndAWatchingOneStays) {
  TControlServer::TLimits limits;
  limits.IdleTimeout = 300ms;
  Server().SetLimits(limits);
  ASSERT_TRUE(Listen());
  auto watcher = Connect();
  watcher->SendRaw(Request(ccChannelList));
  auto silent = Connect();
  const QString peer = silent->Peer();
  ASSERT_TRUE(silent->WaitClosed());
  EXPECT_TRUE(rec_.Has("Control Server: Client closed " + peer + " (no request for 0.3 s)"));
  // A client connected after the silent one has been closed too: more than
  // the time-out has passed for the watcher.
  auto later = Connect();
  ASSERT_TRUE(later->WaitClosed());
  EXPECT_TRUE(watcher->Connected());
  EXPECT_EQ(watcher->RoundTrip(), 0);
}

// Sets the process's descriptor limit for the life of the object.
class TScopedFdLimit {
public:
  // Only the soft limit changes; the hard limit is kept. Without special privileges this succeeds
  // only if soft does not exceed the hard limit, and Ok reports whether it did.
  explicit TScopedFdLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = soft;
    ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  // Restores the saved limits even if the change failed, which then leaves them as they were.
  ~TScopedFdLimit() { setrlimit(RLIMIT_NOFILE, &old_); }
  bool Ok() const { return ok_; }

private:
  rlimit old_{};
  bool ok_ = false;
};

// Reads the descriptor numbers under /proc/self/fd. The "." and ".." entries parse as 0, which
// cannot raise the maximum, and the result is 0 if the directory cannot be opened.
int HighestOpenFd() {
  int highest = 0;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (dirent *entry = readdir(dir))
      highest = std::max(highest, atoi(entry->d_name));
    closedir(dir);
  }
  return highest;
}

// Takes every free descriptor but `spare` for the life of the object.
class TFdHog {
public:
  // Duplicates descriptor 0 until dup fails at the limit, then closes spare of the copies. This
  // leaves exactly spare descriptors free, or fewer if too few copies were taken.
  explicit TFdHog(int spare) {
    for (int fd = dup(0); fd >= 0; fd = dup(0))
      fds_.push_back(fd);
    for (int i = 0; i < spare && !fds_.empty(); ++i) {
      close(fds_.back());
      fds_.pop_back();
    }
  }
  ~TFdHog() {
    for (int fd : fds_)
      close(fd);
  }
  TFdHog(const TFdHog &) = delete;
  TFdHog &operator=(const TFdHog &) = delete;

private:
  std::vector<int> fds_;
};

// Flow: with one descriptor left, the second client's socket uses it, and the server's accept
// fails. The server logs a pause and retries after AcceptPause (100 ms). Once the block ends, the
// hog closes its copies and the old limit returns, so a retry accepts the waiting client and
// greets it.
TEST_F(ServerLimits, AcceptingPausesWhileDescriptorsRunOutAndResumes) {
  TControlServer::TLimits limits;
  limits.AcceptPause = 100ms;
  Server().SetLimits(limits);
  ASSERT_TRUE(Listen());
  auto first = Connect();
  TTestClient second;
  bool connectedWhileHogged = false;
  bool paused = false;
  {
    // One descriptor is left: the second client's own socket takes it, and
    // the server cannot accept its end of the connection.
    TScopedFdLimit limit(rlim_t(HighestOpenFd() + 8));
    ASSERT_TRUE(limit.Ok());
    TFdHog hog(1);
    second.Open(Server().GetPort());
    // Results are stored and checked after the block, so the failure messages and the later waits
    // run with descriptors free again.
    testsupport::waitUntil([&] { return second.Connected(); }, 2s);
    connectedWhileHogged = second.Connected();
    paused = testsupport::waitUntil(
        [&] { return !rec_.Lines.filter("Control Server: Accepting clients paused: ").isEmpty(); });
  }
  EXPECT_TRUE(connectedWhileHogged);
  EXPECT_TRUE(paused) << rec_.Lines.join("\n").toStdString();
  // Descriptors are there again: the waiting client is taken.
  EXPECT_TRUE(second.WaitHello().has_value());
  EXPECT_TRUE(rec_.Has("Control Server: Accepting clients again"));
  EXPECT_EQ(rec_.Lines.filter("Control Server: Accepting clients paused: ").size(), 1);
}

TEST_F(ServerLimits, LogLinesForAClientBehindAreHeldAndTheOldestDropped) {
  TControlServer::TLimits limits;
  limits.LogHoldBytes = 100;
  limits.MaxHeldLogLines = 3;
  Server().SetLimits(limits);
  auto slow = Memory("10.0.0.1");
  auto quick = Memory("10.0.0.2");
  slow->Pending = 1000;
  for (int i = 1; i <= 5; ++i)
    Server().BroadcastLog("line " + QString::number(i));
  EXPECT_TRUE(OfCode(*slow, ccLog).empty());
  EXPECT_EQ(OfCode(*quick, ccLog).size(), 5u);

  slow->Pending = 0;
  Server().ClientDrained(ConnectionOf(0));
  std::vector<std::string> texts;
  for (const TSent &m : OfCode(*slow, ccLog))
    texts.push_back(DecodeText(m.Data));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Control Server: 2 log lines were dropped for this client (it read too "
                       "slowly)",
                       "line 3", "line 4", "line 5"}));
  // Once slow has drained, new lines go straight to it.
  Server().BroadcastLog("line 6");
  EXPECT_EQ(DecodeText(OfCode(*slow, ccLog).back().Data), "line 6");
}

TEST_F(ServerLimits, OutputForAllClientsTogetherIsCapped) {
  TControlServer::TLimits limits;
  limits.MaxTotalPendingBytes = 1000;
  Server().SetLimits(limits);
  auto behind = Memory("10.0.0.1");
  auto alsoBehind = Memory("10.0.0.2");
  auto reading = Memory("10.0.0.3");
  behind->Pending = 600;
  alsoBehind->Pending = 390; // with the message itself, over the cap
  Server().NotifyChannelRemoved(0, 0);
  EXPECT_TRUE(behind->Closed);
  EXPECT_TRUE(rec_.Has("Control Server: Client closed 10.0.0.1:5000 (too much output waiting "
                       "for the clients)"));
  EXPECT_FALSE(alsoBehind->Closed) << "under the cap once the first has gone";
  EXPECT_FALSE(reading->Closed);
  EXPECT_EQ(OfCode(*reading, ccRemoveChannel).size(), 1u);
}

} // namespace
