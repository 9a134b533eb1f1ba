// Showing the settings record stored on the flash cartridge.
#pragma once

#include "romwright/cart/cart_session.h"

namespace romwright {

struct ShownSettings {
  // False when the link failed during the read; nothing was printed after
  // "Reading EEPROM..." and the other fields mean nothing.
  bool read = false;
  bool found = false;  // a record with a name is stored
  MapMode mapMode = MapMode::LoRom;  // the record's, when found
};

// Reads the EEPROM (printing "Reading EEPROM...") and prints either
// "No EEPROM Detected" or the record's "Filename:", "Mode:" and "SaveRAM:"
// lines. Leaves the session's map mode alone: taking the record's map mode
// over is the caller's decision.
ShownSettings showSettingsRecord(CartSession& session);

}  // namespace romwright
