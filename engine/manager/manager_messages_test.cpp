// The message window: engine messages from channels and collectors, the
// one-second tick, the list feed hook, and what outlives the manager.
#include "engine/base/date_time.h"
#include "engine/manager/curl_global.h"
#include "engine/manager/manager_test_support.h"
#include "tests/support/read_file.h"

#include <QRegularExpression>

namespace {

using managertest::Fixture;

// Fixture for the message tests; messages are posted straight to the manager's message window.
class ManagerMessages : public Fixture {
protected:
  // Calls Manager(), so the manager and its window are created on first use.
  QObject *Window() { return Manager().MessageWindow(); }
};

TEST_F(ManagerMessages, ChannelAndCollectorLogLines) {
  TChannelManager &m = Manager();
  const int a = Add(Record("A"));
  const int b = Add(Record("B"));
  // B's log is switched off, so its collector lines must not appear.
  m.SetLogEnable(b, false);
  const void *ca = m.GetChannel(a);
  const void *cb = m.GetChannel(b);
  // An address that belongs to no channel.
  int stranger = 0;

  PostChannelLog(Window(), "A: plain");
  PostCollectorLog(Window(), ca, "from the collector");
  // Dropped, because B's log is off.
  PostCollectorLog(Window(), cb, "silenced");
  // Dropped: the address matches no channel.
  PostCollectorLog(Window(), &stranger, "dropped");
  // Messages are handled in posting order, so once this line has arrived all earlier ones have
  // been handled.
  PostCollectorLog(Window(), ca, "last");
  ASSERT_TRUE(WaitLine("A: last"));
  const QStringList lines = rec_.Lines.filter(QRegularExpression("^(A|B): |dropped"));
  // Collector lines get the channel's name as a prefix; the plain channel line is passed on as
  // posted.
  EXPECT_EQ(lines, (QStringList{"A: New channel was created", "B: New channel was created",
                                "A: plain", "A: from the collector", "A: last"}));
  // Collector lines are also written to the log file.
  EXPECT_TRUE(testsupport::readFile(log_).contains(": A: from the collector\r\n"));
}

TEST_F(ManagerMessages, ChangeNotificationsNameTheChannelByItsIndex) {
  TChannelManager &m = Manager();
  Add(Record("A"));
  Add(Record("B"));
  int stranger = 0;
  // A collector state message counts as a change of its channel; a null pointer and a foreign
  // address give no event.
  PostChannelChanged(Window(), m.GetChannel(1));
  PostCollectorState(Window(), m.GetChannel(0));
  PostChannelChanged(Window(), &stranger);
  PostChannelChanged(Window(), nullptr);
  PostChannelChanged(Window(), m.GetChannel(0));
  // Handled in posting order: the last one seen means all were.
  ASSERT_TRUE(testsupport::waitUntil([&] { return rec_.ChangedEvents.size() == 3; }));
  EXPECT_EQ(rec_.ChangedEvents,
            (std::vector<std::pair<int, QString>>{{1, "B"}, {0, "A"}, {0, "A"}}));
}

TEST_F(ManagerMessages, TickAnnouncesEveryChannelInListOrder) {
  TChannelManager &m = Manager();
  Add(Record("A"));
  Add(Record("B"));
  Add(Record("C"));
  // One tick sends a status for each channel, in index order.
  m.Tick();
  ASSERT_TRUE(testsupport::waitUntil([&] { return rec_.StatusEvents.size() >= 3; }));
  EXPECT_EQ(std::vector<int>(rec_.StatusEvents.begin(), rec_.StatusEvents.begin() + 3),
            (std::vector<int>{0, 1, 2}));
  // The timer does the same every second by itself.
  ASSERT_TRUE(testsupport::waitUntil([&] { return rec_.StatusEvents.size() >= 6; }));

  rec_.StatusEvents.clear();
  // RequestStatus sends a status for the one channel asked for.
  m.RequestStatus(2);
  ASSERT_TRUE(testsupport::waitUntil([&] { return !rec_.StatusEvents.empty(); }));
  EXPECT_EQ(rec_.StatusEvents.front(), 2);
}

TEST_F(ManagerMessages, TickRefreshesTheDateInTheFileName) {
  TChannelManager &m = Manager();
  // The clock stands one second before midnight, so the next second falls on a new day.
  QDateTime now(QDate(2024, 5, 6), QTime(23, 59, 59));
  m.SetClock([&] { return now; });
  TChannelRecord r = Record("A");
  r.FileDateEnable = 1;
  const int index = Add(r);
  // With FileDateEnable on, the day is part of the file name.
  EXPECT_EQ(m.GetDataFileName(index), "A20240506.txt");
  now = now.addSecs(1);
  m.Tick();
  // The tick recomputes the name, so the day moves on by one.
  EXPECT_EQ(m.GetDataFileName(index), "A20240507.txt");
}

TEST_F(ManagerMessages, CollectorDataAndCycleEndReachTheirChannel) {
  TChannelManager &m = Manager();
  const QDateTime now(QDate(2024, 5, 6), QTime(10, 7, 30));
  m.SetClock([&] { return now; });
  const int index = Add(Record("A"));
  int stranger = 0;
  // The piece sent under the foreign address is lost; the others go to A's file in order.
  PostCollectorData(Window(), m.GetChannel(index), "first ");
  PostCollectorData(Window(), &stranger, "lost ");
  PostCollectorProgress(Window(), m.GetChannel(index), 6);
  PostCollectorData(Window(), m.GetChannel(index), "second");
  PostCollectorDone(Window(), m.GetChannel(index));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !IsDateTimeNone(m.GetLastDownload(index)); }));
  // Done records the clock's time as the last download.
  EXPECT_EQ(m.GetLastDownload(index), EncodeDateTime(now));
  EXPECT_EQ(testsupport::readFile(m.GetDataFilePath(index)), "first second");
  // 12 is six bytes for each of the two pieces that reached A.
  EXPECT_EQ(m.GetStatus(index).Rx, 12u);
}

