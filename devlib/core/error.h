#pragma once
// Library error codes and the error record every family keeps per handle slot.
//
// How a family uses it: each slot of a family's table (family.h) holds one
// qv_error_record; the family sets a code with qv_family::set_error (which
// calls qv_error_set under the slot mutex) and copies it out for callers with
// qv_family::error / error_print. Device objects read the same record to build
// their error events. The texts of the table are part of the interface.
#include <cstdint>

constexpr int QV_ERROR_COUNT = 90;
constexpr int QV_ERROR_TEXT_LEN = 104;

struct qv_error_record {
  int32_t errno_value;                // errno of the setting thread at that moment
  int32_t code;                       // library error code 0..89
  char errno_text[QV_ERROR_TEXT_LEN]; // system text of errno_value
  char text[QV_ERROR_TEXT_LEN];       // table text of code
};

// Named codes used by more than one family (the table in error.cpp has all 90).
enum qv_error_code : int32_t {
  QV_ERR_NULL = 0,
  QV_ERR_ACTION_NOT_FINISH = 1,
  QV_ERR_ACTION_NOT_VALID = 2,
  QV_ERR_INDEX_NOT_FOUND = 3,
  QV_ERR_INDEX_NOT_VALID = 4,
  QV_ERR_MEMORY = 5,
  QV_ERR_IP_NOT_VALID = 13,
  QV_ERR_IP_PORT_IN_USE = 15,
  QV_ERR_ID_NOT_FOUND = 16,
  QV_ERR_ID_IN_USE = 17,
  QV_ERR_NO_FREE_SLOT = 18,
  QV_ERR_TIMEOUT = 19,
  QV_ERR_SEM_INIT = 20,
  QV_ERR_SEM_POST = 21,
  QV_ERR_SEM_WAIT = 22,
  QV_ERR_MUTEX_INIT = 23,
  QV_ERR_MUTEX_LOCK = 24,
  QV_ERR_MUTEX_UNLOCK = 25,
  QV_ERR_SOCKET_INIT = 26,
  QV_ERR_SOCKET_CREATE = 27,
  QV_ERR_SOCKET_CONNECT = 28,
  QV_ERR_SOCKET_NONBLOCK = 29,
  QV_ERR_SELECT_WRITE = 30,
  QV_ERR_SELECT_READ = 31,
  QV_ERR_SELECT = 32,
  QV_ERR_SELECT_TIMEOUT = 33,
  QV_ERR_RECV = 34,
  QV_ERR_SEND = 35,
  QV_ERR_THREAD0_NOT_EXIT = 36,
  QV_ERR_THREAD0_CREATE = 37,
  QV_ERR_THREAD_CREATE = 38,
  QV_ERR_THREAD_NOT_EXIT = 39,
  QV_ERR_THREAD_NOT_RUN = 40,
  QV_ERR_NO_DATA = 74,
  QV_ERR_BUFFER_FULL = 75,
  QV_ERR_CHECKSUM = 76,
  QV_ERR_PAGE_ALLOC = 77,
  QV_ERR_BUFFER_ALLOC = 78,
  QV_ERR_TEA_AUTH = 79,
  QV_ERR_MODULE_IN_USE = 80,
  QV_ERR_LENGTH = 81,
  QV_ERR_NULL_POINTER = 85,
  QV_ERR_SERVER_CREATE = 86,
  QV_ERR_CLIENT_CONNECT = 87,
  QV_ERR_RESOLVE = 89,
};

// Copies the text of table entry `index` (0..89) into `out` (at least 104
// chars). An index outside the table gives the text of entry 0.
void qv_error_i2s(int index, char *out);

// The table text of `code`, entry 0 ("NULL") for a code outside the table.
const char *qv_error_text(int code);

// Fills `rec` with `code` (stored as given; a code outside the table gets the
// text of entry 0), the errno value `sys_errno` and its system text.
void qv_error_fill(qv_error_record *rec, int code, int sys_errno);

// One printed line: "%s (%i): %s (%i)\n" (text, code, system text, errno).
void qv_error_print_record(const qv_error_record &rec);
