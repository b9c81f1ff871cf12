// TOrlixClient against a real control server (and channel manager) over
// loopback: greeting, list transfer, logins, replies, a multi-channel change,
// and what the client keeps when the server goes away.
#include "control/client/orlix_client.h"
#include "control/server/control_server.h"
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"
#include "engine/manager/channel_manager.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStringList>

using namespace control;
using testing::ElementsAre;
using testing::Pair;

namespace {

// Stored in the ini by SetUp. Logging in with it gives the logged-in reply 0x0400; any other text
// gives the refused reply.
constexpr const char *kPassword = "s3cret-admin";

class ClientServerTest : public testing::Test {
protected:
  static void SetUpTestSuite() { testsupport::qtApp(); }

  // Each test gets a fresh ini in its own temporary directory, a channel manager loaded from it
  // and a server for that manager, so no state crosses tests. The client handlers only record what
  // arrives.
  void SetUp() override {
    const QString dir = QString::fromStdString(tmp.path().string());
    ini = dir + "/Orlix.ini";
    QByteArray text =
        "[GENERAL]\nLogFileEnable=0\nDestDir=" + dir.toUtf8() + "\nSrcDir=" + dir.toUtf8() + "\n";
    // This loop builds three channels, ch0 to ch2, on ports 2000 to 2002, none active at start.
    // The reply test expects "ch1:2001" from it.
    for (int i = 0; i < 3; ++i)
      text += "[CHANNEL" + QByteArray::number(i) + "]\nName=ch" + QByteArray::number(i) +
              "\nAutoActive=0\nFileDateEnable=0\nFileDestDir=$(DEST_DIR)\nIP=127.0.0.1:" +
              QByteArray::number(2000 + i) + "\n";
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    {
      // The password is added through IniFile after the raw text is written. It is saved before
      // LoadFromIni reads the same file.
      IniFile file(ini);
      WritePassword(file, kPassword);
      ASSERT_TRUE(file.Save());
    }
    manager = std::make_unique<TChannelManager>();
    manager->SetIniFileName(ini);
    manager->SetLogFileName(dir + "/Orlix.log");
    ASSERT_TRUE(manager->LoadFromIni());
    StartServer();

    client.SetOnLog([this](const QString &t) { logs << t; });
    client.SetOnHello([this](const TServerHello &h) { hellos.push_back(h); });
    client.SetOnDisconnected([this] { ++disconnects; });
    client.SetOnAuthorize([this](uint16_t r) { authorizes.push_back(r); });
    client.SetOnListEntry([this](int index, const TChannelListEntry &e) {
      entries.push_back({index, e.State});
      names.push_back(e.Record.Name.GetQString());
    });
  }

  // The server was built with *manager, so it is reset first and never outlives the manager it
  // refers to.
  void TearDown() override {
    server.reset();
    manager.reset();
  }

  // Listen(0) takes a free port, so the client's port is copied from the server each time. A
  // server started again after a reset gets a new port.
  void StartServer() {
    server = std::make_unique<TControlServer>(hkService, *manager);
    server->SetListenAddress(QHostAddress::LocalHost);
    ASSERT_TRUE(server->Listen(0));
    client.SetPort(server->GetPort());
  }

  // Greetings are counted from before the call, so this also works for a second connection.
  // Waiting for ssReadOnly waits for the whole list, since only the last entry carries that state.
  void ConnectAndList() {
    const size_t before = hellos.size();
    client.Connect();
    ASSERT_TRUE(testsupport::waitUntil([&] { return hellos.size() > before; }));
    client.RequestChannelList();
    ASSERT_TRUE(testsupport::waitUntil([&] { return client.AccessState() == ssReadOnly; }));
  }

  // The expected value is the whole 2-byte reply: TAuthorizeResult in the low byte, session state
  // in the high byte.
  void Login(const char *password, uint16_t expected) {
    const size_t before = authorizes.size();
    client.Authorize(password);
    ASSERT_TRUE(testsupport::waitUntil([&] { return authorizes.size() > before; }));
    EXPECT_EQ(authorizes.back(), expected);
  }

  testsupport::TempDir tmp;
  QString ini;
  std::unique_ptr<TChannelManager> manager;
  std::unique_ptr<TControlServer> server;
  TOrlixClient client;
  QStringList logs;
  std::vector<TServerHello> hellos;
  int disconnects = 0;
  std::vector<uint16_t> authorizes;
  std::vector<std::pair<int, int>> entries;
  QStringList names;
};

TEST_F(ClientServerTest, GreetingListAndLogins) {
  ConnectAndList();
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].ChannelCount, 3);
  EXPECT_TRUE(logs.contains("Control Client: Service Orlix server, ver. 2.1.3 was detected"));
  // Entries 0 and 1 carry state 1 (listing). The last entry carries 2 (read only), which ends the
  // transfer.
  EXPECT_THAT(entries, ElementsAre(Pair(0, 1), Pair(1, 1), Pair(2, 2)));
  EXPECT_EQ(names, QStringList({"ch0", "ch1", "ch2"}));

  // 0x0201 is result 1 with session state 2, and the session stays read only. 0x0400 below is
  // result 0 with state 4, ssLoggedIn.
  Login("wrong", 0x0201); // refused, still read only
  EXPECT_EQ(client.AccessState(), ssReadOnly);
  Login(kPassword, 0x0400);
  EXPECT_EQ(client.AccessState(), ssLoggedIn);
}

