/*
 * Runs the FTP transfers of a collector over libcurl's easy interface. Each public call fills a
 * Transfer record with its sink, size limit, progress and abort callbacks, then hands it to run.
 * run rejects line breaks in the settings, builds the URL from separate parts, sets timeouts and
 * callbacks, and performs one blocking transfer. OnWrite and OnProgress receive the same Transfer
 * through libcurl's user pointers and record why a transfer stopped, so run can report a size
 * overflow in its own words. remove lists the root folder, drops the listing and sends DELE as a
 * post-transfer command.
 */
#include "engine/kb4/kb4_ftp_client.h"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

// A device that stops answering must not hold the collector for ever.
constexpr long ConnectTimeoutSeconds = 30;
constexpr long ResponseTimeoutSeconds = 60;
// With a limit of 1 byte per second over 60 seconds, a data connection that delivers nothing for a
// minute ends the transfer.
constexpr long StallSeconds = 60; // below 1 byte/s for this long aborts

struct EasyDeleter {
  void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
  void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

// Per-call state shared by run and the two callbacks; it lives on the caller's stack for the whole
// blocking transfer. run sets easy so that OnProgress can query the connect time.
struct Transfer {
  CURL *easy = nullptr;
  const Kb4FtpClient::Progress *progress = nullptr; // may be null
  const Kb4FtpClient::Abort *abort = nullptr;       // may be null
  const Kb4FtpClient::Sink *sink = nullptr;         // null: drop what arrives
  std::int64_t limit = INT64_MAX;
  std::int64_t received = 0;
  bool tooLarge = false;
  bool sinkFailed = false;
};

size_t OnWrite(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t n = size * count;
  if (t->sink == nullptr)
    return n;
  // Checked before counting, so the sink never gets more than limit bytes: with limit 100 and 90
  // received, a 20-byte chunk stops the transfer and none of its bytes are passed on.
  if (std::int64_t(n) > t->limit - t->received) {
    t->tooLarge = true;
    return 0; // ends the transfer
  }
  t->received += std::int64_t(n);
  if (!(*t->sink)(data, n)) {
    t->sinkFailed = true;
    return 0;
  }
  return n;
}

// Abort is polled on every call, even before connecting; a non-zero return makes libcurl stop with
// CURLE_ABORTED_BY_CALLBACK. now is the byte count downloaded so far.
int OnProgress(void *user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto *t = static_cast<Transfer *>(user);
  if (t->abort && *t->abort && (*t->abort)())
    return 1;
  if (!t->progress || !*t->progress)
    return 0;
  curl_off_t connected = 0;
  // Reports begin once the control connection is up, so "connected" is
  // never claimed for a device that could not be reached.
  if (curl_easy_getinfo(t->easy, CURLINFO_CONNECT_TIME_T, &connected) != CURLE_OK || connected <= 0)
    return 0;
  return (*t->progress)(static_cast<std::int64_t>(now)) ? 0 : 1;
}

bool HasLineBreak(const std::string &s) {
  // The length 3 includes the literal's terminating NUL, so CR, LF and NUL bytes are all found.
  return s.find_first_of("\r\n", 0, 3) != s.npos;
}

// Builds the URL from its parts so that no setting can change its meaning;
// path characters are percent-encoded.
std::unique_ptr<CURLU, UrlDeleter> MakeUrl(const Kb4FtpSettings &s, const std::string &path,
                                           std::string *error) {
  // Each part is set in turn and the first failure skips the rest; its text goes to error and a
  // null URL is returned. Because the host is set as its own part, a host containing "/" or "?" is
  // refused rather than becoming part of the path.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  CURLUcode rc = url ? CURLUE_OK : CURLUE_OUT_OF_MEMORY;
  if (rc == CURLUE_OK)
    rc = curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0);
  if (rc == CURLUE_OK)
    rc = curl_url_set(url.get(), CURLUPART_HOST, s.host.c_str(), 0);
  if (rc == CURLUE_OK)
    rc = curl_url_set(url.get(), CURLUPART_PATH, ("/" + path).c_str(), CURLU_URLENCODE);
  if (rc != CURLUE_OK) {
    *error = curl_url_strerror(rc);
    url.reset();
  }
  return url;
}

