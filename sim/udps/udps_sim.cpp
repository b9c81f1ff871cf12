/*
 * Implements the simulated discovery socket: the constructor binds a UDP socket, start() runs a
 * poll loop on its own thread, and handle() tells search requests apart from setup datagrams.
 * reply() lays out the 48-byte answer with fields at fixed offsets, appends a TEA authentication
 * code over bytes 0..39 at 40..47, and adds tags for type 31. A setup is matched by its first six
 * bytes against the device MACs, recorded together with whether its code verifies, and applied
 * only when it does. devices_ and setups_ are guarded by lock_, and the counters are atomics.
 */
#include "sim/udps/udps_sim.h"

#include "devlib/core/tea.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

// Text that does not parse as dotted IPv4 is written as INADDR_NONE, which is all four bytes 0xFF.
void put_addr(const std::string &text, uint8_t *p) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1)
    a.s_addr = INADDR_NONE;
  std::memcpy(p, &a.s_addr, 4);
}

std::string get_addr(const uint8_t *p) {
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, p, buf, sizeof buf);
  return buf;
}

// Turns the four key words into a qv_tea_key, with QV_TEA_DELTA as its fifth field.
qv_tea_key key_of(const UdpsKey &k) {
  return qv_tea_key{k.k[0], k.k[1], k.k[2], k.k[3], QV_TEA_DELTA};
}

} // namespace

UdpsKey udpsDefaultSearchKey() {
  return UdpsKey{{0x51C7A2E9u, 0x3B8D4F06u, 0xE27A9C15u, 0x84F0D36Bu}};
}

// Throws if the socket cannot be made, the host does not parse, or bind fails. getsockname then
// reads back the port, which matters when 0 was asked for.
UdpsSim::UdpsSim(const std::string &host, int port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  if (fd_ < 0 || inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
    throw std::runtime_error("udps sim: bind failed");
  socklen_t len = sizeof sa;
  ::getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
  port_ = ntohs(sa.sin_port);
}

UdpsSim::~UdpsSim() {
  // run() checks stop_ after each poll of at most 20 ms, so join() returns soon afterwards. The
  // socket is closed only after the join, so the thread never uses a closed descriptor.
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
  if (fd_ >= 0)
    ::close(fd_);
}

void UdpsSim::addDevice(const UdpsDevice &d) {
  std::lock_guard l(lock_);
  devices_.push_back(d);
}

// Replaces MAC bytes 4..5 with i in big-endian order; for example, i=300 gives 0x01 0x2C. Counts
// above 65536 repeat MACs.
void UdpsSim::addDevices(int count, const UdpsDevice &pattern) {
  std::lock_guard l(lock_);
  for (int i = 0; i < count; ++i) {
    UdpsDevice d = pattern;
    d.mac[4] = uint8_t(i >> 8);
    d.mac[5] = uint8_t(i);
    devices_.push_back(d);
  }
}

// Call this at most once: assigning to a joinable std::thread calls std::terminate.
void UdpsSim::start() {
  thread_ = std::thread([this] { run(); });
}

std::vector<UdpsSetupSeen> UdpsSim::setupsSeen() const {
  std::lock_guard l(lock_);
  return setups_;
}

std::vector<UdpsDevice> UdpsSim::devices() const {
  std::lock_guard l(lock_);
  return devices_;
}

// Example: fw 2.4.1 and type 9 give byte 22 = 4<<4|1 = 0x41 and byte 23 = 9<<3|2 = 0x4A, and port
// 10001 becomes 0x27 0x11. The code covers bytes 0..39 only, so the tags appended afterwards are
// not authenticated.
std::vector<uint8_t> UdpsSim::reply(const UdpsDevice &d, const UdpsKey &key) {
  std::vector<uint8_t> r(48, 0);
  std::memcpy(r.data(), d.mac, 6);
  put_addr(d.ip, &r[6]);
  put_addr(d.addr_m, &r[10]);
  put_addr(d.addr_f, &r[14]);
  put_addr(d.addr_w, &r[18]);
  r[22] = uint8_t((d.fw_minor & 15) << 4 | (d.fw_release & 15));
  r[23] = uint8_t((d.type & 31) << 3 | (d.fw_major & 7));
  put_addr(d.addr_x, &r[24]);
  r[28] = d.flags;
  r[29] = d.raw_29;
  r[30] = uint8_t(d.port >> 8);
  r[31] = uint8_t(d.port);
  std::memcpy(&r[32], d.raw_32, 8);
  const qv_tea_key k = key_of(key);
  qv_tea_mac(r.data(), 40, &k, &r[40]);
  if (d.bad_mac)
    r[47] ^= 0x5A;
  if (d.type == 31) {
    for (const auto &[tag, value] : d.tags) {
      r.push_back(tag);
      r.push_back(uint8_t(value.size()));
      r.insert(r.end(), value.begin(), value.end());
    }
    r.push_back(0xFF);
  }
  // Truncating to 47 bytes also drops any tags, leaving 7 of the 8 code bytes.
  if (d.short_reply)
    r.resize(47);
  return r;
}

void UdpsSim::run() {
  uint8_t buf[2048];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms timeout lets the loop notice stop_ even when no datagrams arrive.
    if (::poll(&p, 1, 20) <= 0)
      continue;
    sockaddr_in from{};
    socklen_t fromlen = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
    if (n > 0)
      handle(buf, size_t(n), &from, fromlen);
  }
}

