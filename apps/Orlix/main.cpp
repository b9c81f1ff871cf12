// Orlix: the operator window with its own engine.
#include "gui/main/programs.h"

int main(int argc, char **argv) {
  return gui::RunOrlix(argc, argv);
}
