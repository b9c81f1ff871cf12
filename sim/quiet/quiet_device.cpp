/*
 * Runs the simulated quiet configuration port. The constructor fills the item table, binds a
 * nonblocking listener and starts one server thread in State::serve, which polls an eventfd, the
 * listener and every client. For each client, receive() buffers bytes, checks a pending TEA
 * answer, cuts CR-ended lines and hands each one to apply(). apply() edits the shared items under
 * the mutex and returns a reply, which queue() stores with a due time and flush() sends once due.
 * Client records are touched only by the server thread, while items and counters are shared with
 * the public accessors through m.
 */
#include "sim/quiet/quiet_device.h"

#include "devlib/core/tea.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quietsim {

namespace {

using Clock = std::chrono::steady_clock;

const char *const kGreeting = "\r\nKB2 quiet configuration port\r\n";
const char *const kOk = "\r\nOK\r\n";
const char *const kError = "\r\nERROR\r\n";
constexpr auto kSplitDelay = std::chrono::milliseconds(100);

// A pending piece of output and the earliest time it may be sent; for split replies the second
// half gets a later due time.
struct Out {
  Clock::time_point due;
  std::string data;
};

// Per-connection state owned by the server thread. in holds bytes not yet cut into lines, and
// answered counts replies actually queued, for answerLines. quiet is per connection, so a new
// connection starts outside quiet mode.
struct Client {
  int fd = -1;
  std::string in;
  bool awaitingTea = false;
  uint8_t challenge[9] = {};
  bool quiet = false;
  int lines = 0;
  int answered = 0;
  bool babbling = false;
  Clock::time_point nextBabble;
  std::deque<Out> out;
};

// The item's key in a command line: "%K<d>" (value after the colon), a mark
// and a letter, or one letter. Empty when the line has none.
std::string commandKey(const std::string &line, size_t *valueAt) {
  // Example: "%K1:AB" gives key "%K1" with its value from index 4, "AB"; "&B19200" gives "&B" and
  // "19200"; "B3" gives "B" and "3". "%K1AB" has no colon at index 3, so it falls through as a
  // marked line and yields "%K", which matches no item.
  if (line.size() >= 4 && line[0] == '%' && line[1] == 'K' && line[3] == ':') {
    *valueAt = 4;
    return line.substr(0, 3);
  }
  const bool marked = !line.empty() && std::strchr("&#*%", line[0]) != nullptr;
  const size_t n = marked ? 2 : 1;
  if (line.size() < n)
    return {};
  *valueAt = n;
  return line.substr(0, n);
}

} // namespace

struct QuietConfigDevice::State {
  Options options;
  int listenFd = -1;
  int wakeFd = -1;
  int port = 0;
  std::thread thread;
  bool stop = false; // guarded by m

  mutable std::mutex m;
  std::map<std::string, std::string> items;
  std::string mac = "00:20:4A:00:00:01";
  std::string rawDump;
  std::string received;
  std::vector<std::string> lines;
  int connections = 0;
  int restarts = 0;
  int authFailures = 0;

  std::vector<Client> clients;

  // Follows the order of keys(), not the map's order. items.at cannot throw, because the
  // constructor gives every key an entry and setValue never adds one. The text starts "DUD51=2.1
  // MAC=<mac>;A1;I...", and each %K item gets a colon before its value.
  std::string dump() const {
    if (!rawDump.empty())
      return rawDump;
    std::string d = "DUD51=2.1 MAC=" + mac;
    for (const std::string &k : keys()) {
      d += ';';
      d += k;
      if (k.rfind("%K", 0) == 0)
        d += ':';
      d += items.at(k);
    }
    return d + "\r\n";
  }

  void log(const std::string &line) const {
    if (options.log)
      options.log(line);
  }

