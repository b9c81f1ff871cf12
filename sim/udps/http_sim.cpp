/*
 * Serves minimal HTTP on a TCP port, one connection at a time, from a thread the constructor
 * starts. run() accepts each connection and hands it to serve(), which reads the whole request and
 * records its first line. A POST to /setup.xml also has its body and the text between its <Name>
 * tags recorded; any other request gets the response set for its path through setResponse.
 * requests_, last_name_ and responses_ are shared with callers under lock_.
 */
#include "sim/udps/http_sim.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

HttpSim::HttpSim() : HttpSim("127.0.0.1", 0) {}

HttpSim::HttpSim(const std::string &host, int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  if (fd_ < 0 || ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd_, 8) != 0)
    throw std::runtime_error("http sim: listen failed");
  socklen_t len = sizeof sa;
  ::getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  thread_ = std::thread([this] { run(); });
}

HttpSim::~HttpSim() {
  // run and serve poll in 20 ms steps, so the thread notices stop_ within about that long and join
  // returns.
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

void HttpSim::setResponse(const std::string &path, const std::string &response) {
  std::lock_guard l(lock_);
  responses_[path] = response;
}

std::string HttpSim::xmlResponse(const std::string &body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body;
}

std::vector<std::string> HttpSim::requests() const {
  std::lock_guard l(lock_);
  return requests_;
}

std::string HttpSim::lastName() const {
  std::lock_guard l(lock_);
  return last_name_;
}

void HttpSim::run() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0)
      continue;
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c >= 0) {
      serve(c);
      ::close(c);
    }
  }
}

void HttpSim::serve(int fd) {
  std::string in;
  char buf[1024];
  size_t need = std::string::npos; // bytes of the whole request once the header is known
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!stop_ && std::chrono::steady_clock::now() < deadline) {
    const size_t head = in.find("\r\n\r\n");
    if (head != std::string::npos && need == std::string::npos) {
      // Example: "\r\n\r\n" found at index 100 and "Content-Length: 20" before it give need = 104
      // + 20 = 124 bytes; the header name is matched case-sensitively, with exactly one space.
      need = head + 4;
      const size_t cl = in.find("Content-Length: ");
      if (cl != std::string::npos && cl < head)
        need += std::strtoul(in.c_str() + cl + 16, nullptr, 10);
    }
    if (need != std::string::npos && in.size() >= need)
      break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0)
      continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A peer that closes or fails before the request is complete gets no response, and nothing is
    // recorded.
    if (n <= 0)
      return;
    in.append(buf, size_t(n));
  }
  const std::string line = in.substr(0, in.find("\r\n"));
  std::string response;
  {
    std::lock_guard l(lock_);
    requests_.push_back(line);
    const size_t head = in.find("\r\n\r\n");
    if (line.rfind("POST /setup.xml", 0) == 0 && head != std::string::npos) {
      const std::string body = in.substr(head + 4);
      requests_.push_back(body);
      // Example: in "<Name>kb</Name>", a is 0 and b is 8, so the name is the 2 bytes from index 6.
      const size_t a = body.find("<Name>"), b = body.find("</Name>");
      if (a != std::string::npos && b != std::string::npos && b > a)
        last_name_ = body.substr(a + 6, b - a - 6);
      // The setup POST always gets a bare 200, whatever setResponse holds for its path.
      response = "HTTP/1.0 200 OK\r\n\r\n";
    } else {
      // The path lies between the first two spaces: "GET /a.xml HTTP/1.0" gives "/a.xml", and a
      // line with no space gives an empty path.
      const size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
      const std::string path = sp1 == std::string::npos ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
      auto it = responses_.find(path);
      response = it != responses_.end() ? it->second : "HTTP/1.0 404 Not Found\r\n\r\n";
    }
  }
  ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
  while (keep_open_ && !stop_) { // hold the line until the reader gives up
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0)
      return;
  }
}

} // namespace sim
