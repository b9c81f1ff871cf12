// devsim: runs one simulated device until Ctrl+C or SIGTERM.
//
//   devsim DEVICE [options]      e.g. devsim kb2 --listen 127.0.0.1:9100 --mode raw --demo
//
// Each simulator module contributes one entry to kSimulators: its name, its
// option help and a function that parses the options and starts it.
#include "sim/kb2/kb2_cli.h"
#include "sim/nvt/nvt_cli.h"
#include "sim/quiet/quiet_cli.h"
#include "sim/udps/udps_cli.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A started simulator: kept alive until the program stops.
using Running = std::shared_ptr<void>;
using StartFn = std::function<Running(const std::vector<std::string> &, std::string &)>;

Running startKb2(const std::vector<std::string> &args, std::string &error) {
  sim::Kb2Config cfg;
  if (!sim::kb2_parse_args(args, cfg, error))
    return nullptr;
  cfg.log = [](const std::string &line) {
    std::printf("kb2: %s\n", line.c_str());
    std::fflush(stdout);
  };
  auto device = std::make_shared<sim::Kb2Device>(cfg);
  if (!device->start()) {
    error = "cannot use " + cfg.host + ":" + std::to_string(cfg.port);
    return nullptr;
  }
  std::printf("kb2: %s %s:%d, %s%s%s\n",
              cfg.role == sim::Kb2Config::Role::listen ? "listening on" : "connecting to",
              cfg.host.c_str(), device->port(),
              cfg.mode == sim::Kb2Config::Mode::raw ? "RAW" : "REPBUF", cfg.telnet ? " telnet" : "",
              cfg.tea != sim::Kb2Config::Tea::none ? " TEA" : "");
  std::fflush(stdout);
  return device;
}

Running startQuiet(const std::vector<std::string> &args, std::string &error) {
  quietsim::QuietCliConfig cfg;
  if (!quietsim::quiet_parse_args(args, cfg, error))
    return nullptr;
  cfg.options.log = [](const std::string &line) {
    std::printf("quiet: %s\n", line.c_str());
    std::fflush(stdout);
  };
  auto device = std::make_shared<quietsim::QuietConfigDevice>(cfg.options);
  if (device->port() == 0) {
    error = "cannot use " + cfg.options.host + ":" + std::to_string(cfg.options.port);
    return nullptr;
  }
  quietsim::quiet_apply(cfg, *device);
  std::printf("quiet: listening on %s:%d%s\n", cfg.options.host.c_str(), device->port(),
              cfg.options.tea ? ", TEA" : "");
  std::fflush(stdout);
  return device;
}

Running startNvt(const std::vector<std::string> &args, std::string &error) {
  nvtsim::NvtDevice::Options options;
  if (!nvtsim::nvt_parse_args(args, options, error))
    return nullptr;
  auto device = std::make_shared<nvtsim::NvtDevice>(options);
  if (device->port() == 0) {
    error = "cannot use " + options.host + ":" + std::to_string(options.port);
    return nullptr;
  }
  std::printf("nvt: listening on %s:%d%s\n", options.host.c_str(), device->port(),
              options.tea ? " TEA" : "");
  std::fflush(stdout);
  return device;
}

struct Simulator {
  const char *name;
  const char *what;
  const char *(*usage)();
  StartFn start;
};

const Simulator kSimulators[] = {
    {"kb2", "KB2 download link (RAW, telnet, REPBUF, TEA)", sim::kb2_usage, startKb2},
    {"nvt", "NVT link (COM-PORT, inputs and outputs, AYT, TEA)", nvtsim::nvt_usage, startNvt},
    {"quiet", "KB2 quiet configuration port (dump, commands, TEA)", quietsim::quiet_usage,
     startQuiet},
    {"udps", "devices answering the UDP search and setup, with web servers", sim::udps_usage,
     sim::udps_start},
};

void usage() {
  std::fprintf(stderr, "usage: devsim DEVICE [options]\n");
  for (const auto &s : kSimulators)
    std::fprintf(stderr, "\n%s: %s\n%s", s.name, s.what, s.usage());
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  const std::string name = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto &s : kSimulators) {
    if (name != s.name)
      continue;
    // Signals are taken by sigwait below, not by whichever thread they hit.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::string error;
    Running running = s.start(args, error);
    if (!running) {
      std::fprintf(stderr, "devsim %s: %s\n", s.name, error.c_str());
      return 2;
    }
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
  }
  usage();
  return 2;
}
