#pragma once
// The whole of Orlix_srv behind its main(): command line, stop signals, the
// Qt application and the service run. Returns the process exit code: 0 after
// an orderly stop or --help, 2 for a wrong command line, 1 when the program
// cannot start. Call it from main() before anything starts a thread.
int RunOrlixService(int argc, char **argv);
