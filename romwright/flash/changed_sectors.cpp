/*
 * Turns a comparison of flash contents into per-sector actions. For each sector of the layout that
 * the common length of have and want reaches, it decides whether to skip, program or erase the
 * sector, and which 1 KB blocks to program. onlyClearsBits picks between program and erase, and
 * allErased drops blocks that an erase already leaves right.
 */
#include "romwright/flash/changed_sectors.h"

#include <algorithm>
#include <cstring>

namespace romwright {
namespace {

constexpr std::uint8_t kErased = 0xFF;

// Programming can only clear bits: every wanted byte must be reachable from
// the one there by clearing bits.
bool onlyClearsBits(const std::uint8_t* have, const std::uint8_t* want, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if ((have[i] & want[i]) != want[i]) return false;
  return true;
}

bool allErased(const std::uint8_t* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == kErased; });
}

}  // namespace

std::vector<SectorChange> changedSectors(const std::vector<FlashSector>& layout,
                                         std::span<const std::uint8_t> have,
                                         std::span<const std::uint8_t> want) {
  const std::uint32_t length = static_cast<std::uint32_t>(std::min(have.size(), want.size()));
  std::vector<SectorChange> changes;
  for (const FlashSector& sector : layout) {
    // Stopping at the first sector at or past the length takes the layout to be in ascending
    // offset order.
    if (sector.start >= length) break;
    SectorChange change{.sector = sector,
                        .action = SectorAction::Skip,
                        .coveredEnd = std::min(sector.start + sector.size, length),
                        .blocks = {}};
    const std::uint32_t count = change.coveredEnd - sector.start;
    const std::uint8_t* h = have.data() + sector.start;
    const std::uint8_t* w = want.data() + sector.start;
    if (std::memcmp(h, w, count) != 0) {
      change.action = onlyClearsBits(h, w, count) ? SectorAction::Program : SectorAction::Erase;
      for (std::uint32_t block = sector.start; block < change.coveredEnd; block += kFlashBlockSize) {
        const std::uint32_t n = std::min(kFlashBlockSize, change.coveredEnd - block);
        // A programmed sector lists only the blocks that differ. After an erase every byte reads
        // 0xFF, so only blocks wanting something else are listed.
        const bool needed = change.action == SectorAction::Program
                                ? std::memcmp(have.data() + block, want.data() + block, n) != 0
                                : !allErased(want.data() + block, n);
        if (needed) change.blocks.push_back(block);
      }
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

}  // namespace romwright
