// Where a cartridge shows a byte of its ROM or its save RAM on the bus, by
// the way its board is wired (the map mode). A mapper turns an offset into
// the image into the bus address of that byte; the readers call one per
// block they read. Pure functions: no state, no device, no failure. They are
// the rows of the cartridge layout table, under the copy tool's names.
#pragma once

#include <cstdint>

#include "cartlink/protocol.h"
#include "snes/cart_layout.h"

namespace decanter {

using Mapper = snes::BusAddressOf;

// LoROM ROM: 32 KB per bank in the upper halves (8000-FFFF) of banks 00-7F;
// offsets wrap at 4 MB.
inline constexpr Mapper Map_LoROM_ROM = snes::layoutOf(snes::MapMode::LoRom).romAddress;
// LoROM save RAM and Super FX RAM: 32 KB per bank in the lower halves of
// banks 70-7F; offsets wrap at 512 KB.
inline constexpr Mapper Map_LoROM_RAM = snes::layoutOf(snes::MapMode::LoRom).saveRamAddress;
// HiROM ROM: whole 64 KB banks C0-FF; offsets wrap at 4 MB.
inline constexpr Mapper Map_HiROM_ROM = snes::layoutOf(snes::MapMode::HiRom).romAddress;
// HiROM and ExHiROM save RAM: 8 KB per bank at 6000-7FFF of banks 30-3F;
// offsets wrap at 128 KB.
inline constexpr Mapper Map_HiROM_RAM = snes::layoutOf(snes::MapMode::HiRom).saveRamAddress;
// ExHiROM ROM: the first 4 MB in banks C0-FF, the second in banks 40-7F;
// offsets wrap at 8 MB.
inline constexpr Mapper Map_ExHiROM_ROM = snes::layoutOf(snes::MapMode::ExHiRom).romAddress;

}  // namespace decanter
