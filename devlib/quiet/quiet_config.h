#pragma once
// The configuration record of a KB2 device as its quiet configuration port
// shows it, and the two text forms of its fields: the dump item ("key value",
// read) and the command ("key value" + CR, written).
//
// A field is "unset" while it holds its marker: -1 (32-bit), 255 (8-bit) or
// the empty text. Texts are zero-terminated within their field. The record is
// a plain value; these helpers are pure and may be called from any thread.
#include <cstddef>
#include <cstdint>

struct qvquiet_config {
  int32_t A;
  char mac[18]; // from the dump's first item; never written
  char I[18];   // device IP address
  int32_t J;    // device data port
  char M[16], G[16], W[16], N[16];
  int32_t X;
  char Y[8];
  char S[16]; // IP of the downloading PC, "0.0.0.0" when the device only listens
  int32_t U;  // port of the downloading PC
  int32_t B;  // protocol retry
  int32_t P;  // upload interval code
  uint8_t T, V, K, E;
  int32_t amp_B; // serial baud rate
  uint8_t amp_D, amp_P, amp_S, amp_C, amp_R;
  int32_t amp_T, amp_G;
  uint8_t amp_H, amp_V;
  uint8_t pct_A;
  char pct_K0[16], pct_K1[16], pct_K2[16], pct_K3[16];
  uint8_t pct_S;
  int32_t hash_T, hash_A, hash_B, hash_C, hash_D, hash_X, hash_Y, hash_Z, hash_W;
  uint8_t star_L;
  int32_t star_P;
  char star_S[16], star_M[16], star_X[16], star_Y[16];
  int32_t star_E;
  uint8_t amp_F;                  // flash buffer
  int32_t star_A, star_B, star_C; // trigger pattern, mask, length
};

constexpr int QVQUIET_PARAM_KINDS = 53; // commands 0..52, in the order a write sends them
constexpr size_t QVQUIET_COMMAND_MAX = 128;

// Sets every field to its unset marker. 0.
int qvquiet_conf_clr(qvquiet_config *rec);

// True when at least one field (other than mac) is set.
bool qvquiet_config_has_set_field(const qvquiet_config &rec);

// True when no set text field holds a control character (a CR or LF in a
// value would split its command into two).
bool qvquiet_config_texts_clean(const qvquiet_config &rec);

// The command of parameter kind 0..52 for `rec`, with its carriage return,
// into `out` (QVQUIET_COMMAND_MAX chars of room). Returns its length, or 0
// when the field is unset or the kind is out of range. 8-bit values are
// printed as signed numbers.
size_t qvquiet_format_command(const qvquiet_config &rec, int kind, char *out);

// Stores one dump item (not the first one) by its key: one letter, a mark
// (&, #, *, %) and a letter, or "%K<d>:" for the four %K texts, where %K<d>
// also sets every higher %K. Numbers are read as decimal integers, texts cut
// to their field. An unknown key is ignored. `item` need not be terminated.
void qvquiet_store_item(qvquiet_config *rec, const char *item, size_t len);

// Reads a decimal integer as the C library's atoi does (leading blanks, a
// sign, digits up to the first other character), within `len` characters;
// values beyond 32 bits saturate.
int32_t qvquiet_parse_int(const char *text, size_t len);