void UdpsSim::handle(const uint8_t *data, size_t len, const void *from, unsigned fromlen) {
  const auto *to = static_cast<const sockaddr *>(from);
  static const uint8_t ff[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // A search is exactly 48 bytes: six 0xFF followed by this 26-byte text. The last 16 bytes are
  // not checked.
  if (len == 48 && std::memcmp(data, ff, 6) == 0 &&
      std::memcmp(data + 6, "IIIIMMMMFFFFWWWWUC12345678", 26) == 0) {
    source_port_ = ntohs(reinterpret_cast<const sockaddr_in *>(from)->sin_port);
    ++searches_;
    // A copy taken under the lock, so sendto runs without holding lock_. Each device answers
    // `answers` times, always signed with the default key.
    std::vector<UdpsDevice> devs = devices();
    for (const auto &d : devs)
      for (int i = 0; i < d.answers; ++i) {
        const auto r = reply(d, udpsDefaultSearchKey());
        ::sendto(fd_, r.data(), r.size(), 0, to, fromlen);
      }
    return;
  }
  // Anything else shorter than 48 bytes is ignored. A 48-byte datagram with the wrong text falls
  // through to MAC matching.
  if (len < 48)
    return;
  std::lock_guard l(lock_);
  for (auto &d : devices_) {
    if (std::memcmp(d.mac, data, 6) != 0)
      continue;
    const qv_tea_key k = key_of(d.use_setup_key ? d.setup_key : udpsDefaultSearchKey());
    // Every datagram naming a known MAC is recorded, including those whose code fails; the check
    // uses the device's setup key when use_setup_key is set, otherwise the default key.
    UdpsSetupSeen seen{std::vector<uint8_t>(data, data + len), qv_tea_check_mac(data, &k)};
    setups_.push_back(seen);
    if (!seen.mac_valid)
      return;
    // Uses the same offsets as reply(). Bytes 22, 23, 29 and 32..39 are not applied.
    d.ip = get_addr(data + 6);
    d.addr_m = get_addr(data + 10);
    d.addr_f = get_addr(data + 14);
    d.addr_w = get_addr(data + 18);
    d.addr_x = get_addr(data + 24);
    d.flags = data[28];
    d.port = uint16_t(data[30] << 8 | data[31]);
    // An optional name: tag 2 at byte 48, its length at byte 49, the text from byte 50. For
    // example, len 55 with length 5 gives 50+5 <= 55, which is accepted.
    if (len > 50 && data[48] == 2 && size_t(50) + data[49] <= len)
      d.name.assign(reinterpret_cast<const char *>(data + 50), data[49]);
    // Only the first device with a matching MAC is updated.
    return;
  }
}

} // namespace sim