  void queue(Client &c, const std::string &data) {
    const auto now = Clock::now();
    // Example: with splitReplies, "\r\nOK\r\n" (6 bytes) goes out as "\r\nO" now and "K\r\n" 100
    // ms later; a 1-byte reply is never split.
    if (options.splitReplies && data.size() > 1) {
      const size_t half = data.size() / 2;
      c.out.push_back({now, data.substr(0, half)});
      c.out.push_back({now + kSplitDelay, data.substr(half)});
    } else {
      c.out.push_back({now, data});
    }
  }

  void greet(Client &c) {
    queue(c, kGreeting);
    // Babbling starts only from greet. A challenged connection starts it after a correct TEA
    // answer, and a silent or unexpectedChallenge connection never starts it.
    if (options.babbleMs > 0) {
      c.babbling = true;
      c.nextBabble = Clock::now() + std::chrono::milliseconds(options.babbleMs);
    }
  }

  void sendChallenge(Client &c) {
    char text[13] = {};
    // The 12 text characters go out whole, never split; the challenge bytes written into
    // c.challenge are kept for checking the answer.
    qv_tea_make_challenge(c.challenge, text);
    c.out.push_back({Clock::now(), std::string(text, 12)});
  }

  void accept() {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
      return;
    {
      std::lock_guard lock(m);
      ++connections;
    }
    log("connection");
    // The connection has already been counted and logged before this immediate close.
    if (options.closeAfterLines == 0) {
      ::close(fd);
      return;
    }
    Client c;
    c.fd = fd;
    if (!options.silent) {
      if (options.tea) {
        c.awaitingTea = true;
        sendChallenge(c);
      } else if (options.unexpectedChallenge) {
        sendChallenge(c);
      } else {
        greet(c);
      }
    }
    clients.push_back(std::move(c));
  }

  // The reply to one line; empty for none.
  std::string apply(Client &c, const std::string &line) {
    log("line \"" + line + "\"");
    std::lock_guard lock(m);
    lines.push_back(line);
    if (line == "Q1") {
      c.quiet = true;
      return kOk;
    }
    if (line.empty())
      return c.quiet ? "\r\n" + dump() : std::string();
    if (line == "R") {
      ++restarts;
      return {};
    }
    size_t at = 0;
    const std::string key = commandKey(line, &at);
    auto it = items.find(key);
    if (it == items.end())
      return kError;
    it->second = line.substr(at);
    return kOk;
  }

