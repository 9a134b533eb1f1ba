// Where each kind of cartridge board shows its header, its ROM and its save
// RAM: one row per map mode. The flash tool's ROM window, save RAM window,
// detection and header places, the copy tool's mappers and dispatch, and the
// tests' ROM builders all read these rows, so a map mode is described once.
//
// Bus places follow the console's decoding (Nintendo's SNES Development
// Manual, book 1, "Memory map"): bits 16-23 of a bus address are the bank.
#pragma once

#include <cstdint>

#include "cartlink/protocol.h"
#include "snes/header.h"
#include "snes/map_mode.h"

namespace snes {

// The header's map mode byte (area offset header::kMapMode): bit 4 tells
// only the ROM's speed (FastROM), so 0x30 reads as 0x20.
inline constexpr std::uint8_t kMapByteFastRom = 0x10;

// Maps an offset into the image (or the save RAM) onto the bus address that
// shows that byte. Pure: no state, no failure; offsets past the board's reach
// wrap.
using BusAddressOf = cartlink::BusAddress (*)(std::uint32_t offset);

struct CartLayout {
  MapMode mode;
  const char* word;           // as the flash tool prints it
  std::uint8_t headerMapByte;  // the header's map mode byte, speed bit clear
  std::uint32_t headerArea;    // where the header area lies in the image
  // The ROM in the console's ROM banks: LoROM from 00:8000, HiROM from
  // C0:0000, ExHiROM's first 4 MB from C0:0000 and its second from 40:0000.
  // Every 32 KB-aligned run of offsets lands on 32 KB of consecutive
  // addresses, so a chunk's blocks follow its first one.
  BusAddressOf romAddress;
  // The save RAM: saveRamBankSpan bytes from saveRamFirst in each of 16
  // banks; the whole window of one bank is what a flash cartridge fits.
  cartlink::BusAddress saveRamFirst;
  std::uint32_t saveRamBankSpan;
  BusAddressOf saveRamAddress;
  // The programmer's control byte while the save RAM is reached: LoROM save
  // RAM lies in the ROM area (banks 70-7F), so ROM select stays asserted;
  // HiROM's lies outside it, at 6000-7FFF of banks 30-3F.
  std::uint8_t saveRamControl;
};

namespace layout {

constexpr cartlink::BusAddress at(std::uint32_t bank, std::uint32_t inBank) {
  return (bank << 16) | inBank;
}

// LoROM: 32 KB per bank, upper halves of banks 00-7F; the offsets wrap at 4 MB.
constexpr cartlink::BusAddress loRomRom(std::uint32_t offset) {
  return at((offset >> 15) & 0x7F, 0x8000 + (offset & 0x7FFF));
}
// HiROM: 64 KB per bank, banks C0-FF; the offsets wrap at 4 MB.
constexpr cartlink::BusAddress hiRomRom(std::uint32_t offset) {
  return at(0xC0 + ((offset >> 16) & 0x3F), offset & 0xFFFF);
}
// ExHiROM: address line 23 selects the half, inverted: the first 4 MB in
// banks C0-FF, the second in banks 40-7F; the offsets wrap at 8 MB.
constexpr cartlink::BusAddress exHiRomRom(std::uint32_t offset) {
  const std::uint32_t firstBank = (offset & 0x400000) != 0 ? 0x40 : 0xC0;
  return at(firstBank + ((offset >> 16) & 0x3F), offset & 0xFFFF);
}
// LoROM save RAM: 32 KB per bank, lower halves of banks 70-7F; wraps at 512 KB.
constexpr cartlink::BusAddress loRomSaveRam(std::uint32_t offset) {
  return at(0x70 + ((offset >> 15) & 0x0F), offset & 0x7FFF);
}
// HiROM and ExHiROM save RAM: 8 KB per bank at 6000-7FFF of banks 30-3F;
// wraps at 128 KB.
constexpr cartlink::BusAddress hiRomSaveRam(std::uint32_t offset) {
  return at(0x30 + ((offset >> 13) & 0x0F), 0x6000 + (offset & 0x1FFF));
}

}  // namespace layout

// Indexed by MapMode's value.
inline constexpr CartLayout kCartLayouts[] = {
    {.mode = MapMode::LoRom,
     .word = "LOROM",
     .headerMapByte = 0x20,
     .headerArea = kLoRomHeaderArea,
     .romAddress = layout::loRomRom,
     .saveRamFirst = 0x700000,
     .saveRamBankSpan = 0x8000,
     .saveRamAddress = layout::loRomSaveRam,
     .saveRamControl = cartlink::kControlSaveRamLoRom},
    {.mode = MapMode::HiRom,
     .word = "HIROM",
     .headerMapByte = 0x21,
     .headerArea = kHiRomHeaderArea,
     .romAddress = layout::hiRomRom,
     .saveRamFirst = 0x306000,
     .saveRamBankSpan = 0x2000,
     .saveRamAddress = layout::hiRomSaveRam,
     .saveRamControl = cartlink::kControlSaveRamHiRom},
    {.mode = MapMode::ExHiRom,
     .word = "EXHIROM",
     .headerMapByte = 0x25,
     .headerArea = kExHiRomHeaderArea,
     .romAddress = layout::exHiRomRom,
     .saveRamFirst = 0x306000,
     .saveRamBankSpan = 0x2000,
     .saveRamAddress = layout::hiRomSaveRam,
     .saveRamControl = cartlink::kControlSaveRamHiRom},
};

constexpr const CartLayout& layoutOf(MapMode mode) {
  return kCartLayouts[static_cast<std::uint8_t>(mode)];
}

static_assert(layoutOf(MapMode::LoRom).mode == MapMode::LoRom &&
              layoutOf(MapMode::HiRom).mode == MapMode::HiRom &&
              layoutOf(MapMode::ExHiRom).mode == MapMode::ExHiRom);

// The row a header's map mode byte names, or null for a byte no row knows
// (0x22, 0x23, 0x2A: other boards and coprocessors).
constexpr const CartLayout* layoutOfMapByte(std::uint8_t mapByte) {
  for (const CartLayout& row : kCartLayouts) {
    if ((mapByte & ~kMapByteFastRom) == row.headerMapByte) return &row;
  }
  return nullptr;
}

constexpr const char* mapModeWord(MapMode mode) { return layoutOf(mode).word; }

}  // namespace snes
