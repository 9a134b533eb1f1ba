// The two ways a flash cartridge lays its ROM out on the bus, from the
// cartridge layout table. One type for the image's header, the command line,
// the settings record and the cartridge session, so that a map mode never
// travels as a bare flag. The flash tool writes LoROM and HiROM only.
#pragma once

#include "snes/cart_layout.h"

namespace romwright {

using snes::MapMode;
// "LOROM" or "HIROM", the words the flash tool prints.
using snes::mapModeWord;

}  // namespace romwright
