/*
 * Runs device search and setup on one background worker thread, which shares a single process-wide
 * State with the public calls. qvudps_search and qvudps_setup record a request under the recursive
 * mutex and post the semaphore. The worker then wakes, copies the request flags and opens a fresh
 * broadcast Socket. It runs the search (send the request, collect replies into the table,
 * optionally fetch names) and then the setup, and reports each end through the callback set while
 * it still holds the mutex. Results are read back through the table cursor calls. qvudps_init must
 * come before any request; qvudps_uninit clears the run flag, wakes the worker and joins it.
 */
#include "devlib/udps/udps.h"

#include "devlib/core/socket.h"
#include "devlib/core/sync.h"
#include "devlib/core/thread.h"
#include "devlib/udps/udps_config.h"
#include "devlib/udps/udps_datagram.h"
#include "devlib/udps/udps_error.h"
#include "devlib/udps/udps_xml.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The one search state of the process.
struct State {
  qv_thread_mutex mutex; // recursive: callbacks run under it and may read the table
  qv_sem sem;            // wakes the worker
  qv_run_flag run;       // cleared by uninit; cuts every wait short
  qv_thread worker;
  bool initialised = false;

  // Filled by collect in reply order; entries 0 to count-1 are valid and each MAC appears once.
  qvudps_module table[MAX_MODULES]{};
  // Raw MAC bytes of table[i] at the same index, so run_setup can put them into the setup datagram
  // without parsing the text form back.
  uint8_t macs[MAX_MODULES][6]{};
  int count = 0;
  // Read position of qvudps_record and qvudps_record_copy; set back to 0 by a new search,
  // qvudps_rewind and uninit.
  int cursor = 0;

  // Replies are checked with this key; setup_key signs setups only for entries whose reply set
  // use_setup_key.
  qv_tea_key search_key{};
  qv_tea_key setup_key{};
  qvudps_callback_struct callbacks{};
  void *search_requester = nullptr;
  void *setup_requester = nullptr;
  // requested marks work the worker still has to do, done is what the finish calls report, and
  // worker_idle decides whether a new request is accepted.
  bool search_requested = false;
  bool setup_requested = false;
  bool search_done = true;
  bool setup_done = true;
  bool worker_idle = true;
  // Written by every qvudps_search or qvudps_setup call, including a refused one, and read by the
  // worker when it wakes.
  int names_flag = 0;
  qvudps_module setup_request{};
  qv_error_record error{};
};

// Never destroyed: the worker may still wait on it while the process exits.
State &g = *new State;
std::mutex g_life; // init and uninit one at a time

using Lock = std::lock_guard<std::recursive_mutex>;

// A UDP socket for one request, closed when the request ends.
class Socket {
public:
  ~Socket() { qv_socket_close(&fd_); }
  int fd() const { return fd_; }

  // Binds to the highest free port of the configured range, walking downward; with the defaults it
  // tries 9999, 9998 and so on down to 9901 and stops at the first bind that succeeds. Each
  // failing step records its message with errno and returns false, and the destructor closes the
  // socket.
  bool open(const qvudps_config &cfg) {
    if (qv_socket_startup() != 0)
      return fail("Init socket failed");
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
      return fail("Create socket failed");
    const int on = 1;
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
      return fail("Socket option setup failed");
    bool bound = false;
    // First 0 binds any free port (for tests that do not care which).
    const int last = cfg.local_port_first == 0 ? 0 : std::max<int>(cfg.local_port_last, 1);
    for (int port = cfg.local_port_first; !bound && port >= last; --port) {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_ANY);
      sa.sin_port = htons(uint16_t(port));
      bound = ::bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    }
    if (!bound)
      return fail("Bind socket failed");
    // Non-blocking: collect treats EAGAIN from recv as nothing to read and waits again.
    if (qv_socket_option(fd_, QV_SOCK_NONBLOCK) != 0)
      return fail("Socket nonblock setup failed");
    return true;
  }

  // A destination that is not dotted IPv4 text sets errno to EINVAL, so the recorded error carries
  // a matching errno text. A send shorter than the datagram counts as failure.
  bool send_to(const qvudps_config &cfg, const std::vector<uint8_t> &d) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(cfg.destination_port);
    if (inet_pton(AF_INET, cfg.destination.c_str(), &sa.sin_addr) != 1) {
      errno = EINVAL;
      return fail("Sendto failed");
    }
    if (::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa) !=
        ssize_t(d.size()))
      return fail("Sendto failed");
    return true;
  }

