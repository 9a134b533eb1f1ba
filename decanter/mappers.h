// Where a cartridge shows a byte of its ROM or its save RAM on the bus, by
// the way its board is wired (the map mode). A mapper turns an offset into
// the image into the bus address of that byte; the readers call one per
// block they read. Pure functions: no state, no device, no failure.
#pragma once

#include <cstdint>

#include "cartlink/protocol.h"

namespace decanter {

using Mapper = cartlink::BusAddress (*)(std::uint32_t offset);

// LoROM ROM: 32 KB per bank in the upper halves (8000-FFFF) of banks 00-7F;
// offsets wrap at 4 MB.
cartlink::BusAddress Map_LoROM_ROM(std::uint32_t offset);
// LoROM save RAM and Super FX RAM: 32 KB per bank in the lower halves of
// banks 70-7F; offsets wrap at 512 KB.
cartlink::BusAddress Map_LoROM_RAM(std::uint32_t offset);
// HiROM ROM: whole 64 KB banks C0-FF; offsets wrap at 4 MB.
cartlink::BusAddress Map_HiROM_ROM(std::uint32_t offset);
// HiROM and ExHiROM save RAM: 8 KB per bank at 6000-7FFF of banks 30-3F;
// offsets wrap at 128 KB.
cartlink::BusAddress Map_HiROM_RAM(std::uint32_t offset);
// ExHiROM ROM: the first 4 MB in banks C0-FF, the second in banks 40-7F;
// offsets wrap at 8 MB.
cartlink::BusAddress Map_ExHiROM_ROM(std::uint32_t offset);

}  // namespace decanter
