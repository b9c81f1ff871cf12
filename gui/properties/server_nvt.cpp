/*
 * Keeps one process-wide flag, false until SetServerAllowsNvt changes it.
 */
#include "gui/properties/server_nvt.h"

namespace gui {

namespace {
bool serverAllowsNvt = false;
}

void SetServerAllowsNvt(bool allowed) {
  serverAllowsNvt = allowed;
}

bool ServerAllowsNvt() {
  return serverAllowsNvt;
}

} // namespace gui