  // false: close the connection.
  bool receive(Client &c) {
    char buf[1024];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0)
      return errno == EAGAIN || errno == EINTR;
    if (n == 0)
      return false;
    {
      // Recorded before the silent and TEA checks, so received() includes TEA answers and whatever
      // a silent device swallowed.
      std::lock_guard lock(m);
      received.append(buf, static_cast<size_t>(n));
    }
    c.in.append(buf, static_cast<size_t>(n));
    if (options.silent)
      return true;
    if (c.awaitingTea) {
      // Waits until a full 12-character answer is buffered; any bytes after it stay in in and are
      // cut into lines in this same call.
      if (c.in.size() < 12)
        return true;
      const std::string answer = c.in.substr(0, 12);
      c.in.erase(0, 12);
      const qv_tea_key key = qv_tea_key_from_text(options.teaKey.c_str());
      char kept[13] = {};
      // The answer is checked against the 8 challenge bytes held in a zeroed 13-byte buffer; a
      // nonzero result counts as a failure.
      std::memcpy(kept, c.challenge, 8);
      if (qv_tea_answer(answer.c_str(), kept, &key, 1) != 0) {
        {
          std::lock_guard lock(m);
          ++authFailures;
        }
        log("wrong TEA answer, connection closed");
        return false;
      }
      c.awaitingTea = false;
      greet(c);
    }
    size_t cr;
    while ((cr = c.in.find('\r')) != std::string::npos) {
      std::string line = c.in.substr(0, cr);
      c.in.erase(0, cr + 1);
      while (!line.empty() && line.front() == '\n') // the LF of a CR LF line end
        line.erase(0, 1);
      ++c.lines;
      if (options.closeAfterLines > 0 && c.lines >= options.closeAfterLines)
        return false;
      const std::string reply = apply(c, line);
      if (reply.empty())
        continue;
      // apply has already run, so a line whose reply is suppressed still changes items and
      // counters; -1 fails the >= 0 test, so every line is answered.
      if (options.answerLines >= 0 && c.answered >= options.answerLines)
        continue;
      ++c.answered;
      queue(c, reply);
    }
    return true;
  }

  // Sends what is due; false when the connection broke.
  bool flush(Client &c) {
    const auto now = Clock::now();
    if (c.babbling && now >= c.nextBabble) {
      c.out.push_back({now, "."});
      c.nextBabble = now + std::chrono::milliseconds(options.babbleMs);
    }
    while (!c.out.empty() && c.out.front().due <= now) {
      const std::string &d = c.out.front().data;
      // A short or failed send closes the connection; the unsent rest of a piece is not kept.
      if (::send(c.fd, d.data(), d.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(d.size()))
        return false;
      c.out.pop_front();
    }
    return true;
  }

  int pollTimeoutMs() const {
    // Sleeps at most 500 ms, or less when a queued piece or a dot falls due sooner. The +1 covers
    // truncation: a piece due in 40.6 ms gives 40, so poll waits 41 and the piece is due on
    // waking; anything overdue gives 0.
    auto next = Clock::now() + std::chrono::milliseconds(500);
    for (const Client &c : clients) {
      if (!c.out.empty() && c.out.front().due < next)
        next = c.out.front().due;
      if (c.babbling && c.nextBabble < next)
        next = c.nextBabble;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
  }

  void serve() {
    for (;;) {
      std::vector<pollfd> fds;
      // Index 0 is the wake eventfd and 1 the listener, so client i sits at i + 2; accept runs
      // after the client loop so that a new client cannot shift this mapping.
      fds.push_back({wakeFd, POLLIN, 0});
      fds.push_back({listenFd, POLLIN, 0});
      for (const Client &c : clients)
        fds.push_back({c.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), pollTimeoutMs());
      {
        std::lock_guard lock(m);
        if (stop)
          return;
      }
      // Every client is flushed on each pass, even without input, so timed pieces and dots go out
      // when poll times out.
      for (size_t i = 0; i < clients.size(); ++i) {
        Client &c = clients[i];
        bool keep = true;
        if (fds[i + 2].revents != 0)
          keep = receive(c);
        keep = keep && flush(c);
        if (!keep) {
          ::close(c.fd);
          c.fd = -1;
        }
      }
      // The loop marks closed clients with fd -1 and they are removed here in one pass, which
      // keeps indexes valid during the loop.
      std::erase_if(clients, [](const Client &c) { return c.fd < 0; });
      if (fds[1].revents & POLLIN)
        accept();
    }
  }
};

const std::vector<std::string> &QuietConfigDevice::keys() {
  static const std::vector<std::string> k = {
      "A",   "I",   "J",   "M",   "G",  "W",  "N",  "X",  "Y",  "S",  "U",  "B",  "P",  "T",
      "V",   "K",   "E",   "&B",  "&D", "&P", "&S", "&C", "&R", "&T", "&G", "&H", "&V", "%A",
      "%K0", "%K1", "%K2", "%K3", "%S", "#T", "#A", "#B", "#C", "#D", "#X", "#Y", "#Z", "#W",
      "*L",  "*P",  "*S",  "*M",  "*X", "*Y", "*E", "&F", "*A", "*B", "*C"};
  return k;
}

QuietConfigDevice::QuietConfigDevice() : QuietConfigDevice(Options{}) {}

QuietConfigDevice::QuietConfigDevice(const Options &options) : state_(std::make_unique<State>()) {
  State &s = *state_;
  s.options = options;
  const std::map<std::string, std::string> defaults = {{"A", "1"},           {"I", "192.168.1.42"},
                                                       {"J", "10001"},       {"M", "255.255.255.0"},
                                                       {"G", "192.168.1.1"}, {"W", "0.0.0.0"},
                                                       {"N", "KB2-0001"},    {"X", "0"},
                                                       {"Y", "KB2"},         {"S", "0.0.0.0"},
                                                       {"U", "0"},           {"B", "3"},
                                                       {"P", "273"},         {"&B", "9600"},
                                                       {"&D", "8"},          {"&P", "1"},
                                                       {"&S", "1"},          {"&C", "1"},
                                                       {"&T", "100"},        {"&F", "1"},
                                                       {"%K0", "9A3C5E71"},  {"%K1", "2B4D6F80"},
                                                       {"%K2", "C1E3A5B7"},  {"%K3", "D9F2B4C6"},
                                                       {"*S", "none"},       {"*M", ""},
                                                       {"*X", ""},           {"*Y", ""}};
  for (const std::string &k : keys()) {
    auto it = defaults.find(k);
    // Every key gets an entry, "0" when the defaults map has none, so items holds exactly the
    // keys() set.
    s.items[k] = it != defaults.end() ? it->second : "0";
  }

  s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  s.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(options.port));
  socklen_t len = sizeof addr;
  const int reuse = 1;
  if (s.listenFd >= 0)
    ::setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  // Any setup failure returns with port 0 and no thread; the destructor copes because it checks
  // joinable and each descriptor.
  if (s.listenFd < 0 || s.wakeFd < 0 || options.port < 0 || options.port > 65535 ||
      ::inet_pton(AF_INET, options.host.c_str(), &addr.sin_addr) != 1 ||
      ::bind(s.listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(s.listenFd, 16) != 0 ||
      ::getsockname(s.listenFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    return;
  s.port = ntohs(addr.sin_port);
  // Captures State by reference; State is held on the heap by state_ and outlives the thread,
  // which the destructor joins.
  s.thread = std::thread([&s] { s.serve(); });
}

QuietConfigDevice::~QuietConfigDevice() {
  State &s = *state_;
  {
    std::lock_guard lock(s.m);
    // Setting stop under m and then writing the eventfd wakes poll at once instead of after its
    // timeout, and serve sees stop right after that.
    s.stop = true;
  }
  if (s.wakeFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(s.wakeFd, &one, sizeof one);
  }
  if (s.thread.joinable())
    s.thread.join();
  for (Client &c : s.clients)
    ::close(c.fd);
  if (s.listenFd >= 0)
    ::close(s.listenFd);
  if (s.wakeFd >= 0)
    ::close(s.wakeFd);
}

int QuietConfigDevice::port() const {
  return state_->port;
}

std::string QuietConfigDevice::value(const std::string &key) const {
  std::lock_guard lock(state_->m);
  auto it = state_->items.find(key);
  return it != state_->items.end() ? it->second : std::string();
}

void QuietConfigDevice::setValue(const std::string &key, const std::string &value) {
  std::lock_guard lock(state_->m);
  auto it = state_->items.find(key);
  if (it != state_->items.end())
    it->second = value;
}

std::string QuietConfigDevice::mac() const {
  std::lock_guard lock(state_->m);
  return state_->mac;
}

void QuietConfigDevice::setMac(const std::string &mac) {
  std::lock_guard lock(state_->m);
  state_->mac = mac;
}

void QuietConfigDevice::setRawDump(const std::string &raw) {
  std::lock_guard lock(state_->m);
  state_->rawDump = raw;
}

std::string QuietConfigDevice::dumpText() const {
  std::lock_guard lock(state_->m);
  return state_->dump();
}

std::string QuietConfigDevice::received() const {
  std::lock_guard lock(state_->m);
  return state_->received;
}

std::vector<std::string> QuietConfigDevice::lines() const {
  std::lock_guard lock(state_->m);
  return state_->lines;
}

int QuietConfigDevice::connections() const {
  std::lock_guard lock(state_->m);
  return state_->connections;
}

int QuietConfigDevice::restarts() const {
  std::lock_guard lock(state_->m);
  return state_->restarts;
}

int QuietConfigDevice::authFailures() const {
  std::lock_guard lock(state_->m);
  return state_->authFailures;
}

} // namespace quietsim
