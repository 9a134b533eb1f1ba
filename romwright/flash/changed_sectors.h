// What a re-flash has to do, sector by sector, to turn what the flash holds
// into what it should hold. Flash programming can only clear bits; setting
// one takes an erase, which works on a whole sector. So a sector is left
// alone when it already holds its bytes, programmed without an erase when
// every byte that differs only loses bits, and erased and programmed
// otherwise. Nothing here touches the device.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "romwright/flash/flash_chips.h"

namespace romwright {

enum class SectorAction : std::uint8_t {
  Skip,     // the sector holds its bytes already
  Program,  // no erase: the blocks that differ are programmed over what is there
  Erase,    // erased, then its blocks that are not all 0xFF programmed
};

struct SectorChange {
  FlashSector sector;
  SectorAction action = SectorAction::Skip;
  // The part of the sector that the comparison covered, [start, end): only
  // this part is programmed and read back.
  std::uint32_t coveredEnd = 0;
  // Flash offsets of the 1 KB blocks to program, ascending.
  std::vector<std::uint32_t> blocks;
};

// The flash block programming unit.
inline constexpr std::uint32_t kFlashBlockSize = 1024;

// have and want hold flash offsets 0 to their common length (a multiple of
// 1 KB), what the flash holds and what it should hold. One change per
// sector of the layout that the length reaches into, bottom up; a sector
// the length ends inside is judged on its covered part alone.
std::vector<SectorChange> changedSectors(const std::vector<FlashSector>& layout,
                                         std::span<const std::uint8_t> have,
                                         std::span<const std::uint8_t> want);

}  // namespace romwright
