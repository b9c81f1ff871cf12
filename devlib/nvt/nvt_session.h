#pragma once
// Internal to the NVT family: the data of one handle and the family table.
//
// A session is shared (std::shared_ptr) by its slot, its worker and any
// caller inside an operation, so a caller that waits or a module-thread
// check never touches a session that a close has freed or a new open has
// reused the slot for. `lock` guards every field marked (L); the worker's own
// fields are touched by the worker only.
#include "devlib/core/family.h"
#include "devlib/core/sync.h"
#include "devlib/core/tea.h"
#include "devlib/nvt/nvt.h"
#include "devlib/nvt/nvt_parser.h"
#include "devlib/nvt/nvt_rx_ring.h"
#include "devlib/nvt/nvt_tx_queue.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

// Wakes a worker waiting for its socket when something is queued for it.
class qvnvt_kick {
public:
  qvnvt_kick();
  ~qvnvt_kick();
  qvnvt_kick(const qvnvt_kick &) = delete;
  qvnvt_kick &operator=(const qvnvt_kick &) = delete;
  void signal();
  void drain();
  int fd() const { return fd_; }

private:
  int fd_ = -1;
};

// One waiting caller (qvnvt_wait_finish or qvnvt_wait_in_change).
struct qvnvt_waiter {
  qv_sem sem;
  bool waiting = false;   // (L) a caller is in the wait
  int64_t deadline = 0;   // (L) seconds; the module thread wakes the caller after it
  bool timed_out = false; // (L) set by the module thread
};

struct qvnvt_session {
  qvnvt_session() : rx(QVNVT_RX_SIZE) {}
  ~qvnvt_session();
  qvnvt_session(const qvnvt_session &) = delete;
  qvnvt_session &operator=(const qvnvt_session &) = delete;

  // Fixed from open on.
  std::string host;
  qvnvt_settings settings{};
  bool spawned = false; // a device handle of a spawning server
  qv_tea_key key{};

  qv_thread_mutex lock;
  void *owner = nullptr;       // (L)
  qvnvt_callbacks callbacks{}; // (L)
  int port = 0;                // (L) server with port 0: the bound port once listening
  std::string peer_ip;         // (L)
  int peer_port = -1;          // (L)
  bool connected = false;      // (L) a connection to a device is up
  bool listening = false;      // (L)
  bool ended = false;          // (L) the worker has ended
  int auth = 1;                // (L) 0 waiting for the token, 1 authorised, 2 answer sent

  qvnvt_inputs inputs{};            // (L)
  qvnvt_cache_entry outputs{};      // (L)
  qvnvt_ayt ayt{};                  // (L)
  int32_t nop_time = 0;             // (L)
  qvnvt_tty_cache tty{};            // (L)
  unsigned tty_answers = 0;         // (L) bit i: answer 101+i since the last line request
  bool finished[QVNVT_REQ_COUNT]{}; // (L)

  qvnvt_tx_queue tx;                      // (L)
  std::vector<uint8_t> cmd;               // (L) the pending raw command
  bool cmd_pending = false;               // (L)
  std::deque<std::vector<uint8_t>> ctl;   // (L) output, input and line commands
  bool ayt_request = false;               // (L)
  int ayt_interval = 0, nop_interval = 0; // (L) seconds, 0 off
  int64_t ayt_next = 0, nop_next = 0;     // (L)
  bool drop_request = false;              // (L)
  qvnvt_rx_ring rx;                       // (L)

  qvnvt_waiter finish_wait; // (L)
  qvnvt_waiter change_wait; // (L)
  int32_t change_seq = 0;   // (L) change notices so far

  qvnvt_kick kick;

  // The worker's own.
  int fd = -1;        // the device connection
  int listen_fd = -1; // server
  qvnvt_parser parser;
  uint8_t token[12]{};
  size_t token_fill = 0;
  uint8_t challenge[9]{};
  int spawned_count = 0;
};

struct qvnvt_slot_data {
  std::shared_ptr<qvnvt_session> s;
};

using qvnvt_family_t = qv_family<qvnvt_slot_data>;
qvnvt_family_t &qvnvt_family();

// The session of handle h, or null when h is not an open handle.
std::shared_ptr<qvnvt_session> qvnvt_session_of(int h);

// Opens a device handle for a connection accepted by server handle `server_h`
// (the worker of server_h calls it). `fd` is taken over (closed on failure).
// The new handle, or -1 with the reason in `*error`.
int qvnvt_open_spawned(int server_h, const std::shared_ptr<qvnvt_session> &server, int fd,
                       const std::string &ip, int port, qv_error_record *error);

// The worker of handle h.
void qvnvt_worker(int h, std::shared_ptr<qvnvt_session> s);

int64_t qvnvt_now(); // seconds since the epoch