Kb4FtpResult run(const Kb4FtpSettings &s, const std::string &path, curl_slist *postQuote,
                 Transfer &t) {
  Kb4FtpResult result;
  // Line breaks would smuggle extra commands onto the control connection.
  if (HasLineBreak(s.user) || HasLineBreak(s.password) || HasLineBreak(s.fileName)) {
    result.error = curl_easy_strerror(CURLE_URL_MALFORMAT);
    return result;
  }
  // Both handles are owned by unique_ptrs, so every early return frees them. easy is declared
  // after url and is therefore cleaned up first, before the URL it refers to.
  auto url = MakeUrl(s, path, &result.error);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!url)
    return result;
  if (!easy) {
    result.error = curl_easy_strerror(CURLE_FAILED_INIT);
    return result;
  }
  CURL *c = easy.get();
  t.easy = c;
  curl_easy_setopt(c, CURLOPT_CURLU, url.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(c, CURLOPT_PORT, static_cast<long>(s.port));
  curl_easy_setopt(c, CURLOPT_USERNAME, s.user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, s.password.c_str());
  if (!s.passive) {
    // A port in 1..65535 becomes ":port", asking for that local data port; any other value gives
    // "-", which leaves the choice to libcurl and the system.
    std::string address = s.activePort >= 1 && s.activePort <= 65535
                              ? ":" + std::to_string(s.activePort)
                              : std::string("-");
    curl_easy_setopt(c, CURLOPT_FTPPORT, address.c_str()); // copied by libcurl
  }
  // Keeps libcurl from using signals for its timeouts; this matters when transfers run on threads
  // other than the main one.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, ResponseTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, StallSeconds);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress callbacks are off by default; without this line neither the abort poll nor the
  // progress reports would run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (postQuote)
    curl_easy_setopt(c, CURLOPT_POSTQUOTE, postQuote);
  CURLcode rc = curl_easy_perform(c);
  result.ok = rc == CURLE_OK;
  // An overflow also fails curl_easy_perform with a plain write error, so tooLarge is tested first
  // to give the more specific text.
  if (t.tooLarge)
    result.error = "Data file is larger than " + std::to_string(t.limit) + " bytes";
  else if (!result.ok)
    result.error = curl_easy_strerror(rc);
  return result;
}

} // namespace

Kb4FtpClient::Kb4FtpClient(Kb4FtpSettings settings, Abort abort)
    : settings_(std::move(settings)), abort_(std::move(abort)) {}

Kb4FtpResult Kb4FtpClient::download(const Sink &sink, const Progress &progress,
                                    std::int64_t limit) {
  Transfer t;
  t.progress = &progress;
  t.abort = &abort_;
  t.sink = &sink;
  t.limit = limit;
  // No post-transfer command is sent; the file name becomes the URL path.
  return run(settings_, settings_.fileName, nullptr, t);
}

Kb4FtpResult Kb4FtpClient::download(QByteArray &content, const Progress &progress) {
  const Sink append = [&content](const char *data, std::size_t size) {
    content.append(data, static_cast<qsizetype>(size));
    return true;
  };
  // With INT64_MAX as the limit, OnWrite's size check never trips.
  return download(append, progress, INT64_MAX);
}

Kb4FtpResult Kb4FtpClient::remove() {
  std::unique_ptr<curl_slist, ListDeleter> commands(
      curl_slist_append(nullptr, ("DELE " + settings_.fileName).c_str()));
  if (!commands)
    return {false, curl_easy_strerror(CURLE_OUT_OF_MEMORY)};
  // t.sink stays null, so OnWrite accepts and discards the listing, and t.progress stays null, so
  // no reports are made. The empty path points the transfer at the root folder; after the listing,
  // libcurl sends DELE with the file name, and a refused DELE fails the call.
  Transfer t; // the listing of the root folder is not needed and dropped
  t.abort = &abort_;
  return run(settings_, "", commands.get(), t);
}
