#pragma once
// UDP search and setup of devices on the local segment (one worker thread per
// process), and reading/writing device names over HTTP after them.
//
// The caller requests a search or a setup; the worker runs it and reports the
// end through the callback set, always while holding the family mutex (which
// is recursive, so a callback may read the table). Everything returns 0 on
// success and -1 on failure; qvudps_error tells why (a free text, see the
// messages in udps.cpp and udps_xml.cpp).
#include "devlib/core/error.h"

#include <cstdint>

constexpr int MAX_MODULES = 100;

// One device that answered a search; zeroed before each search. Texts are
// NUL-terminated. 368 bytes (the copy size of qvudps_record_copy).
struct qvudps_module {
  uint16_t port;     // service port (reply bytes 30-31)
  uint16_t web_port; // web server port, valid when has_web_port
  char name[101];
  char ip[16];
  char addr_m[16];
  char addr_f[16];
  char addr_w[16];
  char addr_x[16];
  char firmware[12];
  uint8_t raw_32[8];
  uint8_t raw_40[8];
  char type_name[101];
  uint8_t ext_flag3, ext_flag4, ext_flag5, ext_flag2, ext_flag6;
  uint16_t ext_value6, ext_value7;
  uint8_t raw_22, raw_23;
  char mac[18];
  uint8_t has_name;
  uint8_t flag0, flag1, flag2, flag3, flag4, flag5;
  uint8_t fw_major, fw_minor, fw_release;
  uint16_t type;
  uint8_t has_web_port;
  uint8_t use_setup_key;
  uint8_t raw_28, raw_29;
  uint8_t reserved[8]; // zero
};
static_assert(sizeof(qvudps_module) == 368, "device record size");

using qvudps_done_cb = void (*)(void *requester);
using qvudps_failed_cb = void (*)(void *requester, const qv_error_record *error);

struct qvudps_callback_struct {
  qvudps_done_cb on_search_done;
  qvudps_done_cb on_setup_done;
  qvudps_failed_cb on_search_failed;
  qvudps_failed_cb on_setup_failed;
};

int qvudps_init();
int qvudps_uninit();
int qvudps_callback(const qvudps_callback_struct *callbacks); // null clears
void qvudps_clr_callback_struct(qvudps_callback_struct *callbacks);
// Forgets `requester` as search and setup requester (an object going away).
void qvudps_clr_ptr(void *requester);

int qvudps_search(int names, void *requester);
int qvudps_setup(const qvudps_module *record, int names, void *requester);
int qvudps_search_finish(); // 0 when the last search has finished
int qvudps_setup_finish();  // 0 when the last setup has finished

int qvudps_count();
// Pointer to the record at the read cursor, cursor advanced; -1 at the end.
int qvudps_record(qvudps_module **record);
int qvudps_record_copy(qvudps_module *out);
void qvudps_rewind();

int qvudps_error(qv_error_record *out);
int qvudps_error_print();

void qvudps_set_tea_keys(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3);
void qvudps_set_setup_tea_keys(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3);
