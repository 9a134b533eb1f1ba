// Where chunk n of a ROM image sits on the cartridge bus. The dump, the
// verify and the flash write all go through this one table, so a cartridge is
// read back at exactly the addresses it was programmed at.
#pragma once

#include <cstdint>

#include "cartlink/protocol.h"
#include "romwright/image/map_mode.h"

namespace romwright {

// A 4 MB image is 128 chunks of 32 KB.
inline constexpr std::uint32_t kRomWindowChunks = 128;

// LoROM and HiROM boards leave address line 23 unwired, so banks 80-FF
// repeat 00-7F. The flash tool works in the lower copy, where its chip
// commands and the settings EEPROM's lines also sit: HiROM's ROM from bank
// 0x40 rather than 0xC0.
inline constexpr cartlink::BusAddress kLowerBusCopy = 0x7FFFFF;

// The bus address of the first block of chunk n; its 32 blocks follow at
// steps of 0x400. HiROM: whole 64 KB banks from bank 0x40, so the chunk is the
// image offset in the 0x400000 window. LoROM: each bank shows 32 KB of ROM in
// its upper half, so chunk n is bank n, offsets 0x8000 to 0xFFFF.
constexpr cartlink::BusAddress romWindowAddress(MapMode mode, std::uint32_t chunk) {
  return snes::layoutOf(mode).romAddress(chunk * 0x8000u) & kLowerBusCopy;
}

// The bus address of any byte of the image (a flash offset on a flash
// cartridge): its chunk's address plus its place in the chunk, which the
// chunk's 32 KB never carry across a bank.
constexpr cartlink::BusAddress romBusAddress(MapMode mode, std::uint32_t offset) {
  return romWindowAddress(mode, offset / 0x8000u) + offset % 0x8000u;
}

}  // namespace romwright
