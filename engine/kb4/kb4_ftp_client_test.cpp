/*
 * Tests the FTP client against a simulated device that serves files from a temporary folder on the
 * loopback address. The tests cover a full download with progress and deletion, active mode, the
 * error texts of library failures, settings that try to change the request, and an abort callback.
 * Each test starts its own device and puts files into the served folder directly.
 */
#include "engine/kb4/kb4_ftp_client.h"
#include "sim/kb4/kb4_ftp_device.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <fstream>

namespace {

using kb4sim::Kb4FtpDevice;

// libcurl's global state belongs to the process, not to the client.
class CurlEnvironment : public ::testing::Environment {
  // Runs once for the whole test binary, before any client is used, because the client leaves
  // libcurl's global initialisation to its caller.
  void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK); }
  void TearDown() override { curl_global_cleanup(); }
};
const auto *const curlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

class Kb4FtpClientTest : public ::testing::Test {
protected:
  void put(const std::string &name, const std::string &content) {
    std::ofstream(root.file(name), std::ios::binary) << content;
  }
  bool exists(const std::string &name) { return std::filesystem::exists(root.file(name)); }
  // Uses the simulator's default credentials; the tests change single fields of the result to
  // provoke each failure.
  Kb4FtpSettings settings(const Kb4FtpDevice &device) {
    Kb4FtpSettings s;
    s.host = "127.0.0.1";
    s.port = device.port();
    s.user = "kb4";
    s.password = "secret";
    s.fileName = "default.dat";
    return s;
  }

  testsupport::TempDir root;
};

TEST_F(Kb4FtpClientTest, DownloadsWithProgressAndDeletes) {
  Kb4FtpDevice device({root.path().string()});
  ASSERT_GT(device.port(), 0);
  // 200000 bytes arrive in several chunks, so progress is reported more than once and must never
  // go down; the last report equals the whole size.
  std::string content(200000, 'c');
  put("default.dat", content);
  Kb4FtpClient client(settings(device));
  QByteArray got;
  std::int64_t last = -1;
  auto result = client.download(got, [&](std::int64_t n) {
    EXPECT_GE(n, last);
    last = n;
    return true;
  });
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(got.toStdString(), content);
  EXPECT_EQ(last, static_cast<std::int64_t>(content.size()));
  // A download leaves the remote file in place; only remove deletes it.
  EXPECT_TRUE(exists("default.dat"));
  auto removed = client.remove();
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_FALSE(exists("default.dat"));
}

TEST_F(Kb4FtpClientTest, ActiveModeDownloads) {
  Kb4FtpDevice device({root.path().string()});
  ASSERT_GT(device.port(), 0);
  put("default.dat", "active");
  Kb4FtpSettings s = settings(device);
  s.passive = false;
  s.activePort = 0; // the system picks the data port
  QByteArray got;
  auto result = Kb4FtpClient(s).download(got, {});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(got, "active");
}

TEST_F(Kb4FtpClientTest, FailuresCarryTheLibraryText) {
  // Deletion is switched off on this device, so the DELE sent by remove is refused and libcurl
  // reports it as a quote error.
  Kb4FtpDevice device({root.path().string(), "kb4", "secret", /*allowDelete=*/false});
  ASSERT_GT(device.port(), 0);
  put("default.dat", "x");

  Kb4FtpSettings wrong = settings(device);
  wrong.password = "guess";
  QByteArray got;
  auto denied = Kb4FtpClient(wrong).download(got, {});
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(denied.error, curl_easy_strerror(CURLE_LOGIN_DENIED));

  Kb4FtpSettings missing = settings(device);
  missing.fileName = "none.dat";
  // A missing file only has to fail; its exact error text is not checked.
  EXPECT_FALSE(Kb4FtpClient(missing).download(got, {}).ok);

  auto refused = Kb4FtpClient(settings(device)).remove();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, curl_easy_strerror(CURLE_QUOTE_ERROR));
  EXPECT_TRUE(exists("default.dat"));
}

// Settings never change what the URL or the command line mean.
TEST_F(Kb4FtpClientTest, SettingsCannotReshapeTheRequest) {
  Kb4FtpDevice device({root.path().string()});
  ASSERT_GT(device.port(), 0);
  // A space and "#" would change the URL's meaning if they were not percent-encoded; the download
  // must still find this file.
  put("a b#c.dat", "odd name");
  put("keep.dat", "keep");

  Kb4FtpSettings odd = settings(device);
  odd.fileName = "a b#c.dat";
  QByteArray got;
  auto result = Kb4FtpClient(odd).download(got, {});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(got, "odd name");

  Kb4FtpSettings injected = settings(device);
  // A line break in the name is refused before any connection is made, so the injected DELE never
  // reaches the server and keep.dat survives.
  injected.fileName = "a b#c.dat\r\nDELE keep.dat";
  auto refused = Kb4FtpClient(injected).remove();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, curl_easy_strerror(CURLE_URL_MALFORMAT));
  EXPECT_TRUE(exists("keep.dat"));

  Kb4FtpSettings badHost = settings(device);
  // A host that carries a path and a query is refused while the URL is being built.
  badHost.host = "127.0.0.1/keep.dat?";
  auto bad = Kb4FtpClient(badHost).download(got, {});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, curl_url_strerror(CURLUE_BAD_HOSTNAME));
}

TEST_F(Kb4FtpClientTest, AbortEndsTheTransfer) {
  Kb4FtpDevice device({root.path().string()});
  ASSERT_GT(device.port(), 0);
  put("default.dat", std::string(100000, 'x'));
  QByteArray got;
  // The abort callback answers true at the first poll, so the transfer stops with libcurl's
  // callback-abort error.
  auto result = Kb4FtpClient(settings(device), [] { return true; }).download(got, {});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
}

} // namespace
