/*
 * Builds and parses the 48-byte search and setup datagrams. A reply holds the MAC in bytes 0-5,
 * five IPv4 addresses, firmware and type packed into bytes 22-23, flag bits in byte 28 and the
 * port in bytes 30-31, and is accepted only if its authentication code checks with the key. Type
 * 31 replies add tag-length-value fields from byte 48; other types get their capabilities from a
 * fixed table by type. A setup datagram echoes the stored reply bytes, adds the requested values
 * and is signed over its first 40 bytes.
 */
#include "devlib/udps/udps_datagram.h"

#include "devlib/udps/udps_config.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace {

void addr_text(const uint8_t *p, char out[16]) {
  std::snprintf(out, 16, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
}

// A text that is not a valid address gives 255.255.255.255.
void addr_bytes(const char *text, uint8_t *p) {
  in_addr a{};
  char buf[16];
  // Copied into 16 bytes first, so a longer or unterminated text is cut to 15 characters before
  // parsing.
  std::snprintf(buf, sizeof buf, "%s", text);
  if (inet_pton(AF_INET, buf, &a) != 1)
    a.s_addr = INADDR_NONE;
  std::memcpy(p, &a.s_addr, 4);
}

// Numbers in tags: one byte, or two big-endian; any other length reads 0.
unsigned tag_number(const uint8_t *v, unsigned len) {
  if (len == 1)
    return v[0];
  if (len == 2)
    return unsigned(v[0]) << 8 | v[1];
  return 0;
}

// At most 100 bytes then a NUL; a 150-byte name keeps its first 100.
void tag_text(const uint8_t *v, unsigned len, char out[101]) {
  const unsigned n = len < 100 ? len : 100;
  std::memcpy(out, v, n);
  out[n] = 0;
}

bool in(unsigned t, unsigned lo, unsigned hi) {
  return t >= lo && t <= hi;
}

// For example, type 9 gets no web port, sets ext_flag3, ext_flag4 and ext_flag6, and gets has_name
// 0. ext_flag5 = 1 and ext_value6 = 99 are set for every type.
void untagged_capabilities(qvudps_module *m) {
  const unsigned t = m->type;
  if (in(t, 2, 6) || t == 8 || in(t, 10, 17) || in(t, 20, 26)) {
    m->has_web_port = 1;
    m->web_port = m->port;
  }
  if (t == 2 || in(t, 13, 17) || t == 20 || in(t, 22, 26))
    m->ext_flag2 = 1;
  if (t == 0 || t == 7 || t == 9 || t == 18 || t == 19)
    m->ext_flag3 = m->ext_flag4 = m->ext_flag6 = 1;
  m->ext_flag5 = 1;
  m->ext_value6 = 99;
  m->has_name = qvudps_http_name_class(t) ? 1 : 0;
  m->ext_value7 = 0;
}

// Ends at tag 0xFF, at a tag with no length byte, or at a value that would run past len; unknown
// tags are skipped by their length. A later tag overwrites what an earlier one set.
void walk_tags(const uint8_t *data, size_t len, qvudps_module *m) {
  size_t i = QVUDPS_DATAGRAM;
  while (i < len) {
    const uint8_t tag = data[i];
    if (tag == 0xFF || i + 1 >= len)
      break;
    const unsigned vlen = data[i + 1];
    const uint8_t *v = data + i + 2;
    if (i + 2 + vlen > len)
      break; // a value running past the datagram is not trusted
    switch (tag) {
    case 1: {
      // An empty value clears every capability bit.
      const uint8_t c = vlen >= 1 ? v[0] : 0;
      m->use_setup_key = c & 1;
      m->has_web_port = (c >> 1) & 1;
      m->ext_flag2 = (c >> 2) & 1;
      m->ext_flag3 = (c >> 3) & 1;
      m->ext_flag4 = (c >> 4) & 1;
      m->ext_flag5 = (c >> 5) & 1;
      m->ext_flag6 = (c >> 6) & 1;
      break;
    }
    case 2:
      tag_text(v, vlen, m->name);
      m->has_name = 1;
      break;
    case 3:
      tag_text(v, vlen, m->type_name);
      break;
    case 4:
      m->type = uint16_t(tag_number(v, vlen));
      break;
    case 5:
      m->web_port = uint16_t(tag_number(v, vlen));
      break;
    case 6:
      m->ext_value6 = uint16_t(tag_number(v, vlen));
      break;
    case 7:
      m->ext_value7 = uint16_t(tag_number(v, vlen));
      break;
    default:
      break;
    }
    i += 2 + vlen;
  }
}

} // namespace

// Bytes 0-5 are 0xFF, 6-31 a fixed text, and 32-47 the vendor text, padded with NULs when shorter
// than 16.
std::vector<uint8_t> qvudps_search_request(const std::string &vendor_text) {
  std::vector<uint8_t> d(QVUDPS_DATAGRAM, 0);
  std::memset(d.data(), 0xFF, 6);
  std::memcpy(d.data() + 6, "IIIIMMMMFFFFWWWWUC12345678", 26);
  std::memcpy(d.data() + 32, vendor_text.data(), vendor_text.size() < 16 ? vendor_text.size() : 16);
  return d;
}

