// The ways a SNES cartridge board wires its ROM onto the console's bus. One
// type for both programs, the settings record and the virtual programmer.
#pragma once

#include <cstdint>

namespace snes {

// LoROM: 32 KB of ROM in the upper half of each bank. HiROM: whole 64 KB
// banks. ExHiROM: HiROM extended to 8 MB. LoRom and HiRom are the flash
// cartridge settings record's and the board's HiROM bit; ExHiRom is the
// virtual cartridge file's byte for it.
enum class MapMode : std::uint8_t { LoRom = 0, HiRom = 1, ExHiRom = 2 };

}  // namespace snes
