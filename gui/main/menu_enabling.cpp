/*
 * Turns the access state, selection size, right-click hit and current channel into enabled
 * commands. Each early return leaves every later flag false. Line commands are only enabled at
 * access state 4, while Properties and ShowDataFile also follow right-click hits at other access
 * states.
 */
#include "gui/main/menu_enabling.h"

#include "engine/base/engine_codes.h"

namespace gui {

TMenuEnabling ComputeMenuEnabling(const TMenuInputs &in) {
  TMenuEnabling e;
  if (in.AccessState != 4) {
    e.Properties = e.ShowDataFile = !in.HitNothing;
    return e;
  }
  e.Wizard = e.Add = e.SelectAll = true;
  if (in.SelectedCount >= 2) {
    const bool onLine = !in.HitNothing;
    e.Activate = e.Deactivate = e.Properties = e.DownloadNow = e.Disconnect = onLine;
    return e;
  }
  if (in.HitNothing)
    return e;
  e.Properties = e.ShowDataFile = true;
  if (in.ListEmpty || !in.Current)
    return e;
  const TMenuInputs::Channel &c = *in.Current;
  if (!c.Active) {
    e.Remove = e.Activate = true;
    return e;
  }
  e.Deactivate = true;
  // An idle channel allows DownloadNow unless it is a server. A state from csIdle up to
  // csDeleteBuffer allows Disconnect. States above that allow neither.
  if (c.State == csIdle)
    e.DownloadNow = !c.Server;
  else if (c.State <= csDeleteBuffer)
    e.Disconnect = true;
  return e;
}

} // namespace gui
