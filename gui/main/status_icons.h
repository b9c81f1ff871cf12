#pragma once
// The 12 x 12 status icons of the channel list (our own SVGs, crisp at any
// device pixel ratio).
#include <QIcon>

namespace gui {

enum class TStatusIcon { GreenCheck, GreenCross, RedCross, Wizard };

const QIcon &StatusIcon(TStatusIcon which);
inline constexpr int kStatusIconSize = 12;

} // namespace gui
