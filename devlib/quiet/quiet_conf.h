#pragma once
// The quiet configuration family: reads a KB2 device's settings from its
// configuration port (TCP, port 99 by default) as the "Q1" dump, writes a
// record back as one command per set field, or sends one command.
//
// Life: qvquiet_conf_init starts the family and its monitor thread (counted;
// a second init fails with code 80 but is counted), qvquiet_conf_open claims
// a module (1..100) for one device, qvquiet_conf_read / _write / _send_cmd
// start one request at a time on a session thread of its own, which ends in
// exactly one callback of that request (done or failed), unless the module
// is closed first: after qvquiet_conf_close has returned, no callback of that
// module runs any more. A request that failed leaves the module refusing
// further requests (code 17) until it is closed and opened again.
//
// Results: 0 (or a module number) on success, -1 on failure with the reason
// in the module's error record (slot 0 for failures not tied to a module),
// readable with qvquiet_conf_error. Every function may be called from any
// thread. Callbacks run on the module's session thread; they may start the
// next request or close the module, and must not block for long.
#include "devlib/core/error.h"
#include "devlib/quiet/quiet_config.h"

#include <cstdint>

constexpr int QVQUIET_HOST_MAX = 100;   // host text: fewer characters than this
constexpr int QVQUIET_COMMAND_TEXT = 8; // command text of a request: fewer than this
constexpr int QVQUIET_REPLY_MAX = 399;  // characters kept of one reply
constexpr int QVQUIET_DEFAULT_PORT = 99;

enum qvquiet_action { QVQUIET_READ = 1, QVQUIET_WRITE = 2, QVQUIET_COMMAND = 3 };

using qvquiet_event_cb = void (*)(int module, void *context);
using qvquiet_error_cb = void (*)(int module, void *context, const qv_error_record *error);
using qvquiet_read_cb = void (*)(int module, void *context, const qvquiet_config *config);

struct qvquiet_conf_settings {
  void *context;           // handed to every callback
  int32_t tea;             // nonzero: answer the device's TEA challenge first
  int32_t connect_timeout; // one-second waits for the connection (at least one is made)
  int32_t reply_timeout;   // seconds to wait for each reply of the device
  uint32_t tea_key[4];     // key words k0..k3 of the challenge answer
  qvquiet_event_cb on_connected;
  qvquiet_error_cb on_connect_failed;
  qvquiet_read_cb on_read_done; // the record is valid during the call only
  qvquiet_error_cb on_read_failed;
  qvquiet_event_cb on_write_done;
  qvquiet_error_cb on_write_failed;
  qvquiet_event_cb on_command_done;
  qvquiet_error_cb on_command_failed;
  qvquiet_error_cb on_auth_failed; // TEA challenge failed (codes 76, 79)
};

int qvquiet_conf_init();
// Releases one counted init (code 80 while others remain); the last one
// closes every open module and stops the monitor thread.
int qvquiet_conf_uninit();
// Forgets surplus inits so that the next qvquiet_conf_uninit stops the family.
int qvquiet_count_ref2zero();

// Defaults: no context, no TEA, connect time-out 5, reply time-out 10, key
// 0,0,0,0, no callbacks. 0.
int qvquiet_conf_clr_settings_struct(qvquiet_conf_settings *settings);

// Claims a module for `host` (name or dotted address, fewer than 100
// characters: else code 13) and `port` (1..65535: else code 72). The
// settings are copied; null means the defaults. Modules are handed out in
// turn 1, 2, ..., 99, afterwards the lowest free one; none free: code 18.
int qvquiet_conf_open(const char *host, int port, const qvquiet_conf_settings *settings);
// Ends a running session at its next wait without any callback, closes the
// module's connection and frees the module. A session that does not end
// within 3000 ms: code 39, -1 (it frees the module itself when it ends).
int qvquiet_conf_close(int module);

// Start a request; refused with code 17 while the previous one has not
// finished, code 38 when the session thread cannot start.
int qvquiet_conf_read(int module);
// `command` is sent as given (fewer than 8 characters, else code 81).
int qvquiet_conf_send_cmd(int module, const char *command);
// Sends "Q1\r", one command per set field of `config` in the order of the
// parameter kinds (waiting for each answer at most the reply time-out, code
// 19), then `command` (null: none). No set field: code 74, before any
// connection; a text field holding a control character: code 73. The record
// becomes the module's record.
int qvquiet_conf_write(int module, const qvquiet_config *config, const char *command);

// `kind` 0..2 (else code 2). 0 when the module's request has finished;
// otherwise -1 with code 1 while it runs, or with the failure's code when it
// failed.
int qvquiet_conf_finish(int module, int kind);
// As qvquiet_conf_finish, after waiting at most `seconds` for the request to
// end (the monitor thread ends the wait, checking once a second).
int qvquiet_conf_wait_finish(int module, int kind, int seconds);

// Copies the module's record once its request has finished (code 74 else).
int qvquiet_conf_read_cache(int module, qvquiet_config *config);

int qvquiet_conf_error(int module, qv_error_record *record);
int qvquiet_conf_error_print(int module);
