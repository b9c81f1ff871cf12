// The activation thread: loading activates the AutoActive channels, the
// retry pass about five seconds later, server-role channels whose listening
// fails, lists submitted by clients, and channels removed while queued.
#include "engine/manager/manager_test_support.h"
#include "tests/support/loopback_port.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>

namespace {

using managertest::Fixture;
using namespace std::chrono_literals;

// Holds a port on 127.0.0.1 so that listening on it fails.
class PortBlocker {
public:
  // Port 0 lets the system choose a free port; serverPort then reports it, and the open listener
  // keeps the channel from binding it.
  PortBlocker() { EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0)); }
  int Port() const { return server_.serverPort(); }
  // Closing frees the port, so a later attempt to listen on it can succeed.
  void Release() { server_.close(); }

private:
  QTcpServer server_;
};

QByteArray ServerSection(int n, const QByteArray &name, int port, bool autoActive = true) {
  return Fixture::Section(n, name,
                          "Server=1\nMode=0\nNvt=0\nIP=127.0.0.1:" + QByteArray::number(port) +
                              "\nAutoActive=" + (autoActive ? "1" : "0") + "\n");
}

class ManagerActivation : public Fixture {
protected:
  // Index of the first line, -1 when absent.
  int At(const QString &line) const { return int(rec_.Lines.indexOf(line)); }
};

TEST_F(ManagerActivation, LoadingActivatesTheAutoActiveChannels) {
  WriteIni(General() + Section(0, "A") + Section(1, "B", "AutoActive=0\n") + Section(2, "C"));
  TChannelManager &m = Manager();
  ASSERT_TRUE(m.LoadFromIni());
  EXPECT_TRUE(m.ActivatorRunning());
  ASSERT_TRUE(WaitActivatorDone());
  EXPECT_TRUE(m.GetActive(0));
  EXPECT_FALSE(m.GetActive(1));
  EXPECT_TRUE(m.GetActive(2));
  ASSERT_TRUE(WaitLine("C: Channel is activated"));
  // Loaded channels are activated in list order, so A's confirmation precedes C's; B, with
  // AutoActive off, is never queued.
  EXPECT_LT(At("A: Channel is activated"), At("C: Channel is activated"));
  EXPECT_FALSE(rec_.Has("B: Channel is activated"));
  // No retry header: every queued channel came up on the first pass.
  EXPECT_FALSE(rec_.Has("*** Reactivate channels ***"));
}

TEST_F(ManagerActivation, FailedListeningIsRetriedOnceAboutFiveSecondsLater) {
  PortBlocker block1;
  PortBlocker block2;
  const int p1 = block1.Port();
  const int p2 = block2.Port();
  WriteIni(General() + ServerSection(0, "S1", p1) + ServerSection(1, "S2", p2));
  TChannelManager &m = Manager();
  ASSERT_TRUE(m.LoadFromIni());

  // Both fail and end up inactive.
  ASSERT_TRUE(WaitLine("S2: Error: Listening on port " + QString::number(p2) + " failed"));
  // Both channels fail on load; the clock starts at S2's deactivation, the later of the two in
  // list order, to time the retry.
  ASSERT_TRUE(WaitLine("S2: Channel is deactivated"));
  QElapsedTimer sinceFailure;
  sinceFailure.start();
  EXPECT_TRUE(rec_.Has("S1: Error: Listening on port " + QString::number(p1) + " failed"));
  EXPECT_FALSE(m.GetActive(0));
  EXPECT_FALSE(m.GetActive(1));
  EXPECT_FALSE(rec_.Has("S1: Channel is activated"));

  // The first port is free again by the time of the retry; the second not.
  block1.Release();
  ASSERT_TRUE(WaitLine("S1: Channel is activated", 20s));
  // The bound is 4000 ms, below the five seconds, to allow for timing slack.
  EXPECT_GE(sinceFailure.elapsed(), 4000) << "the retry waits about five seconds";
  EXPECT_TRUE(m.GetActive(0));
  EXPECT_EQ(m.GetState(0), 6); // listening
  const int confirmed = At("S1: Channel is activated");
  // ConfirmActivation posts the retry header just before the channel's own line, so it is the line
  // right above.
  EXPECT_EQ(rec_.Lines[confirmed - 1], "*** Reactivate channels ***");
  EXPECT_LT(At("S1: Listening on port " + QString::number(p1) + " successfully"), confirmed);

  ASSERT_TRUE(WaitActivatorDone());
  EXPECT_FALSE(m.GetActive(1));
  // S2 fails twice, once on load and once in the single retry pass; with no further pass, the
  // count stays at two.
  EXPECT_EQ(rec_.Count("S2: Error: Listening on port " + QString::number(p2) + " failed"), 2);
  // The header is posted only when a retry confirms a channel, and only S1 was confirmed.
  EXPECT_EQ(rec_.Count("*** Reactivate channels ***"), 1);
  EXPECT_FALSE(rec_.Has("S2: Channel is activated"));
}

