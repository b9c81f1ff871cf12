#pragma once
// A simulated KB2 data-buffer device for tests, benchmarks and the demo.
//
// It listens for the PC (the device's normal role) or connects out to a PC
// that listens ("TCP Server Mode"), and serves one connection at a time:
// - RAW: the serial stream, plain or telnet-framed (255 doubled, optional
//   IAC NOP keep-alives);
// - REPBUF: a ring buffer of 2^ring_exp bytes with 2^page_exp pages, a read
//   (send) and a write pointer. It answers GET-INFO with BUFFER-INFO, and on
//   SET-POINTER (recorded) replays from that pointer up to the write pointer.
//   Like a real device it forgets nothing the PC has not confirmed: each new
//   connection starts sending at the last SET-POINTER (at first the
//   configured read pointer), whatever it had sent before;
// - TEA: it challenges the PC (Tea::challenge) or answers the PC's challenge
//   (Tea::answer) before any data;
// - AYT: answered with the banner.
// Knobs for bad peers (wrong check byte, close after N bytes, split
// BUFFER-INFO, arbitrary injected bytes) let tests provoke every reaction.
//
// Thread model: the device runs on its own thread from start() to stop() (or
// destruction); every public method may be called from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

struct Kb2Config {
  // ---- link
  enum class Role { listen, connect };
  Role role = Role::listen;
  std::string host = "127.0.0.1"; // listen address, or the PC to connect to
  int port = 0;                   // listen: 0 picks a free port (see port())
  int reconnect_delay_ms = 200;   // connect: pause before connecting again

  // ---- what it serves
  enum class Mode { raw, repbuf };
  Mode mode = Mode::raw;
  bool telnet = false;     // RAW telnet framing (REPBUF is always framed)
  int nop_interval_ms = 0; // IAC NOP keep-alive period on a framed link; 0 = none

  // RAW: bytes sent once per connection after authentication, then whatever
  // append_serial() adds. With raw_repeat the bytes are sent again and again
  // until raw_total bytes went out (0 = without end).
  std::vector<uint8_t> raw_data;
  bool raw_repeat = false;
  uint64_t raw_total = 0;
  bool demo = false; // RAW: a call record line every demo_interval_ms
  int demo_interval_ms = 1000;

  // REPBUF ring: contents (repeated or cut to the ring size; empty = a
  // pattern), pointers as offsets in the ring.
  int ring_exp = 16;
  int page_exp = 12;
  std::vector<uint8_t> ring;
  uint32_t read_ptr = 0;
  uint32_t write_ptr = 0;
  uint32_t third_ptr = 0;
  // Stop after crossing this many page ends until the next SET-POINTER;
  // 0 = stream straight to the write pointer.
  int pages_per_pointer = 0;
  // Send BUFFER-INFO in two pieces, the first `split_info_at` bytes long.
  int split_info_at = 0;

  // ---- TEA
  enum class Tea { none, challenge, answer };
  Tea tea = Tea::none;
  std::string tea_key = "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6";
  bool bad_check_byte = false;   // our token or answer breaks the zero sum
  bool close_after_auth = false; // challenge: close as soon as the answer arrived
  int split_token_at = 0;        // challenge: send the token in two pieces

  // ---- banner answered on AYT; empty = AYT ignored
  std::string banner = "<DUD51 H V2.4 0A1B2C3#*Raw>";

  // ---- bad-peer knobs
  std::vector<uint8_t> greeting; // sent first on every connection, as they are
  uint64_t close_after_sent = 0; // close a connection after this many bytes out (0 = never)
  uint64_t bytes_per_second = 0; // send no faster than this (0 = as fast as the link takes)

  // One line per event (connection, GET-INFO, SET-POINTER, AYT, TEA), called
  // on the device's thread; unset = quiet.
  std::function<void(const std::string &)> log;
};

class Kb2Device {
public:
  explicit Kb2Device(Kb2Config config);
  ~Kb2Device();
  Kb2Device(const Kb2Device &) = delete;
  Kb2Device &operator=(const Kb2Device &) = delete;

  // Listens (or starts connecting out). false when the address cannot be used.
  bool start();
  void stop();
  // The listening port (after start()).
  int port() const { return port_; }

  // New serial data: RAW sends it, REPBUF writes it into the ring at the
  // write pointer.
  void append_serial(const std::vector<uint8_t> &bytes);
  // Sends bytes as they are on the current connection (nothing when none).
  void inject(const std::vector<uint8_t> &bytes);
  // Closes the current connection (a listening device then waits for the next).
  void drop_connection();

  // What happened so far.
  std::vector<uint32_t> set_pointers() const;
  int get_info_count() const;
  int ayt_count() const;
  int connections() const;               // connections accepted or made
  int connected() const;                 // 1 while a connection is open
  int authorised_count() const;          // TEA exchanges passed
  int rejected_count() const;            // TEA answers rejected
  uint64_t bytes_sent() const;           // over all connections
  std::vector<uint8_t> received() const; // every byte the PC sent
  uint32_t read_pointer() const;         // next byte to send
  uint32_t confirmed_pointer() const;    // the last SET-POINTER (REPBUF)
  uint32_t write_pointer() const;

  // Waits until `pred` holds for the device's state (bounded).
  bool wait(const std::function<bool(const Kb2Device &)> &pred,
            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
  struct Connection;
  void run();
  void serve(int fd);
  void pauseBeforeReconnect();
  void handleInput(Connection &c, const uint8_t *p, size_t n);
  void handleCommand(Connection &c, uint8_t cmd, const std::vector<uint8_t> &args);
  void refill(Connection &c);
  void queue(Connection &c, const uint8_t *p, size_t n, bool frame);
  void notify();

  Kb2Config cfg_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<uint8_t> ring_;
  uint32_t ring_mask_ = 0;
  uint32_t send_ptr_ = 0;      // next byte of the ring to send
  uint32_t confirmed_ptr_ = 0; // where the next connection starts
  uint32_t write_ptr_ = 0;
  std::vector<uint8_t> serial_; // RAW: appended, not yet sent
  std::vector<uint8_t> inject_; // raw bytes to send
  bool drop_ = false;
  bool replay_ = false; // REPBUF: a SET-POINTER started a replay
  int pages_left_ = 0;
  std::vector<uint32_t> set_pointers_;
  std::vector<uint8_t> received_;
  int get_info_ = 0, ayt_ = 0, connections_ = 0, connected_ = 0, authorised_ = 0, rejected_ = 0;
  uint64_t sent_ = 0;
};

} // namespace sim
