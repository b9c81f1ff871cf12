// Orlix_client: the operator window for an engine elsewhere.
#include "gui/main/programs.h"

int main(int argc, char **argv) {
  return gui::RunOrlixClient(argc, argv);
}
