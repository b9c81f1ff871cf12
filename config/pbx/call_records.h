#pragma once
// The sample call records the PBX emulation sends, one line each, as the
// program carries them in its resources.
#include <QStringList>

namespace config {

// The lines of the call-record resource (CR LF or LF line ends, no empty
// last line); empty when the resource is missing.
QStringList LoadCallRecords();

} // namespace config
