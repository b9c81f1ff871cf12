#pragma once
// The KB2 download family qvdowtty_*: one TCP link per handle to a KB2 data
// buffer device, as client (connect to it) or server (wait for it), carrying
// RAW serial data (optionally telnet-framed) or a REPBUF replay of the
// device's flash ring, optionally behind a TEA challenge, optionally after
// auto-detecting telnet/TEA/REPBUF from the device's banner.
//
// Every open handle has a worker thread that runs the whole session; all
// callbacks run on it. `on_data` runs without the slot lock held; the bytes
// are valid only during the call and are at most one received chunk's data
// (2048 bytes received; a plain RAW link, once authorised, reads up to 64 KiB).
// When the PC closes a RAW link (close, or a server dropping its device), the
// bytes the device had sent by then are delivered first (a short, bounded
// wait); REPBUF needs no such care, as unconfirmed data is sent again.
// Functions may be called from any thread; they return 0 (or a handle) on
// success and -1 on failure, the reason in the handle's error record
// (qvdowtty_error; handle 0 = module-level record). Handles are 1..100.
#include "devlib/core/error.h"

#include <cstdint>

constexpr int QVDOWTTY_HOST_MAX = 100; // host texts must be shorter

struct qvdowtty_buffer_info {
  uint32_t read_pointer;  // next byte the device will send
  uint32_t write_pointer; // where the device writes new serial data
  uint32_t third_pointer; // passed on only
  uint32_t ring_size;     // bytes (0 when the exponent does not fit 32 bits)
  uint32_t page_size;     // bytes (0 when the exponent does not fit 32 bits)
};

using qvdowtty_data_cb = void (*)(int handle, void *owner, const unsigned char *bytes, int count,
                                  uint32_t read_pointer);
// The second argument is always null.
using qvdowtty_buffer_info_cb = void (*)(int handle, void *unused,
                                         const qvdowtty_buffer_info *info);
using qvdowtty_banner_cb = void (*)(int handle, void *owner, const char *banner, const char *mac,
                                    const char *mode);
using qvdowtty_error_cb = void (*)(int handle, void *owner, const qv_error_record *error);
using qvdowtty_peer_cb = void (*)(int handle, void *owner, const char *ip, int port);
using qvdowtty_event_cb = void (*)(int handle, void *owner);
using qvdowtty_detect_cb = void (*)(int handle, void *owner, int telnet, int tea, int repbuf);
// REPBUF: asked before every SET-POINTER that lets the device forget received
// data (the pointer set after a page, the commit after ten idle seconds, the
// commit when the link is closed or a device dropped). `pointer` holds the
// position after the last byte delivered through on_data (or the device's own
// pointer when nothing was delivered since the last ask). The owner may lower
// it to the first byte it has not stored; the session then goes on from there
// and the device sends the rest again. Return 0 to send it, anything else to
// send nothing this time (the device keeps the data). Unset: sent as it is.
using qvdowtty_commit_cb = int (*)(int handle, void *owner, uint32_t *pointer);

struct qvdowtty_settings {
  int32_t telnet;        // telnet framing; forced to 1 with repbuf
  int32_t tea;           // TEA challenge before any data
  int32_t repbuf;        // REPBUF replay instead of RAW
  int32_t read_all;      // REPBUF: start at the oldest page of the ring
  int32_t reconnect;     // client: reconnect when the device closes
  int32_t delete_buffer; // REPBUF: move the read pointer to the write pointer, then finish
  int32_t auto_detect;   // client: detect telnet, tea and repbuf first; forced to 0 with server
  int32_t server;        // 1: wait for the device; 0: connect to it
  int32_t idle_timeout;  // server: drop a client silent for longer (seconds); 0 = never
  // REPBUF: quiet time (ms) after which the read pointer is committed; 0 = the
  // device's 10 seconds. Checked after each one-second receive round.
  int32_t commit_idle_ms;
  char tea_key[4][9]; // the four 8-digit groups of the key text, zero-terminated
  void *owner;        // second argument of the callbacks
  qvdowtty_data_cb on_data;
  qvdowtty_buffer_info_cb on_buffer_info;
  qvdowtty_banner_cb on_banner;      // banner seen during auto-detection
  qvdowtty_error_cb on_stop;         // the worker ends on its own
  qvdowtty_peer_cb on_connect;       // connected, or a device accepted
  qvdowtty_peer_cb on_disconnect;    // server: the device left or was dropped
  qvdowtty_event_cb on_finish;       // a delete request completed
  qvdowtty_detect_cb on_detect;      // auto-detection result
  qvdowtty_event_cb on_listen;       // server: listening
  qvdowtty_error_cb on_server_error; // server: the device failed authentication
  qvdowtty_commit_cb on_commit;      // REPBUF: the pointer about to be confirmed
};

int qvdowtty_init();
int qvdowtty_uninit();
int qvdowtty_count_ref2zero();
void qvdowtty_clr_settings_struct(qvdowtty_settings *settings);

// Host text: the device address (client role; name or dotted); the server
// role passes "0.0.0.0" and listens on all addresses. Returns 1..100 or -1:
// code 13 (host missing or 100 chars or more), 85 (settings missing), 2 (the
// module is not initialised), 18 (100 handles open), 37 (no worker thread),
// all in slot 0. The settings are copied.
int qvdowtty_open(const char *host, int port, const qvdowtty_settings *settings);
// Stops the worker (committing the REPBUF read pointer first) and frees the
// handle. 0; -1 with code 39 when the worker does not end within 3000 ms.
int qvdowtty_close(int handle);
// Server role: drop the connected device and wait for the next one; 0.
// Client role: code 2, -1.
int qvdowtty_client_close(int handle);
// Data arrive only through on_data: does nothing, 0.
int qvdowtty_read(int handle, void *buffer, int size);

// Server role: the port the handle listens on once `on_listen` has been
// called (useful with port 0, which picks a free one); 0 before.
int qvdowtty_local_port(int handle);

// 1 while the handle's worker is meant to run (cleared by close, or when the
// worker gives up), else 0. Any thread; lets a callback that waits for room
// notice a close.
int qvdowtty_active(int handle);

int qvdowtty_error(int handle, qv_error_record *record);
int qvdowtty_error_print(int handle);
