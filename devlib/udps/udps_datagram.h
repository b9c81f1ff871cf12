#pragma once
// The datagrams of the search and the setup, as pure functions over bytes.
#include "devlib/core/tea.h"
#include "devlib/udps/udps.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t QVUDPS_DATAGRAM = 48;
constexpr size_t QVUDPS_REPLY_BUFFER = 512;

// The 48-byte search request with the given 16-character vendor text (cut or
// padded with NULs).
std::vector<uint8_t> qvudps_search_request(const std::string &vendor_text);

// Parses one reply. Fills `out` (zeroed first) and the six raw MAC bytes and
// returns true; false for a datagram to ignore (shorter than 48 bytes, or its
// authentication code does not verify with `key`). Only the first 512 bytes
// are looked at, as the worker reads no more.
bool qvudps_parse_reply(const uint8_t *data, size_t len, const qv_tea_key &key, qvudps_module *out,
                        uint8_t mac_raw[6]);

// "AA:BB:CC:DD:EE:FF" into out[18].
void qvudps_format_mac(const uint8_t mac[6], char out[18]);

// The setup datagram for `found` (the table record, with its raw MAC bytes)
// carrying the request's addresses, port, flags and, for a tagged device, its
// name; signed with `key`. Also stores the new flag bits into found->raw_28.
std::vector<uint8_t> qvudps_setup_datagram(qvudps_module *found, const uint8_t mac_raw[6],
                                           const qvudps_module &request, const qv_tea_key &key);
