#pragma once
// The quiet configuration port of a simulated KB2 device: a TCP server (by
// default on 127.0.0.1 at a port picked by the system), served by a thread of
// its own.
//
// It holds a full configuration (the 53 items by key, plus the MAC text),
// greets every connection, enters quiet mode on "Q1", answers an empty line
// in quiet mode with the configuration dump, applies every "<key><value>"
// command ("%K<d>:<value>" for the four %K texts) and counts "R" as a restart.
// Lines end with CR (an LF after it is ignored). Every reply starts with
// CR LF. Optionally it demands TEA first, and it can misbehave (see Options).
//
// The object owns its thread and sockets: the constructor starts serving,
// the destructor stops and closes everything. All members may be called
// from any thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quietsim {

class QuietConfigDevice {
public:
  struct Options {
    std::string host = "127.0.0.1";               // dotted IPv4 address to listen on
    int port = 0;                                 // 0: picked by the system
    std::function<void(const std::string &)> log; // connections, lines, failures (server thread)
    bool tea = false; // send a challenge first; a wrong answer closes the connection
    std::string teaKey = "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6";
    bool silent = false;              // accept and read, never send anything
    bool unexpectedChallenge = false; // greet with a 12-character challenge although tea is off
    int closeAfterLines = -1;         // close when this many lines arrived (0: right after accept)
    int answerLines = -1;             // answer this many lines, then stay silent; -1: all
    bool splitReplies = false;        // every reply in two pieces, 100 ms apart
    int babbleMs = 0;                 // > 0: after the greeting send "." this often, forever
  };

  QuietConfigDevice();
  explicit QuietConfigDevice(const Options &options);
  ~QuietConfigDevice();
  QuietConfigDevice(const QuietConfigDevice &) = delete;
  QuietConfigDevice &operator=(const QuietConfigDevice &) = delete;

  // The listening port, or 0 when the server could not be set up.
  int port() const;

  // The 53 item keys in the order of the dump ("A", "I", ..., "%K0", ...).
  static const std::vector<std::string> &keys();

  // An item's value as text ("" for an unknown key); setting an unknown key
  // does nothing.
  std::string value(const std::string &key) const;
  void setValue(const std::string &key, const std::string &value);
  std::string mac() const;
  void setMac(const std::string &mac);
  // Sent verbatim, in place of the dump built from the items (and its line
  // end), when not empty.
  void setRawDump(const std::string &raw);
  // The dump as sent after CR LF: first item, ";"-separated items, CR LF.
  std::string dumpText() const;

  // Bytes received on all connections, in arrival order.
  std::string received() const;
  // Lines received (without their CR), in order, over all connections.
  std::vector<std::string> lines() const;
  int connections() const;
  int restarts() const;
  int authFailures() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace quietsim