void qvudps_format_mac(const uint8_t mac[6], char out[18]) {
  std::snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
}

bool qvudps_parse_reply(const uint8_t *data, size_t len, const qv_tea_key &key, qvudps_module *out,
                        uint8_t mac_raw[6]) {
  // Clamping keeps the tag walk within the 512 bytes the worker's buffer holds.
  if (len > QVUDPS_REPLY_BUFFER)
    len = QVUDPS_REPLY_BUFFER;
  if (data == nullptr || len < QVUDPS_DATAGRAM || !qv_tea_check_mac(data, &key))
    return false;
  qvudps_module &m = *out;
  m = qvudps_module{};
  std::memcpy(mac_raw, data, 6);
  qvudps_format_mac(data, m.mac);
  addr_text(data + 6, m.ip);
  addr_text(data + 10, m.addr_m);
  addr_text(data + 14, m.addr_f);
  addr_text(data + 18, m.addr_w);
  addr_text(data + 24, m.addr_x);
  m.raw_22 = data[22];
  m.raw_23 = data[23];
  m.raw_28 = data[28];
  m.raw_29 = data[29];
  std::memcpy(m.raw_32, data + 32, 8);
  std::memcpy(m.raw_40, data + 40, 8);
  m.flag0 = data[28] & 1;
  m.flag1 = (data[28] >> 1) & 1;
  m.flag2 = (data[28] >> 2) & 1;
  m.flag3 = (data[28] >> 3) & 1;
  m.flag4 = (data[28] >> 4) & 1;
  m.flag5 = (data[28] >> 5) & 1;
  // Byte 22 packs minor and release in its high and low nibbles, and byte 23 packs major in its
  // low three bits; for example, 0xC5 and 0x4B give firmware 3.12.5 and type 9.
  m.fw_minor = data[22] >> 4;
  m.fw_release = data[22] & 0x0F;
  m.fw_major = data[23] & 0x07;
  std::snprintf(m.firmware, sizeof m.firmware, "%i.%i.%i", m.fw_major, m.fw_minor, m.fw_release);
  m.type = data[23] >> 3;
  std::snprintf(m.type_name, sizeof m.type_name, "%s", qvudps_model_name(m.type));
  // The port is big-endian.
  m.port = uint16_t(data[30] << 8 | data[31]);
  if (m.type == QVUDPS_TYPE_TAGGED)
    walk_tags(data, len, &m);
  else
    untagged_capabilities(&m);
  return true;
}

// Bytes 22, 23, 29 and 32-39 are echoed from the stored reply; the addresses, port and flag bits
// come from the request, and flag3 is never read.
std::vector<uint8_t> qvudps_setup_datagram(qvudps_module *found, const uint8_t mac_raw[6],
                                           const qvudps_module &request, const qv_tea_key &key) {
  std::vector<uint8_t> d(QVUDPS_DATAGRAM, 0);
  std::memcpy(d.data(), mac_raw, 6);
  addr_bytes(request.ip, d.data() + 6);
  addr_bytes(request.addr_m, d.data() + 10);
  addr_bytes(request.addr_f, d.data() + 14);
  addr_bytes(request.addr_w, d.data() + 18);
  addr_bytes(request.addr_x, d.data() + 24);
  d[22] = found->raw_22;
  d[23] = found->raw_23;
  d[29] = found->raw_29;
  std::memcpy(d.data() + 32, found->raw_32, 8);
  // With received 0xFF and every requested flag 0, the result is 0xFF & 0xC8 = 0xC8.
  const uint8_t keep = found->raw_28 & ~uint8_t(0x37); // bit 3 and bits 6-7 as received
  const uint8_t set =
      uint8_t((request.flag0 & 1) | (request.flag1 & 1) << 1 | (request.flag2 & 1) << 2 |
              (request.flag4 & 1) << 4 | (request.flag5 & 1) << 5);
  d[28] = keep | set;
  // found now holds the byte that was sent, so a later setup of the same entry starts from it.
  found->raw_28 = d[28];
  d[30] = uint8_t(request.port >> 8);
  d[31] = uint8_t(request.port);
  qv_tea_mac(d.data(), 40, &key, d.data() + 40);
  // A tagged device gets the name, cut to 100 bytes, as tag 2 after the signed block, followed by
  // 0xFF.
  if ((found->raw_23 >> 3) == QVUDPS_TYPE_TAGGED) {
    const size_t n = strnlen(request.name, 100);
    d.push_back(2);
    d.push_back(uint8_t(n));
    d.insert(d.end(), request.name, request.name + n);
    d.push_back(0xFF);
  }
  return d;
}