TEST_F(ManagerMessages, FailureDeactivatesTheChannel) {
  TChannelManager &m = Manager();
  const int index = Add(Record("A"));
  ASSERT_TRUE(Activate(index));
  // A failure message switches the channel off and logs that it was deactivated.
  PostChannelFailed(Window(), m.GetChannel(index));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !m.GetActive(index); }));
  EXPECT_TRUE(WaitLine("A: Channel is deactivated"));
}

TEST_F(ManagerMessages, RemovedChannelsAddressIsNotReusedWhileItsCollectorLives) {
  TChannelManager &m = Manager();
  Add(Record("A"));
  const void *old = m.GetChannel(0);
  // The old channel's collector may still be running when the next channel is made.
  ASSERT_TRUE(m.RemoveChannel(0));
  // Created before the old channel's collector reported its end.
  Add(Record("B"));
  // The new channel gets a different address, so the old one cannot be mistaken for it.
  EXPECT_NE(static_cast<const void *>(m.GetChannel(0)), old);
  // Late messages under the old address are dropped.
  PostCollectorData(Window(), old, "stale");
  PostChannelChanged(Window(), old);
  // None of these late messages may touch the new channel: it stays active and its file stays
  // empty.
  PostChannelFailed(Window(), old);
  ASSERT_TRUE(Activate(0));
  // Handled after the stale messages, so seeing it means they were all handled.
  PostChannelLog(Window(), "marker");
  ASSERT_TRUE(WaitLine("marker"));
  EXPECT_TRUE(m.GetActive(0));
  EXPECT_EQ(testsupport::readFile(m.GetDataFilePath(0)), "");
}

TEST_F(ManagerMessages, ListFeedRunsUntilTheHookIsDone) {
  TChannelManager &m = Manager();
  int calls = 0;
  // The feed calls the hook while it returns true; here the third call returns false and the feed
  // stops.
  m.OnChannelListFeed = [&] { return ++calls < 3; };
  EXPECT_FALSE(m.ChannelListFeedRunning());
  m.StartChannelListFeed();
  m.StartChannelListFeed(); // already running: nothing changes
  EXPECT_TRUE(m.ChannelListFeedRunning());
  ASSERT_TRUE(testsupport::waitUntil([&] { return !m.ChannelListFeedRunning(); }));
  EXPECT_EQ(calls, 3);

  // Without a hook the feed stops by itself.
  m.OnChannelListFeed = nullptr;
  m.StartChannelListFeed();
  ASSERT_TRUE(testsupport::waitUntil([&] { return !m.ChannelListFeedRunning(); }));
  m.OnChannelListFeed = [&] { return ++calls < 100; };
  m.StartChannelListFeed();
  // StopChannelListFeed ends a running feed at once, before its hook returns false.
  m.StopChannelListFeed();
  EXPECT_FALSE(m.ChannelListFeedRunning());
}

TEST_F(ManagerMessages, CurlStateIsSharedByAllManagers) {
  // The number of holders of the shared curl state; each manager adds one while it lives.
  const int before = TCurlGlobal::Holders();
  {
    TChannelManager first;
    auto second = std::make_unique<TChannelManager>();
    EXPECT_EQ(TCurlGlobal::Holders(), before + 2);
    // A temporary TCurlGlobal holds the state too, and reports it ready.
    EXPECT_TRUE(TCurlGlobal().Ok());
    second.reset();
    EXPECT_EQ(TCurlGlobal::Holders(), before + 1);
  }
  EXPECT_EQ(TCurlGlobal::Holders(), before);
}

TEST_F(ManagerMessages, WindowOutlivesTheManagerUntilTheCollectorsEnded) {
  const int holders = TCurlGlobal::Holders();
  auto m = std::make_unique<TChannelManager>();
  m->SetLogFileName(log_);
  WriteIni(General());
  m->SetIniFileName(ini_);
  m->LoadGeneral();
  m->AddChannel(Record("A"));
  m->AddChannel(Record("B"));
  // The manager is gone, but its window lingers while the channels' collectors run.
  m.reset();
  // Queued messages for the window are dropped, payloads freed.
  EXPECT_EQ(TChannelManager::Lingering(), 1);
  // The lingering window still holds the curl state; it lets go when the collectors end.
  EXPECT_EQ(TCurlGlobal::Holders(), holders + 1);
  ASSERT_TRUE(testsupport::waitUntil([] { return TChannelManager::Lingering() == 0; }));
  EXPECT_EQ(TCurlGlobal::Holders(), holders);
}

} // namespace
