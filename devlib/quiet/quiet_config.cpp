/*
 * Maps each parameter kind of qvquiet_config to its dump key, command prefix, field type and place
 * in the record, and builds every record operation on that table. qvquiet_conf_clr marks every
 * field unset (int32 -1, byte 255, empty text). Two checks look for a set field and for control
 * characters in texts, and qvquiet_format_command prints the command of one kind.
 * qvquiet_store_item finds a dump item's row by key and converts the value with qvquiet_parse_int,
 * or copies text with truncation.
 */
#include "devlib/quiet/quiet_config.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

enum class FieldType { Int32, Int8, Text };

// One row per kind: key identifies the item in a dump, prefix starts the command, and offset with
// size locate the field, so every operation works on the raw bytes of the record.
struct Param {
  const char *key;    // as in the dump: "I", "&B", "%K0"
  const char *prefix; // as printed before the value in a command
  FieldType type;
  size_t offset;
  size_t size; // text fields: room including the terminator
};

// Each macro builds a row from a record member; int sizes are fixed at 4 and 1, while text rows
// take the member's full array size.
#define QV_I32(key, prefix, f)                                                                     \
  { key, prefix, FieldType::Int32, offsetof(qvquiet_config, f), 4 }
#define QV_I8(key, prefix, f)                                                                      \
  { key, prefix, FieldType::Int8, offsetof(qvquiet_config, f), 1 }
#define QV_TXT(key, prefix, f)                                                                     \
  { key, prefix, FieldType::Text, offsetof(qvquiet_config, f), sizeof(qvquiet_config::f) }

// Index = parameter kind = the order in which a write sends the commands.
const Param kParams[QVQUIET_PARAM_KINDS] = {
    QV_TXT("I", "I", I),
    QV_I32("J", "J", J),
    QV_TXT("M", "M", M),
    QV_TXT("G", "G", G),
    QV_TXT("W", "W", W),
    QV_TXT("N", "N", N),
    QV_I32("X", "X", X),
    QV_TXT("Y", "Y", Y),
    QV_TXT("S", "S", S),
    QV_I32("U", "U", U),
    QV_I8("T", "T", T),
    QV_I8("V", "V", V),
    QV_I8("K", "K", K),
    QV_I8("E", "E", E),
    QV_I32("&B", "&B", amp_B),
    QV_I8("&D", "&D", amp_D),
    QV_I8("&P", "&P", amp_P),
    QV_I8("&S", "&S", amp_S),
    QV_I8("&C", "&C", amp_C),
    QV_I8("&R", "&R", amp_R),
    QV_I32("&T", "&T", amp_T),
    QV_I32("&G", "&G", amp_G),
    QV_I8("&H", "&H", amp_H),
    QV_I8("%A", "%A", pct_A),
    QV_TXT("%K0", "%K0:", pct_K0),
    QV_TXT("%K1", "%K1:", pct_K1),
    QV_TXT("%K2", "%K2:", pct_K2),
    QV_TXT("%K3", "%K3:", pct_K3),
    QV_I8("%S", "%S", pct_S),
    QV_I32("#T", "#T", hash_T),
    QV_I32("#A", "#A", hash_A),
    QV_I32("#B", "#B", hash_B),
    QV_I32("#C", "#C", hash_C),
    QV_I32("#D", "#D", hash_D),
    QV_I32("#X", "#X", hash_X),
    QV_I32("#Y", "#Y", hash_Y),
    QV_I32("#Z", "#Z", hash_Z),
    QV_I32("#W", "#W", hash_W),
    QV_I8("*L", "*L", star_L),
    QV_I32("*P", "*P", star_P),
    QV_TXT("*S", "*S", star_S),
    QV_TXT("*M", "*M", star_M),
    QV_TXT("*X", "*X", star_X),
    QV_TXT("*Y", "*Y", star_Y),
    QV_I32("*E", "*E", star_E),
    QV_I32("A", "A", A),
    QV_I8("&F", "&F", amp_F),
    QV_I32("*A", "*A", star_A),
    QV_I32("*B", "*B", star_B),
    QV_I32("*C", "*C", star_C),
    QV_I8("&V", "&V", amp_V),
    QV_I32("B", "B", B),
    QV_I32("P", "P", P),
};

#undef QV_I32
#undef QV_I8
#undef QV_TXT

constexpr int kFirstK = 24; // kinds 24..27 are %K0..%K3

// Byte address of a row's field inside the record.
char *at(qvquiet_config *rec, const Param &p) {
  return reinterpret_cast<char *>(rec) + p.offset;
}
const char *at(const qvquiet_config &rec, const Param &p) {
  return reinterpret_cast<const char *>(&rec) + p.offset;
}

// Copies the four bytes rather than casting the pointer, so the field is read through char access
// only.
int32_t get_i32(const qvquiet_config &rec, const Param &p) {
  int32_t v;
  std::memcpy(&v, at(rec, p), sizeof v);
  return v;
}

// Unset markers match qvquiet_conf_clr: -1, byte 255 and empty text. A zero value therefore counts
// as set, while a byte field holding 255 counts as unset.
bool is_set(const qvquiet_config &rec, const Param &p) {
  switch (p.type) {
  case FieldType::Int32:
    return get_i32(rec, p) != -1;
  case FieldType::Int8:
    return static_cast<uint8_t>(*at(rec, p)) != 255;
  case FieldType::Text:
    return *at(rec, p) != '\0';
  }
  return false;
}