TEST_F(ClientServerTest, RepliesToChannelAndPathRequests) {
  std::vector<std::pair<int, QString>> replies, paths;
  client.SetOnChannelReply([&](int i, const TChannelRecord &r) {
    replies.push_back({i, r.Name.GetQString() + ":" + QString::number(r.Port)});
  });
  client.SetOnDataFilePath([&](int i, const QString &p) { paths.push_back({i, p}); });
  ConnectAndList();
  client.GetChannel(1);
  client.GetDataFilePath(1);
  // Index 9 names no channel, yet the server still answers, with an empty path. Waiting for the
  // second path also covers the channel reply, because the test relies on answers arriving in
  // request order.
  client.GetDataFilePath(9);
  ASSERT_TRUE(testsupport::waitUntil([&] { return paths.size() == 2; }));
  EXPECT_THAT(replies, ElementsAre(Pair(1, "ch1:2001")));
  EXPECT_EQ(paths[0].first, 1);
  EXPECT_TRUE(paths[0].second.startsWith(QString::fromStdString(tmp.path().string())))
      << paths[0].second.toStdString();
  EXPECT_EQ(paths[1], std::make_pair(9, QString()));
}

TEST_F(ClientServerTest, SetChannelsChangesEveryListedChannel) {
  std::vector<std::pair<int, QString>> updated;
  client.SetOnChannelUpdated([&](int i, const TChannelRecord &r) {
    updated.push_back({i, r.Name.GetQString() + "/" + r.FilePrefix.GetQString()});
  });
  ConnectAndList();
  TChannelRecord record = EmptyChannelRecord();
  record.FilePrefix.Set("multi");
  // The mark makes the prefix the field to change. Names stay as they were, as the expected
  // updates show.
  record.FilePrefixMark = 1;

  // While not logged in, the server applies nothing and sends no update. After the login, updates
  // come in the order the indices were listed, not sorted.
  client.SetChannels({0, 1, 2}, record); // dropped: not logged in
  Login(kPassword, 0x0400);
  client.SetChannels({2, 0, 1}, record);
  ASSERT_TRUE(testsupport::waitUntil([&] { return updated.size() == 3; }));
  EXPECT_THAT(updated,
              ElementsAre(Pair(2, "ch2/multi"), Pair(0, "ch0/multi"), Pair(1, "ch1/multi")));
  EXPECT_EQ(manager->GetFilePrefix(1), "multi");
}

TEST_F(ClientServerTest, DisconnectOnIdleAndOnConnected) {
  // Disconnect on an idle client returns true and raises no event. On a connected client it
  // returns false, and the event follows.
  EXPECT_TRUE(client.Disconnect());
  EXPECT_EQ(disconnects, 0);
  ConnectAndList();
  ASSERT_EQ(server->SessionCount(), 1);
  EXPECT_FALSE(client.Disconnect());
  ASSERT_TRUE(testsupport::waitUntil([&] { return disconnects == 1; }));
  ASSERT_TRUE(testsupport::waitUntil([&] { return server->SessionCount() == 0; }));
  EXPECT_EQ(logs.back(),
            "Control Client: Disconnect 127.0.0.1:" + QString::number(client.GetPort()));
}

TEST_F(ClientServerTest, AccessStateKeptAfterALostConnectionUntilTheNextHello) {
  ConnectAndList();
  Login(kPassword, 0x0400);
  // Destroying the server drops the connection from its side. The client sees that as a disconnect
  // and keeps its mirrored state.
  server.reset(); // the engine goes away
  ASSERT_TRUE(testsupport::waitUntil([&] { return disconnects == 1; }));
  EXPECT_EQ(client.AccessState(), ssLoggedIn);
  EXPECT_FALSE(client.IsConnected());

  // A request while disconnected is lost, not queued for the next connection.
  client.SaveSettings();

  StartServer();
  client.Connect();
  ASSERT_TRUE(testsupport::waitUntil([&] { return hellos.size() == 2; }));
  // The new greeting replaces the kept ssLoggedIn with the new session's state.
  EXPECT_EQ(client.AccessState(), ssNew);
  // The new session is not logged in: a login-only request stays without effect.
  std::vector<int> updated;
  client.SetOnChannelUpdated([&](int i, const TChannelRecord &) { updated.push_back(i); });
  TChannelRecord record = EmptyChannelRecord();
  record.FilePrefix.Set("x");
  record.FilePrefixMark = 1;
  bool replied = false;
  client.SetOnDataFilePath([&](int, const QString &) { replied = true; });
  client.SetChannel(0, record);
  // GetDataFilePath acts as a barrier: its reply comes after SetChannel was handled. An empty
  // update list at that point means the change was refused.
  client.GetDataFilePath(0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return replied; }));
  EXPECT_TRUE(updated.empty());
}

} // namespace
