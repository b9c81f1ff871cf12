#pragma once
// Per-handle state of the download family, kept in the handle's slot. Only
// the handle's worker touches it after open, except `drop_request`, which the
// caller sets under the slot mutex.
#include "devlib/core/socket.h"
#include "devlib/core/tea.h"
#include "devlib/dowtty/dowtty.h"
#include "devlib/dowtty/stream_parser.h"

#include <cstdint>
#include <string>
#include <vector>

struct qvdowtty_session {
  qvdowtty_settings set{};
  char host[QVDOWTTY_HOST_MAX] = {};
  int port = 0;
  char ip[QV_IP_TEXT] = {};      // resolved address (client role)
  char peer_ip[QV_IP_TEXT] = {}; // connected device (server role); empty when none
  int peer_port = -1;
  int sock = -1;
  int listen_sock = -1;
  qv_tea_key key{};

  int auth = 1; // 0 waiting for the peer's token, 1 authorised, 2 answer sent
  uint8_t token[QV_TEA_TOKEN_LEN] = {};
  int token_len = 0;         // token bytes collected so far
  uint8_t challenge[9] = {}; // server: the 8 kept challenge bytes
  int64_t last_activity_ms = 0;

  qvdowtty_stream_parser parser;
  bool fatal_no_buffer = false; // a data byte arrived without a delivery buffer

  // REPBUF
  uint32_t read_ptr = 0, set_ptr = 0, write_ptr = 0, third_ptr = 0;
  uint32_t ring_size = 0, page_size = 0; // 0 = not known
  uint32_t page_counter = 0, page_offset = 0;
  bool first_cycle = true, ptr_valid = false, commit_sent = false;

  bool client_connected = false;
  bool drop_request = false;

  // Auto-detection
  bool detecting = false;
  int detect_phase = 0;
  bool banner_seen = false;
  std::string banner_mode;

  std::vector<uint8_t> delivery; // its size is its capacity
  size_t delivery_count = 0;
  std::vector<uint8_t> detect; // raw chunks while detecting
  size_t detect_count = 0;
};
