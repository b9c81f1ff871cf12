#pragma once
// The NVT family: a telnet link to a device's serial port or I/O interface.
//
// A handle (1..100) is one connection: connecting to a device (client role),
// or listening for devices (server role: serving one device on the listening
// handle itself with `single_client`, or spawning one handle per accepted
// device). Every request is asynchronous: an operation queues a command and
// returns; the handle's worker thread sends it, parses the answers into the
// handle's caches and calls back. Callers poll (`qvnvt_finish`), wait
// (`qvnvt_wait_finish`, `qvnvt_wait_in_change`, resolution one second, timed
// by the module thread) or are called back.
//
// Threads: every operation may be called from any thread. Callbacks run on
// the handle's worker thread, never with a library lock held, so a callback
// may call any operation of the family (a close of its own handle only
// stops the worker). Results: 0 (or a handle) on success, -1 with the reason
// in the handle's error record (slot 0 before a handle exists), read with
// `qvnvt_error`.
#include "devlib/core/error.h"

#include <cstdint>

constexpr int QVNVT_TX_MAX = 102400;   // bytes of one qvnvt_write_tx
constexpr int QVNVT_TX_ENTRIES = 1024; // queued writes not yet sent
constexpr int QVNVT_RX_SIZE = 1000000; // receive buffer (when on_rx is unset)
constexpr int QVNVT_CMD_MAX = 256;     // bytes of one raw command
constexpr int QVNVT_HOST_MAX = 100;    // host text room (99 characters)
constexpr int QVNVT_AYT_TEXT = 100;    // characters of the AYT answer kept

// A cached answer: time (seconds since the epoch) of the last answer, 0 when
// none has come yet, and its value.
struct qvnvt_cache_entry {
  int32_t time;
  int32_t value;
};

// Line settings, values as on the COM-PORT option (RFC 2217): baud rate in
// bit/s; data size 5..8; parity 1 none, 2 odd, 3 even, 4 mark, 5 space;
// control (flow) 1 none, 2 XON/XOFF, 3 hardware; stop size 1 one, 2 two, 3 1.5.
struct qvnvt_tty_settings {
  int32_t baud;
  int32_t datasize;
  int32_t parity;
  int32_t control;
  int32_t stopsize;
};

// The line-settings cache: the five answers, 40 bytes.
struct qvnvt_tty_cache {
  qvnvt_cache_entry baud;
  qvnvt_cache_entry datasize;
  qvnvt_cache_entry parity;
  qvnvt_cache_entry control;
  qvnvt_cache_entry stopsize;
};
static_assert(sizeof(qvnvt_tty_cache) == 40);

// The inputs cache entry. The device reports its inputs active-low; the cache
// holds them active-high: `value` bit i is input i (one byte: inputs 0..7;
// two bytes, sent high byte first: inputs 0..11, the wire value inverted).
struct qvnvt_inputs {
  int32_t time;    // of the last inputs answer or change notice; 0 none yet
  int32_t value;   // the inputs, active-high
  int32_t width;   // 8 or 12 inputs
  int32_t flags;   // `value` limited to the `width` inputs
  int32_t changes; // change notices received on this handle
  int32_t changed; // inputs that differ from the value before the last answer
};

// The outputs cache, expanded: flags[i] is output i (0 or 1).
struct qvnvt_outputs {
  int32_t time;
  int32_t value;
  uint8_t flags[8];
};

// The AYT cache: time and text ("<DUD51 H" ... ">") of the last answer.
struct qvnvt_ayt {
  int32_t time;
  char text[QVNVT_AYT_TEXT + 1];
};

using qvnvt_input_cb = void (*)(int handle, void *owner, const qvnvt_inputs *inputs);

// Input-change callbacks: on an input change notice the general one first,
// then for each of the 8 inputs the one for its current level.
struct qvnvt_callbacks {
  qvnvt_input_cb on_low[8];
  qvnvt_input_cb on_high[8];
  qvnvt_input_cb on_change;
};

// Request types of qvnvt_finish / qvnvt_wait_finish.
enum qvnvt_request : int {
  QVNVT_REQ_SET_OUT = 0,
  QVNVT_REQ_CLR_OUT = 1,
  QVNVT_REQ_GET_OUT = 2,
  QVNVT_REQ_SET_PIN = 3,
  QVNVT_REQ_CLR_PIN = 4,
  QVNVT_REQ_AYT = 5,
  QVNVT_REQ_GET_IN = 6,
  QVNVT_REQ_SET_TTY = 7,
  QVNVT_REQ_GET_TTY = 8,
  QVNVT_REQ_TX = 9,
  QVNVT_REQ_CMD = 10,
  QVNVT_REQ_COUNT = 11,
};

struct qvnvt_settings {
  int32_t nvt;                      // telnet processing and 255 doubling; 0: raw bytes
  int32_t reconnect_on_loss;        // client: connect again when the connection is lost
  int32_t server;                   // listen instead of connecting
  int32_t max_clients;              // server: device handles to spawn; 0 or less: no limit
  int32_t single_client;            // server: serve one device on the listening handle
  int32_t input_width;              // 8: one-byte inputs; any other value: two bytes
  int32_t tea;                      // TEA challenge on every connection
  uint32_t tea_words[4];            // key words k0..k3
  const qvnvt_callbacks *callbacks; // copied at open; null: no input callbacks

