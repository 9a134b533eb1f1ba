// The two ways a flash cartridge lays its ROM out on the bus. One type for
// the image's header, the command line, the settings record and the
// cartridge session, so that a map mode never travels as a bare flag.
#pragma once

#include <cstdint>

namespace romwright {

// LoROM: 32 KB of ROM in the upper half of each bank. HiROM: whole 64 KB
// banks. The values are the settings record's and the board's HiROM bit.
enum class MapMode : std::uint8_t { LoRom = 0, HiRom = 1 };

// The word the flash tool prints for a map mode.
constexpr const char* mapModeWord(MapMode mode) {
  return mode == MapMode::HiRom ? "HIROM" : "LOROM";
}

}  // namespace romwright
