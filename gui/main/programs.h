#pragma once
// What the programs Orlix and Orlix_client do from main() until they end.
#include "gui/main/main_form.h"

namespace gui {

// The install wizard as both programs run it from their window.
TWizardRunner InstallWizardRunner();

int RunOrlix(int argc, char **argv);
int RunOrlixClient(int argc, char **argv);

} // namespace gui
