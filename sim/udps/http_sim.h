#pragma once
// A device's web server on 127.0.0.1: answers "GET /status.xml" and
// "GET /values.xml" with configured documents and records "POST /setup.xml"
// bodies, taking the new name from <Name>. One connection at a time, on its
// own thread from construction to destruction.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class HttpSim {
public:
  HttpSim();
  // On a chosen loopback address and port (0: a free one); several devices
  // can then share one port on 127.0.0.2, 127.0.0.3, ...
  HttpSim(const std::string &host, int port);
  ~HttpSim();
  HttpSim(const HttpSim &) = delete;
  HttpSim &operator=(const HttpSim &) = delete;

  uint16_t port() const { return port_; }
  // The whole response (header and body) sent for a path.
  void setResponse(const std::string &path, const std::string &response);
  // A 200 response with an XML body.
  static std::string xmlResponse(const std::string &body);
  // Keep the connection open after the response (the reader must time out).
  void setKeepOpen(bool keep) { keep_open_ = keep; }

  std::vector<std::string> requests() const; // request lines and POST bodies, in order
  std::string lastName() const;              // from the last POST /setup.xml

private:
  void run();
  void serve(int fd);

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> keep_open_{false};
  mutable std::mutex lock_;
  std::map<std::string, std::string> responses_;
  std::vector<std::string> requests_;
  std::string last_name_;
  std::thread thread_;
};

} // namespace sim
