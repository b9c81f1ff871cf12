// The value of the secret key of `add` or `set` (password or tea_key): from
// --secret-file, or typed at a prompt on the terminal without echo. Never
// from the command line or the environment, so it shows in no process list.
#pragma once

#include "control/ctl/ctl_options.h"

#include <string>

namespace ctl {

// Fills in the secret when the command names one; true when there is none
// to fill. False with the reason when it cannot be read or is no valid value.
bool ObtainSecret(TCtlOptions &options, std::string &error);

} // namespace ctl
