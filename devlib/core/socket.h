#pragma once
// Sockets of the device access library: options, waiting in one-second rounds
// that a stop request interrupts, name resolution.
//
// How a family uses it: a worker waits for its socket only through
// qv_select_rounds, passing its slot's run flag (qv_family::Slot::run), so
// that close and uninit stop it at once: the wait returns QV_WAIT_STOPPED and
// the worker unwinds and returns (it must not touch the slot's data after its
// close has joined it). A family thread without a slot (UDP search) owns its
// own qv_run_flag.
#include <atomic>
#include <cstddef>
#include <poll.h>

// The run flag of a worker: "active" plus an event descriptor that wakes the
// worker's waits the moment the flag is cleared.
class qv_run_flag {
public:
  qv_run_flag() = default;
  ~qv_run_flag();
  qv_run_flag(const qv_run_flag &) = delete;
  qv_run_flag &operator=(const qv_run_flag &) = delete;

  // Sets the flag and clears a pending wake-up. false when the event
  // descriptor cannot be made (the flag is set all the same; waits then notice
  // a stop only at the end of their round).
  bool arm();
  // Clears the flag and wakes every wait on it.
  void stop();
  bool active() const { return active_.load(std::memory_order_acquire); }
  int wake_fd() const { return fd_; }

private:
  std::atomic<bool> active_{false};
  int fd_ = -1;
};

enum qv_wait_result {
  QV_WAIT_READY = 0,    // a descriptor is ready; revents filled in
  QV_WAIT_TIMEOUT = -1, // all rounds passed
  QV_WAIT_STOPPED = -2, // the run flag was cleared: the caller ends at once
  QV_WAIT_FAILED = -3,  // the wait itself failed (errno set)
};

constexpr long QV_ROUNDS_CONNECT = 2;      // connecting, sending
constexpr long QV_ROUNDS_ACCEPT = 2678400; // 31 days of one-second rounds

// Waits for readiness of `fds` (events as for poll) in up to `rounds` rounds of
// at most `round_ms` each. After every round the run flag is read first: when
// cleared the result is QV_WAIT_STOPPED.
int qv_select_rounds(qv_run_flag &run, pollfd *fds, size_t nfds, long rounds, int round_ms = 1000);
// One descriptor; `revents` (may be null) receives its result events.
int qv_select_rounds(qv_run_flag &run, int fd, short events, long rounds, short *revents = nullptr,
                     int round_ms = 1000);

// Takes one pending connection from a non-blocking listening socket; the new
// descriptor is non-blocking and close-on-exec. Results:
// - the descriptor (>= 0), the peer's address in *peer (may be null);
// - QV_ACCEPT_AGAIN: nothing to take now. Either the peer gave up first, or
//   the process is short of descriptors, buffers or memory (EMFILE, ENFILE,
//   ENOBUFS, ENOMEM): the connection stays queued, so the call first pauses
//   `pause_ms` (a stop cuts it short) rather than let the listener spin;
// - QV_ACCEPT_BROKEN: the listening socket no longer works (errno set);
// - QV_WAIT_STOPPED: the run flag was cleared during the pause.
enum qv_accept_result { QV_ACCEPT_AGAIN = -1, QV_ACCEPT_BROKEN = -3 };
struct sockaddr_in;
int qv_accept(qv_run_flag &run, int listen_fd, sockaddr_in *peer, int pause_ms = 200);

// Socket library start-up; nothing to do on this platform (SIGPIPE is avoided
// per send with MSG_NOSIGNAL). 0.
int qv_socket_startup();

enum qv_socket_option_kind {
  QV_SOCK_NONBLOCK = 0,
  QV_SOCK_NODELAY = 1,
  QV_SOCK_REUSEADDR = 2,
  QV_SOCK_SNDBUF = 3, // 10,485,760 bytes
  QV_SOCK_MAXSEG = 4, // no effect, always succeeds
  QV_SOCK_LINGER = 5, // linger on, zero time-out: close resets at once
};
int qv_socket_option(int fd, int kind); // 0 or -1

// Closes a socket; errors are ignored; -1 is skipped. Sets *fd to -1.
void qv_socket_close(int *fd);

// Sends all of `data` in one call (no partial-send handling) after waiting up
// to two rounds for writability. 0, or the library code that failed:
// QV_ERR_SELECT_WRITE (30) / QV_ERR_SEND (35); QV_WAIT_STOPPED when stopped.
int qv_socket_send(qv_run_flag &run, int fd, const void *data, size_t len);

// The same without a run flag, for what a worker sends after its stop (a last
// commit before it closes): waits up to two one-second rounds for writability.
int qv_socket_send(int fd, const void *data, size_t len);

// Resolves a host name or dotted address; writes the first IPv4 address as
// dotted text into `out` (at least 16 chars). 0, or -1.
int qv_resolve(const char *name, char *out);
constexpr size_t QV_IP_TEXT = 16;