private:
  // Records the message with the current errno text, so each failing step in open and send_to is a
  // single return.
  static bool fail(const char *message) {
    qvudps_set_error(message, true);
    return false;
  }
  int fd_ = -1;
};

// The flags as they stand once the worker ends what it was asked. Called with
// the mutex held, before a done or failed callback, so that a requester that
// reacts to it by asking again is not refused as busy.
void settle_flags() {
  g.search_done = !g.search_requested;
  g.setup_done = !g.setup_requested;
  // Example: the search has ended and been cleared while setup_requested is still true.
  // search_done becomes true, so a new search is no longer refused as running, but worker_idle
  // stays false, so the new search is still refused until the setup ends.
  g.worker_idle = !g.search_requested && !g.setup_requested;
}

// For a search, the request is also cleared and the flags settled before the callback; for a
// setup, the caller clears setup_requested. A callback runs only when both the callback and the
// requester are set, so a requester cleared with qvudps_clr_ptr is not called back.
void report_failed(bool search) {
  Lock lock(g.mutex.m);
  // Copied under the lock, so the callback gets a fixed record even if it causes a new error.
  const qv_error_record rec = g.error;
  if (search) {
    g.search_requested = false; // a failed request is dropped, not run again unasked
    settle_flags();
    if (g.callbacks.on_search_failed != nullptr && g.search_requester != nullptr)
      g.callbacks.on_search_failed(g.search_requester, &rec);
  } else if (g.callbacks.on_setup_failed != nullptr && g.setup_requester != nullptr) {
    g.callbacks.on_setup_failed(g.setup_requester, &rec);
  }
}

// Linear search of the filled part of the table by formatted MAC text; callers hold the mutex.
int find_mac(const char *mac) {
  for (int i = 0; i < g.count; ++i)
    if (std::strcmp(g.table[i].mac, mac) == 0)
      return i;
  return -1;
}

// Replies until the line is quiet for a second. false when the wait fails.
bool collect(Socket &sock) {
  // Copied once per search, so qvudps_set_tea_keys during a collection only affects the next
  // search.
  const qv_tea_key key = [] {
    Lock lock(g.mutex.m);
    return g.search_key;
  }();
  uint8_t buf[QVUDPS_REPLY_BUFFER];
  for (;;) {
    const int w = qv_select_rounds(g.run, sock.fd(), POLLIN, 1);
    // A timeout and a stopped run flag both end the collection as success, so a search cut short
    // by uninit keeps the replies already stored.
    if (w == QV_WAIT_TIMEOUT || w == QV_WAIT_STOPPED)
      return true;
    if (w != QV_WAIT_READY) {
      qvudps_set_error("Select failed", true);
      return false;
    }
    const ssize_t n = ::recv(sock.fd(), buf, sizeof buf, 0);
    if (n < 0) {
      // Other recv errors are recorded but do not end the collection; the next wait decides.
      if (errno != EAGAIN && errno != EINTR)
        qvudps_set_error("Recv failed", true);
      continue;
    }
    qvudps_module rec;
    uint8_t mac[6];
    // Empty datagrams and replies that fail parsing or authentication are dropped silently.
    if (n == 0 || !qvudps_parse_reply(buf, size_t(n), key, &rec, mac))
      continue;
    Lock lock(g.mutex.m);
    // A device that answers twice keeps its first entry.
    if (find_mac(rec.mac) >= 0)
      continue;
    // A full table ends the collection as a success with MAX_MODULES entries; the error is
    // recorded without errno.
    if (g.count >= MAX_MODULES) {
      qvudps_set_error("Count modules >= MAX_MODULES", false);
      return true;
    }
    g.table[g.count] = rec;
    std::memcpy(g.macs[g.count], mac, 6);
    ++g.count;
  }
}