TEST_F(ManagerActivation, RetryPassTakesEveryInactiveChannel) {
  PortBlocker block;
  WriteIni(General() + ServerSection(0, "S", block.Port()) +
           Section(1, "Manual", "AutoActive=0\n"));
  TChannelManager &m = Manager();
  // A 200 ms pause keeps the retry pass short in the test.
  m.SetRetryPause(200ms);
  ASSERT_TRUE(m.LoadFromIni());
  ASSERT_TRUE(WaitActivatorDone());
  // The retry pass takes every inactive channel, so Manual is activated there even with
  // AutoActive=0, while S stays blocked.
  EXPECT_TRUE(m.GetActive(1)) << "inactive at the retry pass, whatever its AutoActive";
  EXPECT_FALSE(m.GetActive(0));
  const int confirmed = At("Manual: Channel is activated");
  // Greater than 0 so that confirmed - 1 below is a valid line index.
  ASSERT_GT(confirmed, 0);
  EXPECT_EQ(rec_.Lines[confirmed - 1], "*** Reactivate channels ***");
}

TEST_F(ManagerActivation, ServerRoleIsConfirmedOnceItListens) {
  const int port = loopback::closedPort();
  WriteIni(General() + ServerSection(0, "S", port));
  TChannelManager &m = Manager();
  ASSERT_TRUE(m.LoadFromIni());
  ASSERT_TRUE(WaitActivatorDone());
  ASSERT_TRUE(WaitLine("S: Channel is activated"));
  EXPECT_LT(At("S: Listening on port " + QString::number(port) + " successfully"),
            At("S: Channel is activated"));
  EXPECT_TRUE(m.GetActive(0));
  EXPECT_EQ(m.GetState(0), 6);
  EXPECT_FALSE(rec_.Has("*** Reactivate channels ***"));

  // Deactivation closes the listening socket.
  EXPECT_TRUE(m.SubmitActivationList({0}, true));
  ASSERT_TRUE(WaitActivatorDone());
  EXPECT_FALSE(m.GetActive(0));
  EXPECT_EQ(m.GetState(0), 0);
}

TEST_F(ManagerActivation, InvalidKeyFailsAtOnce) {
  TChannelRecord r = Record("S");
  r.Server = 1;
  r.Port = loopback::closedPort();
  r.Auth = 1;
  r.Pswd.Set("not a key");
  TChannelManager &m = Manager();
  Add(r);
  // A submitted list gets no retry pass, so the one failed attempt is final and the channel stays
  // inactive.
  ASSERT_TRUE(m.SubmitActivationList({0}, false));
  ASSERT_TRUE(WaitActivatorDone());
  EXPECT_FALSE(m.GetActive(0));
  EXPECT_TRUE(WaitLine("S: Error: Invalid TEA key format"));
  EXPECT_FALSE(rec_.Has("S: Channel is activated"));
}

