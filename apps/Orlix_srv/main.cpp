// Orlix_srv: the Orlix engine as a service, run in the foreground (systemd,
// or a terminal). See service/host/service_main.h.
#include "service/host/service_main.h"

int main(int argc, char **argv) {
  return RunOrlixService(argc, argv);
}
