// The flash chips a flash cartridge may carry, and their identification.
#pragma once

#include <cstdint>
#include <vector>

#include "romwright/cart/cart_session.h"

namespace romwright {

struct FlashChipInfo {
  const char* name;  // as printed after "Found "
  std::uint8_t manufacturerId;
  std::uint8_t deviceId;
  // 1: the lowest 64 KB are eight 8 KB boot sectors, then 64 KB sectors;
  // 0: 64 KB sectors from offset 0 upward.
  std::uint8_t bottomBoot;
};

inline constexpr int kFlashChipCount = 9;

// Searched from row 0; CartSession::chipIndex is a row of this table.
extern const FlashChipInfo flashChipTable[kFlashChipCount];

// Every chip of the table holds 4 MB.
inline constexpr std::uint32_t kFlashChipSize = 0x400000;

// One erase sector: its first flash offset and its size.
struct FlashSector {
  std::uint32_t start;
  std::uint32_t size;
};

// The chip's erase sectors from the bottom up, by the sector address tables
// of the datasheets (S29JL032H, AT49BV322D/DT, W19B320AB): sixty-three of
// 64 KB and eight boot sectors of 8 KB, the boot sectors at the bottom of a
// bottom-boot chip and at the top of the others. 71 sectors either way.
std::vector<FlashSector> flashSectors(const FlashChipInfo& chip);
// The sector holding a flash offset (taken modulo the chip size).
FlashSector flashSectorAt(const FlashChipInfo& chip, std::uint32_t offset);

// Reads the chip's manufacturer and device id in autoselect mode, returns the
// chip to reading and looks the pair up in the table. Sets chipIndex to the
// row, or -1. On a match prints "Found <name>" and hands the device the
// chip's byte-program sequence, which the block writes need; otherwise
// prints "ERROR: No flash chip detected" and sends nothing more. A link
// failure ends it at once with chipIndex -1: silently before the ids are in,
// after "Found" when the program sequence does not go out.
bool identifyFlashChip(CartSession& session);

}  // namespace romwright
