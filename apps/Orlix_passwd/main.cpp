// Orlix_passwd: sets the administrator password of an INI file (see --help).
#include "service/passwd/passwd_main.h"

int main(int argc, char **argv) {
  return OrlixPasswdMain(argc, argv);
}