TEST_F(ManagerActivation, QueuedChannelKeepsItsTurnWhenAnEarlierOneIsRemoved) {
  TChannelManager &m = Manager();
  Add(Record("A"));
  Add(Record("B"));
  Add(Record("C"));
  ASSERT_TRUE(m.SubmitActivationList({1}, false));
  // Before the engine thread ran the step: B moves from index 1 to 0.
  ASSERT_TRUE(m.RemoveChannel(0));
  ASSERT_TRUE(WaitActivatorDone());
  EXPECT_EQ(m.GetName(0), "B");
  EXPECT_TRUE(m.GetActive(0));
  EXPECT_FALSE(m.GetActive(1));
  ASSERT_TRUE(WaitLine("B: Channel is activated"));
  EXPECT_FALSE(rec_.Has("C: Channel is activated"));
}

TEST_F(ManagerActivation, RemovedChannelIsSkipped) {
  TChannelManager &m = Manager();
  Add(Record("A"));
  Add(Record("B"));
  ASSERT_TRUE(m.SubmitActivationList({0, 1}, false));
  // A's step finds no channel and replies Gone; B, now at index 0, is still activated.
  ASSERT_TRUE(m.RemoveChannel(0));
  ASSERT_TRUE(WaitActivatorDone());
  EXPECT_TRUE(m.GetActive(0));
  EXPECT_EQ(m.GetCount(), 1);
}

TEST_F(ManagerActivation, SecondListIsDroppedWhileOneRuns) {
  TChannelManager &m = Manager();
  Add(Record("A"));
  Add(Record("B"));
  ASSERT_TRUE(m.SubmitActivationList({0}, false));
  // Rejected because the first activator still holds the slot; the list is dropped, not queued.
  EXPECT_FALSE(m.SubmitActivationList({1}, false));
  ASSERT_TRUE(WaitActivatorDone());
  EXPECT_TRUE(m.GetActive(0));
  EXPECT_FALSE(m.GetActive(1));
  // A submitted list gets no retry pass.
  EXPECT_TRUE(m.SubmitActivationList({1, 0}, false));
  ASSERT_TRUE(WaitActivatorDone());
  EXPECT_TRUE(m.GetActive(1));
}

TEST_F(ManagerActivation, DeactivationList) {
  TChannelManager &m = Manager();
  Add(Record("A"));
  Add(Record("B"));
  Add(Record("C"));
  ASSERT_TRUE(m.SubmitActivationList({0, 1, 2}, false));
  ASSERT_TRUE(WaitActivatorDone());
  // Index 7 names no channel; C is deactivated before A as the list orders them, and B is left
  // alone.
  ASSERT_TRUE(m.SubmitActivationList({2, 0, 7}, true));
  ASSERT_TRUE(WaitActivatorDone());
  EXPECT_FALSE(m.GetActive(0));
  EXPECT_TRUE(m.GetActive(1));
  EXPECT_FALSE(m.GetActive(2));
  ASSERT_TRUE(WaitLine("A: Channel is deactivated"));
  EXPECT_LT(At("C: Channel is deactivated"), At("A: Channel is deactivated"));
}

TEST_F(ManagerActivation, StoppingDuringTheRetryPauseReturnsAtOnce) {
  PortBlocker block;
  WriteIni(General() + ServerSection(0, "S", block.Port()));
  TChannelManager &m = Manager();
  m.SetRetryPause(10min);
  ASSERT_TRUE(m.LoadFromIni());
  ASSERT_TRUE(WaitLine("S: Channel is deactivated"));
  EXPECT_TRUE(m.ActivatorRunning());
  // StopActivator terminates and waits for the thread, returning without sitting out the
  // ten-minute pause.
  m.StopActivator();
  EXPECT_FALSE(m.ActivatorRunning());
  // A fresh list is accepted again.
  EXPECT_TRUE(m.SubmitActivationList({}, false));
  ASSERT_TRUE(WaitActivatorDone());
}

TEST_F(ManagerActivation, DestroyingTheManagerEndsARunningActivator) {
  PortBlocker block;
  WriteIni(General() + ServerSection(0, "S", block.Port()));
  Manager().SetRetryPause(10min);
  ASSERT_TRUE(Manager().LoadFromIni());
  EXPECT_TRUE(Manager().ActivatorRunning());
  Destroy(); // must not wait for the pause
}

} // namespace