  void (*on_rx)(int h, void *owner, const uint8_t *bytes, int count);
  void (*on_tx_done)(int h, void *owner, int bytes_sent);
  void (*on_lost)(int h, void *owner, const qv_error_record *error);
  void (*on_connect_failed)(int h, void *owner, const qv_error_record *error);
  void (*on_connected)(int h, void *owner);
  // Server: a device was accepted and got handle `new_h` (with
  // `single_client`, `new_h` is the listening handle itself).
  void (*on_client)(int h, void *owner, int new_h, const char *ip, int port);
  // Server, before the new handle's worker starts: `*new_owner` (preset to
  // the listening handle's owner) becomes the owner of `new_h`.
  void (*on_client_owner)(int h, void *owner, int new_h, void **new_owner, const char *ip,
                          int port);
  void (*on_client_failed)(int h, void *owner, const char *ip, int port,
                           const qv_error_record *error);
  void (*on_tx_failed)(int h, void *owner);
  void (*on_ayt_text)(int h, void *owner, const char *text, int length);
  void (*on_nop)(int h, void *owner);
  void (*on_baud)(int h, void *owner, const qvnvt_cache_entry *entry);
  void (*on_datasize)(int h, void *owner, const qvnvt_cache_entry *entry);
  void (*on_parity)(int h, void *owner, const qvnvt_cache_entry *entry);
  void (*on_control)(int h, void *owner, const qvnvt_cache_entry *entry);
  void (*on_stopsize)(int h, void *owner, const qvnvt_cache_entry *entry);
  // Every complete telnet command sequence received, and the AYT answer text.
  void (*on_telnet)(int h, void *owner, const uint8_t *bytes, int count);
  void (*on_cmd_sent)(int h, void *owner, const uint8_t *bytes, int count);
  void (*on_listen)(int h, void *owner);
  void (*on_listen_failed)(int h, void *owner, const qv_error_record *error);
  void (*on_tea_failed)(int h, void *owner, const qv_error_record *error, const char *ip, int port);
  void (*on_tea_ok)(int h, void *owner, const char *ip, int port);
};

// ---- module -------------------------------------------------------------
int qvnvt_init();   // also starts the module thread (code 37 when it cannot)
int qvnvt_uninit(); // last one: closes every handle, joins the module thread (36)
int qvnvt_count_ref2zero();
int qvnvt_error(int h, qv_error_record *out);
int qvnvt_error_print(int h);
void qvnvt_clr_settings_struct(qvnvt_settings *s); // zeroes it, input_width 8
void qvnvt_clr_callback_struct(int h, qvnvt_callbacks *c);

// ---- handles ------------------------------------------------------------
// Client: connects to host:port on the new handle's worker. Server: listens on
// host (a dotted address) and port; port 0 takes a free port, which
// qvnvt_get_ip_port reports once listening. A second listening handle on the
// same host and non-zero port: code 15. Host missing or of 100 characters or
// more: 13; settings missing: 85.
int qvnvt_open(const char *host, int port, const qvnvt_settings *settings, void *owner);
int qvnvt_open_finish(int h); // 0 when connected (server: a device is connected)
int qvnvt_close(int h);
int qvnvt_client_close(int h); // server with single_client: drop the device; else code 2
// Host text (room for QVNVT_HOST_MAX) and port of an active handle; code 40 otherwise.
int qvnvt_get_ip_port(int h, char *host, int *port);
int qvnvt_ptr_copy(int h, void *owner);

// ---- data ---------------------------------------------------------------
int qvnvt_write_tx(int h, const uint8_t *bytes, int count);  // 72 count, 75 full, 40
int qvnvt_read_rx(int h, uint8_t *buffer, int *count);       // count in: room, out: copied
int qvnvt_send_cmd(int h, const uint8_t *bytes, int length); // 81 for 257 or more, 75 pending

// ---- line settings --------------------------------------------------------
int qvnvt_set_tty_settings(int h, const qvnvt_tty_settings *s); // 73 for an unknown baud rate
int qvnvt_get_tty_settings(int h);
int qvnvt_get_tty_settings_cache(int h, qvnvt_tty_cache *out);

// ---- outputs and inputs --------------------------------------------------
int qvnvt_set_out_pin(int h, int pin, int value); // 72 for pin outside 0..7 or value not 0/1
int qvnvt_clr_out_pin(int h, int pin);
int qvnvt_set_out(int h, uint8_t outputs);
int qvnvt_clr_out(int h);
int qvnvt_get_out(int h);
int qvnvt_get_out_cache(int h, qvnvt_outputs *out); // 74 when no answer yet
int qvnvt_get_in(int h);
int qvnvt_get_in_cache(int h, qvnvt_inputs *out); // 74 when no answer yet
// Waits for the next input change notice; -1 with code 1 after timeout_s.
int qvnvt_wait_in_change(int h, qvnvt_inputs *out, int timeout_s);
int qvnvt_in_change2callback(int h, const qvnvt_callbacks *c); // null: none

// ---- probes ---------------------------------------------------------------
int qvnvt_loop_ayt(int h, int seconds); // 0 switches off
int qvnvt_loop_nop(int h, int seconds);
int qvnvt_get_ayt(int h);
int qvnvt_get_ayt_cache(int h, qvnvt_ayt *out);    // 74 when no answer yet
int qvnvt_get_nop_cache(int h, int32_t *time_out); // 74 when none

// ---- completion -------------------------------------------------------------
int qvnvt_finish(int h, int request); // 0 finished; -1 code 1 not yet; code 2 bad type
int qvnvt_wait_finish(int h, int request, int timeout_s); // -1 code 1 after the time-out
