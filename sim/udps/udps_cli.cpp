/*
 * Parses the devsim options for the search simulator, then builds one UdpsSim on the chosen
 * address and one HttpSim per simulated device, KB2 devices first and KB4 devices after. Each
 * device's search reply carries its own web server's port, and that server answers /values.xml and
 * /status.xml with the device's name. Everything is handed back as a type-erased shared_ptr to a
 * Running bundle, so releasing the last copy destroys every simulator. The UDP thread is started
 * only once every device has been added.
 */
#include "sim/udps/udps_cli.h"

#include "sim/cli/cli_args.h"
#include "sim/udps/http_sim.h"
#include "sim/udps/udps_sim.h"

#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {

// Members are destroyed in reverse order, so the web servers go before the UDP simulator.
struct Running {
  std::unique_ptr<UdpsSim> udp;
  std::vector<std::unique_ptr<HttpSim>> web;
};

// Builds the status document that embeds the name and an output port; for example ("KB4 2", 10002)
// gives <DeviceName>KB4 2</DeviceName> and <Port>10002</Port>.
std::string kb4Status(const std::string &name, int port) {
  return HttpSim::xmlResponse("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root><Device>"
                              "<DeviceName>" +
                              name +
                              "</DeviceName><FwName>KB4_lqvd_1.0</FwName></Device>"
                              "<Output><Mode>TCP_RAW_server</Mode><Port>" +
                              std::to_string(port) + "</Port></Output></Root>");
}

} // namespace

const char *udps_usage() {
  return "  --listen HOST:PORT      where searches arrive (default 127.0.0.1:9999;\n"
         "                          point the search's destination here)\n"
         "  --kb2 N                 KB2 devices to simulate (default 1)\n"
         "  --kb4 N                 KB4 devices to simulate (default 1)\n";
}

std::shared_ptr<void> udps_start(const std::vector<std::string> &args, std::string &error) {
  std::string host = "127.0.0.1";
  int port = 9999, kb2 = 1, kb4 = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // Every option takes a value, so an option given last on its own is rejected.
    if (i + 1 >= args.size()) {
      error = a + " needs a value";
      return nullptr;
    }
    const std::string &v = args[++i];
    // The last branch sets `error` and yields false through the comma operator, so the generic
    // bad-value message below does not replace it; counts must be 0..99.
    const bool ok = a == "--listen" ? simcli::parseHostPort(v, host, port)
                    : a == "--kb2"  ? simcli::parseInteger(v, kb2) && kb2 >= 0 && kb2 < 100
                    : a == "--kb4"  ? simcli::parseInteger(v, kb4) && kb4 >= 0 && kb4 < 100
                                    : (error = "unknown option " + a, false);
    if (!ok) {
      if (error.empty())
        error = a + ": bad value " + v;
      return nullptr;
    }
  }
  auto run = std::make_shared<Running>();
  try {
    run->udp = std::make_unique<UdpsSim>(host, port);
    // With kb2=1 and kb4=1: i=0 is "KB2 1" of type 9 with MAC bytes 4..5 of 0x10 0x01 and status
    // port 10001, and i=1 is "KB4 2" of type 20 with 0x10 0x02 and port 10002. The 99+99 limit
    // keeps i+1 within one byte.
    for (int i = 0; i < kb2 + kb4; ++i) {
      auto web = std::make_unique<HttpSim>();
      UdpsDevice d;
      d.mac[4] = 0x10;
      d.mac[5] = uint8_t(i + 1);
      d.type = i < kb2 ? 9 : 20;
      // The reply advertises the web server's actual free port, so a client that searches can then
      // reach that server.
      d.port = web->port();
      const std::string name = (i < kb2 ? "KB2 " : "KB4 ") + std::to_string(i + 1);
      web->setResponse("/values.xml",
                       HttpSim::xmlResponse("<DeviceName>" + name + "</DeviceName>"));
      web->setResponse("/status.xml", kb4Status(name, 10001 + i));
      std::printf("udps: %s %s web server on 127.0.0.1:%d\n", name.c_str(),
                  i < kb2 ? "(type 9)" : "(type 20)", web->port());
      run->udp->addDevice(d);
      run->web.push_back(std::move(web));
    }
  } catch (const std::exception &e) {
    error = "cannot use " + host + ":" + std::to_string(port);
    return nullptr;
  }
  run->udp->start();
  // Prints the port that was actually bound, which differs from the requested one when 0 was
  // given.
  std::printf("udps: answering searches on %s:%d\n", host.c_str(), run->udp->port());
  // stdout may be block-buffered when it is piped, so it is flushed to make these lines visible at
  // once.
  std::fflush(stdout);
  return run;
}

} // namespace sim
