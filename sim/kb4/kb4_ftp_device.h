#pragma once
// The FTP server of a simulated KB4 device: a real FTP server (pyftpdlib, run
// as a child process) that serves one folder to one user on 127.0.0.1 at a
// port picked by the system. The object owns the process: it starts it in the
// constructor, waits a bounded time for the port, and ends it in the
// destructor. Used from one thread.
#include <string>
#include <sys/types.h>

namespace kb4sim {

class Kb4FtpDevice {
public:
  struct Options {
    std::string root; // served folder; must exist
    std::string user = "kb4";
    std::string password = "secret";
    bool allowDelete = true; // false: every DELE is refused
  };

  explicit Kb4FtpDevice(const Options &options);
  ~Kb4FtpDevice();
  Kb4FtpDevice(const Kb4FtpDevice &) = delete;
  Kb4FtpDevice &operator=(const Kb4FtpDevice &) = delete;

  // The control port, or 0 when the server did not come up.
  int port() const { return port_; }

private:
  void stop();

  pid_t pid_ = -1;
  int port_ = 0;
};

} // namespace kb4sim