// Returns false only when the send or the wait fails. With names non-zero, it fetches the name
// over HTTP for each entry whose type is in the HTTP name class, and stops early once the run flag
// clears.
bool run_search(Socket &sock, const qvudps_config &cfg, int names) {
  {
    Lock lock(g.mutex.m);
    g.count = 0;
    std::memset(g.table, 0, sizeof g.table);
  }
  if (!sock.send_to(cfg, qvudps_search_request(cfg.vendor_text)) || !collect(sock))
    return false;
  if (names != 0) {
    // Only this worker writes the table while a search runs.
    for (int i = 0; i < g.count && g.run.active(); ++i) {
      qvudps_module &m = g.table[i];
      if (qvudps_http_name_class(m.type))
        qvudps_xml_get_name(m.ip, m.port, m.type, m.name, &g.run);
    }
  }
  return true;
}

// The requested MAC must be among the last search results, or "Module not exist" is reported as a
// setup failure. The datagram is built under the mutex because the builder also rewrites the found
// entry's raw_28. After sending, it waits setup_pause_ms and then writes the name over HTTP when
// asked.
void run_setup(Socket &sock, const qvudps_config &cfg) {
  qvudps_module request;
  int names;
  int idx;
  std::vector<uint8_t> datagram;
  {
    Lock lock(g.mutex.m);
    request = g.setup_request;
    names = g.names_flag;
    idx = find_mac(request.mac);
    if (idx < 0) {
      qvudps_set_error("Module not exist", false);
      report_failed(false);
      return;
    }
    qvudps_module &found = g.table[idx];
    datagram = qvudps_setup_datagram(&found, g.macs[idx], request,
                                     found.use_setup_key ? g.setup_key : g.search_key);
  }
  if (!sock.send_to(cfg, datagram))
    report_failed(false);
  if (cfg.setup_pause_ms > 0) // cut short by uninit
    qv_select_rounds(g.run, nullptr, 0, 1, cfg.setup_pause_ms);
  // Byte 23 is the found entry's raw_23, whose top five bits are the type as received rather than
  // request.type; for example, 0x4B >> 3 = 9.
  const unsigned received_type = datagram[23] >> 3;
  if (names != 0 && qvudps_http_name_class(received_type) && g.run.active())
    qvudps_xml_set_name(request.ip, request.port, request.name, int(received_type), &g.run);
}

// The worker loop: rest the flags, sleep on the semaphore, copy the request flags, open one socket
// for both jobs, run the search before the setup and report each. It exits when the semaphore wait
// fails or when it wakes to a cleared run flag.
void worker() {
  for (;;) {
    {
      Lock lock(g.mutex.m);
      settle_flags();
      // Marking itself idle is what lets qvudps_search and qvudps_setup accept the next request.
      g.worker_idle = true;
    }
    if (qv_sem_wait(&g.sem) != 0)
      break; // the semaphore is gone: nothing can wake us any more
    // uninit clears the run flag before posting, so a wake-up after uninit ends the thread here.
    if (!g.run.active())
      break;
    bool search, setup;
    int names;
    {
      Lock lock(g.mutex.m);
      // While busy, a setup asked for during a search-only run is refused with "Action not
      // success".
      g.worker_idle = false;
      search = g.search_requested;
      setup = g.setup_requested;
      names = g.names_flag;
    }
    // Read on every wake-up, so qvudps_set_config takes effect from the next request.
    const qvudps_config cfg = qvudps_get_config();
    Socket sock;
    // Each requested job is reported as failed and dropped, and the worker goes back to sleep.
    if (!sock.open(cfg)) {
      if (search)
        report_failed(true);
      if (setup) {
        report_failed(false);
        Lock lock(g.mutex.m);
        g.setup_requested = false;
      }
      continue;
    }
    // The search runs first, so a setup requested together with it acts on the fresh table.
    if (search) {
      if (!run_search(sock, cfg, names)) {
        report_failed(true);
      } else {
        Lock lock(g.mutex.m);
        g.search_requested = false;
        settle_flags();
        if (g.callbacks.on_search_done != nullptr && g.search_requester != nullptr)
          g.callbacks.on_search_done(g.search_requester);
      }
    }
    if (setup) {
      run_setup(sock, cfg);
      Lock lock(g.mutex.m);
      g.setup_requested = false;
      settle_flags();
      if (g.callbacks.on_setup_done != nullptr && g.setup_requester != nullptr)
        g.callbacks.on_setup_done(g.setup_requester);
    }
  }
}

