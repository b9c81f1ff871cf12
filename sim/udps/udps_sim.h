#pragma once
// Simulated devices on 127.0.0.1 that answer the UDP search and take setups,
// built from the datagram layout alone (no code shared with the library).
//
// One UdpsSim socket stands for any number of devices. Each search request
// (48 bytes: six 0xFF, the request text) is answered by every device; a setup
// datagram whose MAC names a device and whose authentication code verifies
// is recorded and applied to that device. Runs its own thread from start()
// to destruction; every method may be called from any thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// The search key words the simulated firmware shares with the library's default.
struct UdpsKey {
  uint32_t k[4];
};
UdpsKey udpsDefaultSearchKey();

struct UdpsDevice {
  uint8_t mac[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x01};
  std::string ip = "127.0.0.1";
  std::string addr_m = "255.255.255.0";
  std::string addr_f = "127.0.0.254";
  std::string addr_w = "0.0.0.0";
  std::string addr_x = "0.0.0.0";
  unsigned type = 9; // 0..31; 31 announces tags
  unsigned fw_major = 2, fw_minor = 4, fw_release = 1;
  uint8_t flags = 0; // byte 28
  uint8_t raw_29 = 0;
  uint8_t raw_32[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint16_t port = 10001;
  // Tagged replies (type 31): tag, value bytes; 0xFF is added at the end.
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> tags;
  bool use_setup_key = false; // setups must be signed with `setup_key`
  UdpsKey setup_key{};
  // Misbehaviour.
  bool bad_mac = false;     // the reply's authentication code is wrong
  bool short_reply = false; // 47 bytes only
  int answers = 1;          // replies per request (2: answers twice)
  std::string name;         // what a setup wrote into the tags (type 31)
};

struct UdpsSetupSeen {
  std::vector<uint8_t> datagram;
  bool mac_valid = false;
};

class UdpsSim {
public:
  // Listens on host:port (0: a free port; see port()).
  explicit UdpsSim(const std::string &host = "127.0.0.1", int port = 0);
  ~UdpsSim();
  UdpsSim(const UdpsSim &) = delete;
  UdpsSim &operator=(const UdpsSim &) = delete;

  void addDevice(const UdpsDevice &d);
  // Many devices at once with consecutive MACs (tests of the table limit).
  void addDevices(int count, const UdpsDevice &pattern);
  void start();
  uint16_t port() const { return port_; }

  int searchesSeen() const { return searches_.load(); }
  uint16_t lastSourcePort() const { return source_port_.load(); } // of the last search
  std::vector<UdpsSetupSeen> setupsSeen() const;
  std::vector<UdpsDevice> devices() const;

  // The reply a device sends (exposed for parser tests and fuzz seeds).
  static std::vector<uint8_t> reply(const UdpsDevice &d, const UdpsKey &key);

private:
  void run();
  void handle(const uint8_t *data, size_t len, const void *from, unsigned fromlen);

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> searches_{0};
  std::atomic<uint16_t> source_port_{0};
  mutable std::mutex lock_;
  std::vector<UdpsDevice> devices_;
  std::vector<UdpsSetupSeen> setups_;
  std::thread thread_;
};

} // namespace sim
