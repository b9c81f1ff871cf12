#pragma once
// The serial line settings chosen on the configuration tab, in the terms of
// the PBX emulation's lists: an item index, -1 where nothing is chosen.
namespace config {

struct TSerialChoice {
  int Speed = -1;     // "300" ... "115200"
  int Databits = -1;  // "7", "8"
  int Parity = -1;    // "None", "Odd", "Even", "Mark", "Space"
  int Stopbits = -1;  // "1", "2"
  int Handshake = -1; // "None", "RTS/CTS", "Xon/Xoff"
};

} // namespace config
