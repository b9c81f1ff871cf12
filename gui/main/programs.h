#pragma once
// What the programs Orlix and Orlix_client do from main() until they end.
namespace gui {

int RunOrlix(int argc, char **argv);
int RunOrlixClient(int argc, char **argv);

} // namespace gui