qv_tea_key make_key(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3, uint32_t delta) {
  return qv_tea_key{k0, k1, k2, k3, delta};
}

} // namespace

// errno is read before the lock is taken, so the mutex calls cannot change it. This always stores
// code 0, and errno_text is empty unless with_errno is set; longer texts are cut to the buffers by
// snprintf.
void qvudps_set_error(const char *message, bool with_errno) {
  const int sys = with_errno ? errno : 0;
  Lock lock(g.mutex.m);
  g.error.code = 0;
  g.error.errno_value = sys;
  std::snprintf(g.error.text, sizeof g.error.text, "%s", message);
  if (with_errno)
    std::snprintf(g.error.errno_text, sizeof g.error.errno_text, "%s", std::strerror(sys));
  else
    g.error.errno_text[0] = 0;
}

qv_error_record qvudps_error_copy() {
  Lock lock(g.mutex.m);
  return g.error;
}

// Refuses a second init, then resets requests, callbacks and counters. It derives the search key
// from the current configuration, so keys set with qvudps_set_tea_keys before init are replaced.
// If the thread cannot start, the semaphore is destroyed and initialised stays false, so init can
// be called again.
int qvudps_init() {
  std::lock_guard life(g_life);
  if (g.initialised) {
    qvudps_set_error("Init already run", false);
    return -1;
  }
  {
    Lock lock(g.mutex.m);
    g.callbacks = {};
    g.search_requester = g.setup_requester = nullptr;
    g.search_requested = g.setup_requested = false;
    g.search_done = g.setup_done = g.worker_idle = true;
    g.count = g.cursor = 0;
    g.search_key = qvudps_search_key(qvudps_get_config());
    g.setup_key = qv_tea_key{0, 0, 0, 0, 0};
  }
  if (qv_sem_init(&g.sem) != 0) {
    qvudps_set_error("Semaphore init failed", true);
    return -1;
  }
  // Armed before the thread starts, so the worker's waits are not cut short from the outset.
  g.run.arm();
  g.worker = qv_thread_start(worker);
  if (!g.worker) {
    qv_sem_destroy(&g.sem);
    qvudps_set_error("Thread create failed", true);
    return -1;
  }
  g.initialised = true;
  return 0;
}

// Requesters are cleared first, so no callback reaches a requester after uninit. The join is
// bounded by 10000 and the thread is detached if the join fails.
int qvudps_uninit() {
  std::lock_guard life(g_life);
  if (!g.initialised)
    return 0;
  {
    Lock lock(g.mutex.m);
    g.cursor = 0;
    g.search_requested = g.setup_requested = false;
    g.search_requester = g.setup_requester = nullptr;
    g.worker_idle = true;
    g.setup_done = true;
  }
  g.run.stop();
  qv_sem_post(&g.sem);
  // The worker's waits all watch the run flag, so it ends within a round.
  if (qv_thread_join(g.worker, 10000) != 0)
    qv_thread_detach(g.worker);
  qv_sem_destroy(&g.sem);
  g.initialised = false;
  return 0;
}

// Because the mutex is recursive, a callback may call this to replace the set while it runs.
int qvudps_callback(const qvudps_callback_struct *callbacks) {
  Lock lock(g.mutex.m);
  if (callbacks == nullptr)
    g.callbacks = {};
  else
    g.callbacks = *callbacks;
  return 0;
}

void qvudps_clr_callback_struct(qvudps_callback_struct *callbacks) {
  if (callbacks != nullptr)
    *callbacks = {};
}

