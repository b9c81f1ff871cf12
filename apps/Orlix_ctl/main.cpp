// Orlix_ctl: operates a running engine from the command line (see --help).
#include "control/ctl/ctl_main.h"

int main(int argc, char **argv) {
  return ctl::OrlixCtlMain(argc, argv);
}
