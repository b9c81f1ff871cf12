#pragma once
// Which channel-list commands are open to the operator, from the rights, the
// selection and where the right mouse button hit. One pure function, so the
// popup menu, the buttons and the short-cuts agree.
#include <cstdint>
#include <optional>

namespace gui {

struct TMenuInputs {
  uint8_t AccessState = 0; // 4: administrator
  int SelectedCount = 0;
  bool HitNothing = false; // the last right click hit no line
  bool ListEmpty = true;
  // The current line's channel, when there is one.
  struct Channel {
    bool Active = false;
    uint8_t State = 0;
    bool Server = false;
  };
  std::optional<Channel> Current;
};

struct TMenuEnabling {
  bool Wizard = false, Add = false, Remove = false, Activate = false, Deactivate = false,
       SelectAll = false, DownloadNow = false, Disconnect = false, ShowDataFile = false,
       Properties = false;
  bool operator==(const TMenuEnabling &) const = default;
};

TMenuEnabling ComputeMenuEnabling(const TMenuInputs &in);

} // namespace gui