// Ints keep the parsed value and bytes its low 8 bits ("8" stores 8). Text is cut to size-1
// characters and the rest of the field zeroed, so a 600-character N keeps only what fits and stays
// terminated.
void store_value(qvquiet_config *rec, const Param &p, const char *value, size_t len) {
  char *field = at(rec, p);
  switch (p.type) {
  case FieldType::Int32: {
    const int32_t v = qvquiet_parse_int(value, len);
    std::memcpy(field, &v, sizeof v);
    break;
  }
  case FieldType::Int8:
    *field = static_cast<char>(static_cast<uint8_t>(qvquiet_parse_int(value, len)));
    break;
  case FieldType::Text: {
    const size_t n = len < p.size - 1 ? len : p.size - 1;
    std::memcpy(field, value, n);
    std::memset(field + n, 0, p.size - n);
    break;
  }
  }
}

} // namespace

int qvquiet_conf_clr(qvquiet_config *rec) {
  if (rec == nullptr)
    return -1;
  // Zeroing first empties every text field; then the int and byte fields get their unset markers.
  std::memset(rec, 0, sizeof *rec);
  for (const Param &p : kParams) {
    if (p.type == FieldType::Int32) {
      const int32_t unset = -1;
      std::memcpy(at(rec, p), &unset, sizeof unset);
    } else if (p.type == FieldType::Int8) {
      *at(rec, p) = static_cast<char>(255);
    }
  }
  return 0;
}

bool qvquiet_config_has_set_field(const qvquiet_config &rec) {
  for (const Param &p : kParams)
    if (is_set(rec, p))
      return true;
  return false;
}

// Scans each text field up to its terminator or its end, failing on a byte below 0x20 or DEL. E.g.
// "x\rR" fails, since its carriage return would end the command early: every command ends with \r.
bool qvquiet_config_texts_clean(const qvquiet_config &rec) {
  for (const Param &p : kParams) {
    if (p.type != FieldType::Text)
      continue;
    const char *t = at(rec, p);
    for (size_t i = 0; i < p.size && t[i] != '\0'; ++i)
      if (static_cast<unsigned char>(t[i]) < 0x20 || t[i] == 0x7f)
        return false;
  }
  return true;
}

// Returns the command's length, or 0 for a kind out of range, a null out or an unset field; out
// needs room for QVQUIET_COMMAND_MAX. E.g. J = 4001 gives "J4001\r" (6 characters), and %K1 "ABCD"
// gives "%K1:ABCD\r".
size_t qvquiet_format_command(const qvquiet_config &rec, int kind, char *out) {
  if (kind < 0 || kind >= QVQUIET_PARAM_KINDS || out == nullptr)
    return 0;
  const Param &p = kParams[kind];
  if (!is_set(rec, p))
    return 0;
  int n = 0;
  switch (p.type) {
  case FieldType::Int32:
    n = std::snprintf(out, QVQUIET_COMMAND_MAX, "%s%i\r", p.prefix, get_i32(rec, p));
    break;
  case FieldType::Int8:
    // The byte is printed as a signed value.
    n = std::snprintf(out, QVQUIET_COMMAND_MAX, "%s%i\r", p.prefix,
                      static_cast<int>(static_cast<int8_t>(*at(rec, p))));
    break;
  case FieldType::Text: // a field filled without terminator stops at its end
    n = std::snprintf(out, QVQUIET_COMMAND_MAX, "%s%.*s\r", p.prefix,
                      static_cast<int>(strnlen(at(rec, p), p.size)), at(rec, p));
    break;
  }
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void qvquiet_store_item(qvquiet_config *rec, const char *item, size_t len) {
  if (rec == nullptr || item == nullptr || len == 0)
    return;
  // A %K item has the form "%Kd:value" with d 0..3; anything else, such as "%K1x", is dropped.
  if (len >= 4 && item[0] == '%' && item[1] == 'K') {
    const int digit = item[2] - '0';
    if (digit < 0 || digit > 3 || item[3] != ':')
      return;
    // A lower %K also fills the higher ones; a device that lists them in
    // order so leaves each with its own value.
    for (int k = digit; k < 4; ++k)
      store_value(rec, kParams[kFirstK + k], item + 4, len - 4);
    return;
  }
  // Keys that start with a mark character are two characters long, the others one: "&B19200"
  // splits into &B and 19200, "J77" into J and 77.
  const bool marked = item[0] == '&' || item[0] == '#' || item[0] == '*' || item[0] == '%';
  const size_t keyLen = marked ? 2 : 1;
  // A lone mark such as "&" has no key and is dropped.
  if (len < keyLen)
    return;
  // Linear search by key; an item whose key matches no row, such as "=", changes nothing.
  for (int kind = 0; kind < QVQUIET_PARAM_KINDS; ++kind) {
    const Param &p = kParams[kind];
    if (kind >= kFirstK && kind < kFirstK + 4)
      continue;
    if (std::strlen(p.key) == keyLen && std::memcmp(p.key, item, keyLen) == 0) {
      store_value(rec, p, item + keyLen, len - keyLen);
      return;
    }
  }
}

// Skips leading whitespace, then takes one sign and the digits up to the first non-digit, so
// "19200x" gives 19200 and text without digits gives 0.
int32_t qvquiet_parse_int(const char *text, size_t len) {
  size_t i = 0;
  while (i < len && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  if (i < len && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  long long v = 0;
  for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Capping at INT32_MAX + 1 lets "-2147483648" reach INT32_MIN, while "99999999999" ends at
    // INT32_MAX.
    if (v > static_cast<long long>(INT32_MAX) + 1)
      v = static_cast<long long>(INT32_MAX) + 1; // keep saturating, no overflow
  }
  if (negative)
    return static_cast<int32_t>(-v < INT32_MIN ? INT32_MIN : -v);
  return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v);
}
