#include "engine/kb4/kb4_dowl_harness.h"
#include "sim/kb4/kb4_ftp_device.h"
#include "tests/support/temp_dir.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kb4sim::Kb4FtpDevice;

// libcurl's global state belongs to the process (the channel manager's in
// the engine).
class CurlEnvironment : public ::testing::Environment {
  void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK); }
  void TearDown() override { curl_global_cleanup(); }
};
const auto *const curlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

class Kb4FtpCycleTest : public kb4test::CollectorTest {
protected:
  void useDevice(const Kb4FtpDevice &device) {
    ASSERT_GT(device.port(), 0);
    raw->SetMode(TKb4Dowl::ModeFtpServer);
    raw->SetHost("127.0.0.1");
    raw->SetPort(device.port());
    raw->SetUser("kb4");
    raw->SetPassword("secret");
    raw->SetFileName("default.dat");
    raw->SetPassive(true);
    address = "127.0.0.1:" + std::to_string(device.port());
  }
  void put(const std::string &content) {
    std::ofstream(root.file("default.dat"), std::ios::binary) << content;
  }
  bool remoteExists() { return fs::exists(root.file("default.dat")); }
  // A loopback socket the collector is pointed at: without listen, connections
  // to it are refused; listening, they wait for a greeting that never comes.
  // *sock is the caller's to close.
  bool bindLoopback(int *sock, bool listening) {
    *sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (*sock < 0 || ::bind(*sock, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        ::getsockname(*sock, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
        (listening && ::listen(*sock, 4) != 0))
      return false;
    raw->SetMode(TKb4Dowl::ModeFtpServer);
    raw->SetHost("127.0.0.1");
    raw->SetPort(ntohs(addr.sin_port));
    return true;
  }

  testsupport::TempDir root;
  std::string address;
};

TEST_F(Kb4FtpCycleTest, DeliversTheFileAndDeletesItOnTheDevice) {
  Kb4FtpDevice device({root.path().string()});
  useDevice(device);
  std::string content(300000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7);
  put(content);
  runCycle();

  std::vector<std::string> expected = {
      "Connecting to device " + address + "...",
      "Connection to device " + address + " successful",
      "Successful data download (300000 bytes)",
  };
  EXPECT_EQ(window.logs(), expected);
  ASSERT_EQ(window.blocks().size(), 1u);
  EXPECT_EQ(window.blocks()[0].toStdString(), content);
  EXPECT_FALSE(remoteExists());

  // State changes: running, then connected; progress only grows and ends at
  // the file size; the cycle's end comes last.
  EXPECT_EQ(window.count(WM_COLLECTOR_STATE), 2);
  qint64 last = -1;
  for (const kb4test::Message &m : window.messages)
    if (m.code == WM_COLLECTOR_PROGRESS) {
      EXPECT_GT(m.value, last);
      last = m.value;
    }
  EXPECT_EQ(last, 300000);
  EXPECT_EQ(window.messages.back().code, WM_COLLECTOR_DONE);
  EXPECT_EQ(window.count(WM_COLLECTOR_DONE), 1);
  expectAllFrom(channel);
}

TEST_F(Kb4FtpCycleTest, WrongPasswordDeliversNothing) {
  Kb4FtpDevice device({root.path().string()});
  useDevice(device);
  raw->SetPassword("guess");
  put("data");
  runCycle();
  std::vector<std::string> logs = window.logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back(),
            std::string("Data download failed: ") + curl_easy_strerror(CURLE_LOGIN_DENIED));
  EXPECT_TRUE(window.blocks().empty());
  EXPECT_TRUE(remoteExists());
}

TEST_F(Kb4FtpCycleTest, UnreachableDeviceIsNeverReportedConnected) {
  int sock = -1;
  ASSERT_TRUE(bindLoopback(&sock, false));
  address = "127.0.0.1:" + std::to_string(raw->Port());
  runCycle();
  ::close(sock);
  std::vector<std::string> expected = {
      "Connecting to device " + address + "...",
      std::string("Data download failed: ") + curl_easy_strerror(CURLE_COULDNT_CONNECT),
  };
  EXPECT_EQ(window.logs(), expected);
  EXPECT_EQ(window.count(WM_COLLECTOR_PROGRESS), 0);
}

TEST_F(Kb4FtpCycleTest, StartAndStopFollowTheStateOfARunningCycle) {
  // The cycle waits for the device's answer until the socket goes away.
  int sock = -1;
  ASSERT_TRUE(bindLoopback(&sock, true));

  EXPECT_EQ(raw->Stop(), -2);
  ASSERT_EQ(raw->Start(), 0);
  EXPECT_EQ(raw->Start(), -2) << "a cycle is running";
  EXPECT_NE(raw->State(), TKb4Dowl::StateIdle);
  EXPECT_EQ(raw->Stop(), 0);
  ::close(sock); // resets the waiting connection: the cycle fails and ends
  ASSERT_TRUE(testsupport::waitUntil([&] { return window.count(WM_COLLECTOR_DONE) == 1; },
                                     std::chrono::seconds(60)));
  EXPECT_EQ(raw->State(), TKb4Dowl::StateIdle);
  EXPECT_EQ(raw->Stop(), -2);
  EXPECT_TRUE(window.blocks().empty());
}

TEST_F(Kb4FtpCycleTest, DeleteFailingTwiceDeliversNothing) {
  Kb4FtpDevice device({root.path().string(), "kb4", "secret", /*allowDelete=*/false});
  useDevice(device);
  put("data");
  runCycle();
  std::string error = curl_easy_strerror(CURLE_QUOTE_ERROR);
  std::vector<std::string> expected = {
      "Connecting to device " + address + "...",
      "Connection to device " + address + " successful",
      "Data delete failed: " + error + ". It will be tryed again",
      "Data delete failed: " + error,
  };
  EXPECT_EQ(window.logs(), expected);
  EXPECT_TRUE(window.blocks().empty());
  EXPECT_TRUE(remoteExists());
}

// From 1 MiB on, the device may hold more: the next cycle follows at once,
// within the same run (one WM_COLLECTOR_DONE).
TEST_F(Kb4FtpCycleTest, OneMebibyteOrMoreStartsTheNextCycleAtOnce) {
  Kb4FtpDevice device({root.path().string()});
  useDevice(device);
  struct Case {
    std::size_t size;
    int cycles;
  };
  for (const Case &c : {Case{1048575, 1}, Case{1048576, 2}}) {
    window.messages.clear();
    put(std::string(c.size, 'm'));
    runCycle();
    std::vector<std::string> logs = window.logs();
    int connecting = static_cast<int>(std::count_if(logs.begin(), logs.end(), [](auto &l) {
      return l.rfind("Connecting to device ", 0) == 0;
    }));
    EXPECT_EQ(connecting, c.cycles) << c.size;
    ASSERT_EQ(window.blocks().size(), 1u) << c.size;
    EXPECT_EQ(static_cast<std::size_t>(window.blocks()[0].size()), c.size);
    EXPECT_EQ(window.count(WM_COLLECTOR_DONE), 1);
    if (c.cycles == 2) { // the second cycle found nothing left
      EXPECT_EQ(logs.back().rfind("Data download failed: ", 0), 0u);
    }
  }
}

// A file is streamed to a temporary file, delivered in blocks of at most
// 1 MiB, and one above the size limit fails its transfer and stays on the
// device; no temporary file is left either way.
TEST_F(Kb4FtpCycleTest, FilesAreStreamedAndLimitedInSize) {
  Kb4FtpDevice device({root.path().string()});
  useDevice(device);
  testsupport::TempDir temp;
  raw->SetTempFolder(QString::fromStdString(temp.path().string()));
  std::string content;
  for (int i = 0; content.size() < 2621440; ++i)
    content += "call record " + std::to_string(i) + "\r\n";
  content.resize(2621440); // 2.5 MiB
  raw->SetFtpSizeLimit(2621440);
  put(content);
  runCycle();
  QByteArray joined;
  for (const QByteArray &b : window.blocks()) {
    EXPECT_LE(b.size(), 1048576);
    joined += b;
  }
  EXPECT_EQ(window.blocks().size(), 3u);
  EXPECT_EQ(joined.toStdString(), content);
  EXPECT_FALSE(remoteExists());
  EXPECT_TRUE(fs::is_empty(temp.path()));

  window.messages.clear();
  raw->SetFtpSizeLimit(1000);
  put(std::string(1001, 'x'));
  runCycle();
  EXPECT_TRUE(window.blocks().empty());
  const std::vector<std::string> logs = window.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "Data download failed: Data file is larger than 1000 bytes"),
            logs.end());
  EXPECT_TRUE(remoteExists());
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(Kb4FtpCycleTest, TerminateDuringACycleEndsAfterIt) {
  Kb4FtpDevice device({root.path().string()});
  useDevice(device);
  put(std::string(1048576, 't')); // would ask for another cycle
  ASSERT_EQ(raw->Start(), 0);
  TKb4Dowl::Terminate(std::move(collector));
  ASSERT_TRUE(testsupport::waitUntil([&] { return window.count(WM_COLLECTOR_ENDED) == 1; },
                                     std::chrono::seconds(60)));
  EXPECT_EQ(window.messages.back().code, WM_COLLECTOR_ENDED);
  EXPECT_EQ(window.messages.back().object.Get(), raw);
  EXPECT_LE(window.blocks().size(), 1u);
  EXPECT_LE(window.count(WM_COLLECTOR_STATE), 2); // no second cycle
  window.messages.back().object.Reset();
}

} // namespace