// Every report checks its requester for null, so no callback is made for this requester until it
// asks again.
void qvudps_clr_ptr(void *requester) {
  Lock lock(g.mutex.m);
  if (g.search_requester == requester)
    g.search_requester = nullptr;
  if (g.setup_requester == requester)
    g.setup_requester = nullptr;
}

// Accepted only when initialised, no search is unfinished and the worker is idle; each refusal
// records its reason. On acceptance, count and cursor are reset at once, so qvudps_count reads 0
// until replies arrive.
int qvudps_search(int names, void *requester) {
  Lock lock(g.mutex.m);
  g.names_flag = names;
  if (!g.initialised) {
    qvudps_set_error("Action not success", false);
    return -1;
  }
  if (!g.search_done) {
    qvudps_set_error("Search already run", false);
    return -1;
  }
  if (!g.worker_idle) {
    qvudps_set_error("Action not success", false);
    return -1;
  }
  g.count = 0;
  g.cursor = 0;
  g.search_done = false;
  g.search_requested = true;
  g.search_requester = requester;
  qv_sem_post(&g.sem); // a wake-up still pending serves a setup requested with it
  return 0;
}

int qvudps_setup(const qvudps_module *record, int names, void *requester) {
  Lock lock(g.mutex.m);
  g.names_flag = names;
  if (!g.initialised || record == nullptr) {
    qvudps_set_error("Action not success", false);
    return -1;
  }
  if (!g.setup_done) {
    qvudps_set_error("Setup already run", false);
    return -1;
  }
  if (!g.worker_idle) {
    qvudps_set_error("Action not success", false);
    return -1;
  }
  // The last bytes of mac and name are forced to NUL because find_mac and the name writer read
  // them as C strings.
  g.setup_request = *record;
  g.setup_request.mac[sizeof g.setup_request.mac - 1] = 0;
  g.setup_request.name[sizeof g.setup_request.name - 1] = 0;
  g.setup_requested = true;
  g.setup_done = false;
  g.setup_requester = requester;
  qv_sem_post(&g.sem);
  return 0;
}

int qvudps_search_finish() {
  Lock lock(g.mutex.m);
  return g.search_done ? 0 : -1;
}

int qvudps_setup_finish() {
  Lock lock(g.mutex.m);
  return g.setup_done ? 0 : -1;
}

int qvudps_count() {
  Lock lock(g.mutex.m);
  return g.count;
}

// The pointer is into the table of a State that is never destroyed, but the next search zeroes its
// contents.
int qvudps_record(qvudps_module **record) {
  Lock lock(g.mutex.m);
  if (record == nullptr || g.cursor >= g.count)
    return -1;
  *record = &g.table[g.cursor++];
  return 0;
}

// Same cursor walk as qvudps_record, but it copies the 368-byte record out under the mutex.
int qvudps_record_copy(qvudps_module *out) {
  Lock lock(g.mutex.m);
  if (out == nullptr || g.cursor >= g.count)
    return -1;
  std::memcpy(out, &g.table[g.cursor++], sizeof *out);
  return 0;
}

void qvudps_rewind() {
  Lock lock(g.mutex.m);
  g.cursor = 0;
}

int qvudps_error(qv_error_record *out) {
  if (out != nullptr)
    *out = qvudps_error_copy();
  return 0;
}

int qvudps_error_print() {
  const qv_error_record rec = qvudps_error_copy();
  std::printf("%s (%i): %s\n", rec.text, rec.errno_value, rec.errno_text);
  return 0;
}

// Keeps the current delta and replaces only the four key words.
void qvudps_set_tea_keys(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3) {
  Lock lock(g.mutex.m);
  g.search_key = make_key(k0, k1, k2, k3, g.search_key.delta);
}

// The setup key always carries QV_TEA_DELTA.
void qvudps_set_setup_tea_keys(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3) {
  Lock lock(g.mutex.m);
  g.setup_key = make_key(k0, k1, k2, k3, QV_TEA_DELTA);
}
