#pragma once
// Values the device firmware shares with the search, and where datagrams go.
// Each is defined once here with its built-in default and can be replaced
// before a search (tests point the search at a simulator on 127.0.0.1).
#include "devlib/core/tea.h"

#include <cstdint>
#include <string>

struct qvudps_config {
  uint32_t search_key[4]{};      // TEA words of the search key
  std::string vendor_text;       // 16 characters, bytes 32-47 of a search request
  std::string destination;       // dotted address every datagram is sent to
  uint16_t destination_port = 0; // and its port
  uint16_t local_port_first;     // the socket binds to the first free port from
  uint16_t local_port_last;      // local_port_first down to local_port_last
  std::string kb4_fw_prefix;     // firmware-name prefix of a valid KB4 status document
  int setup_pause_ms = 0;        // the device restarts its network after a setup
};

// Built-in defaults.
qvudps_config qvudps_default_config();
// The values in force (a copy); replacing them does not change the search key
// words already set with qvudps_set_tea_keys.
qvudps_config qvudps_get_config();
void qvudps_set_config(const qvudps_config &config);

// The search key of a configuration, with the TEA delta.
qv_tea_key qvudps_search_key(const qvudps_config &config);

// Model name of a type code ("Reserved for future devices" above 26).
const char *qvudps_model_name(unsigned type);

constexpr unsigned QVUDPS_TYPE_KB2 = 9;
constexpr unsigned QVUDPS_TYPE_KB4 = 20;
constexpr unsigned QVUDPS_TYPE_TAGGED = 31;

// Devices whose name is read and written over HTTP.
bool qvudps_http_name_class(unsigned type);
