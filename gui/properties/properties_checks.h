#pragma once
// The text checks of the channel properties dialog: ports, device addresses,
// numbers typed into port fields and the folder picked for a storage pattern.
// Plain functions, any thread.
#include <QString>

namespace gui {

// The number a port field holds, or fallback when its text is not a whole
// decimal number (blanks around it are allowed).
int PortNumber(const QString &text, int fallback);

// A port the engine accepts: 1 to 9998. A text that is not a number counts
// as 0.
bool IsValidPort(const QString &text);

// Exactly three dots; each of the four parts is either exactly "0" or starts
// with a decimal number from 1 to 255 (read like atol: leading blanks and a
// sign allowed, anything after the digits ignored). "10.0.0.0" passes,
// "10.00.0.1" and "10.0.0" do not.
bool IsValidAddress(const QString &text);

// The pattern for a folder chosen in the folder browser: the folder followed
// by tail (such as "/Quarvel/Orlix"), cleaned so that the root "/" gives
// "/Quarvel/Orlix" rather than "//Quarvel/Orlix".
QString ChosenFolderPattern(const QString &folder, const QString &tail);

} // namespace gui
