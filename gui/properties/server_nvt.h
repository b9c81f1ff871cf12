#pragma once
// Whether the engine the window talks to allows NVT links. The main window
// sets it when the server greets it; the channel properties dialog reads it
// when it is created and on every download mode change. False until set.
//
// GUI thread only.
namespace gui {

void SetServerAllowsNvt(bool allowed);
bool ServerAllowsNvt();

} // namespace gui
