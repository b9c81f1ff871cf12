// The Orlix_ctl program around TCtlSession: parses the command line, writes
// to standard output and error, takes the password from a file, the
// environment or the terminal, and turns Ctrl+C and SIGTERM into an orderly
// end. Returns the exit code.
#pragma once

namespace ctl {

int OrlixCtlMain(int argc, char **argv);

} // namespace ctl
