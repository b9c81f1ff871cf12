#pragma once
// Tests and screenshots only (header only): a small site of simulated
// devices for the install wizard on loopback. The UDP search is pointed at a
// simulator that announces the devices; each KB2 device has a quiet
// configuration port and each KB4 device a web server, on its own loopback
// address (127.0.0.x) and all at the same port, as real devices share the
// fixed ports.
#include "devlib/udps/udps_config.h"
#include "gui/wizard/wizard_form.h"
#include "tests/support/loopback_port.h"
#include "sim/quiet/quiet_device.h"
#include "sim/udps/http_sim.h"
#include "sim/udps/loopback_search.h"
#include "sim/udps/udps_sim.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wizardtest {

using Items = std::map<std::string, std::string>;

// A KB2 configuration the wizard serves in REPBUF-SERVER mode; cases change
// single items.
inline Items SupportedKb2() {
  return {{"V", "1"},  {"&F", "2"},   {"S", "0.0.0.0"}, {"U", "0"},       {"P", "273"},
          {"B", "42"}, {"*A", "255"}, {"*B", "255"},    {"*C", "131072"}, {"J", "10001"}};
}

inline Items With(Items base, const Items &changes) {
  for (const auto &[k, v] : changes)
    base[k] = v;
  return base;
}

inline std::string MacText(int n) {
  char text[18];
  std::snprintf(text, sizeof text, "00:20:4A:00:01:%02X", n & 0xFF);
  return text;
}

inline std::string Kb4Status(const std::string &mode, int port) {
  return sim::HttpSim::xmlResponse(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><Device><DeviceName>KB4 device</DeviceName>"
      "<FwName>KB4_LQVD_1.07</FwName></Device><Output><Mode>" +
      mode + "</Mode><Port>" + std::to_string(port) + "</Port></Output></Root>");
}

class Site {
public:
  Site() {
    saved_ = qvudps_get_config();
    qvudps_set_config(sim::LoopbackSearchConfig(udps_.port()));
    udps_.start();
    ConfigPort = loopback::closedPort();
    WebPort = loopback::closedPort();
  }
  ~Site() { qvudps_set_config(saved_); }
  Site(const Site &) = delete;
  Site &operator=(const Site &) = delete;

  gui::TWizardSettings Settings() const {
    gui::TWizardSettings s;
    s.ConfigPort = ConfigPort;
    s.WebPort = WebPort;
    s.HttpTimeoutMs = 2000;
    return s;
  }

  // A KB2 device at 127.0.0.n. announce: answers the search.
  quietsim::QuietConfigDevice &Kb2(int n, const Items &items, bool announce = true,
                                   quietsim::QuietConfigDevice::Options options = {},
                                   int port = 0) {
    options.host = Ip(n);
    options.port = port != 0 ? port : ConfigPort;
    kb2_.push_back(std::make_unique<quietsim::QuietConfigDevice>(options));
    quietsim::QuietConfigDevice &d = *kb2_.back();
    for (const auto &[k, v] : items)
      d.setValue(k, v);
    d.setMac(MacText(n));
    if (announce)
      Announce(n, 9, std::stoi(d.value("J")));
    return d;
  }

  // A KB4 device at 127.0.0.n whose web server sends `response`.
  sim::HttpSim &Kb4(int n, const std::string &response, bool keepOpen = false) {
    kb4_.push_back(std::make_unique<sim::HttpSim>(Ip(n), WebPort));
    sim::HttpSim &h = *kb4_.back();
    h.setResponse("/status.xml", response);
    h.setKeepOpen(keepOpen);
    Announce(n, 20, 10001);
    return h;
  }

  // A device that answers the search but serves nothing.
  void Absent(int n, unsigned type) { Announce(n, type, 10001); }

  static std::string Ip(int n) { return "127.0.0." + std::to_string(n); }
  // The name a device announces.
  static std::string Name(int n) { return "Device " + std::to_string(n); }

  int ConfigPort = 0;
  int WebPort = 0;

private:
  void Announce(int n, unsigned type, int port) {
    sim::UdpsDevice d;
    d.mac[4] = 0x01;
    d.mac[5] = uint8_t(n);
    d.ip = Ip(n);
    // Tagged, so that the reply carries the device's name.
    d.type = 31;
    const std::string name = Name(n);
    d.tags = {{2, std::vector<uint8_t>(name.begin(), name.end())}, {4, {0, uint8_t(type)}}};
    d.port = uint16_t(port);
    udps_.addDevice(d);
  }

  sim::UdpsSim udps_{"127.0.0.1", 0};
  qvudps_config saved_;
  std::vector<std::unique_ptr<quietsim::QuietConfigDevice>> kb2_;
  std::vector<std::unique_ptr<sim::HttpSim>> kb4_;
};

} // namespace wizardtest
