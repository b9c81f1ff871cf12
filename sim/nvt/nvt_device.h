#pragma once
// A simulated device on the NVT link, for tests and the demo: it listens (by
// default on 127.0.0.1 at a port picked by the system) and serves one connection at a
// time (further ones wait in the backlog) with telnet framing:
//   - COM-PORT (44) requests 1..5: a value 0 reads, any other sets; answered
//     with 101..105 and the current value;
//   - sub-command 50 (set/clear one output, read outputs, read inputs) and 51
//     (set all outputs), answered with 151 (outputs) or 150 (inputs); inputs go
//     out active-low, two-byte inputs high byte first; 52 on notifyInputs;
//   - AYT is answered with the banner, NOP with NOP;
//   - with TEA the device challenges every new connection and serves it only
//     after a correct answer (a wrong one closes the connection).
// Data bytes from the peer are kept (255 undoubled) and can be echoed.
// The object owns its socket and thread; every member may be called from any
// thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nvtsim {

struct LineSettings {
  uint32_t baud = 9600;
  uint8_t datasize = 8;
  uint8_t parity = 1;   // none
  uint8_t stopsize = 1; // one
  uint8_t control = 1;  // none
};

class NvtDevice {
public:
  struct Options {
    std::string host = "127.0.0.1"; // dotted address listened on
    int port = 0;                   // 0: a port picked by the system
    bool tea = false;
    std::string teaKey = "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6";
    std::string banner = "<DUD51 H2.07 KB2-NVT 0A1B2C#1 *Nvt>";
    bool answerComPort = true; // false: COM-PORT requests are swallowed unanswered
    bool answerNop = true;
    int inputWidth = 8; // 8: one-byte inputs; else two
    bool echo = false;  // data received is sent back
  };

  NvtDevice();
  explicit NvtDevice(const Options &options);
  ~NvtDevice();
  NvtDevice(const NvtDevice &) = delete;
  NvtDevice &operator=(const NvtDevice &) = delete;

  int port() const; // 0 when the device could not listen

  // ---- what the device saw and holds
  std::vector<uint8_t> received() const;              // data bytes from the peer
  std::vector<std::vector<uint8_t>> commands() const; // command sequences, as received
  LineSettings line() const;
  uint8_t outputs() const;
  int connections() const; // accepted so far
  bool connected() const;
  bool authorised() const; // the current connection passed TEA (or needs none)
  int aytCount() const;
  int nopCount() const;

  // ---- acting as the device
  void setInputs(uint16_t active);                  // what read-inputs answers, active-high here
  bool notifyInputs(uint16_t active);               // sets them and sends the change notice (52)
  bool sendData(const std::vector<uint8_t> &bytes); // 255 doubled
  bool sendRaw(const std::vector<uint8_t> &bytes);  // exactly these bytes
  void dropConnection();                            // ends the current connection as a device would

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace nvtsim
