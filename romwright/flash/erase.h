// Erasing the flash chip: just enough sectors to hold an image, or the whole
// chip, each erase waited for by polling with a time limit.
#pragma once

#include <cstdint>
#include <vector>

#include "cartlink/protocol.h"
#include "romwright/cart/cart_session.h"
#include "romwright/cart/rom_window.h"
#include "romwright/flash/flash_chips.h"

namespace romwright {

// The largest image erased sector by sector; a larger one erases the chip.
inline constexpr std::uint32_t kLargestSectorErasedImage = 0x300000;
// Sector layout from the chips' sector address tables: a bottom-boot chip
// splits its lowest 64 KB into eight 8 KB boot sectors; above them, and on
// the other chips from offset 0, the sectors are 64 KB. A 4 MB bottom-boot
// chip has 63 of those above its boot sectors.
inline constexpr int kBootSectorCount = 8;
inline constexpr std::uint32_t kBootSectorSize = 0x2000;
inline constexpr int kMaxMainSectors = 63;
inline constexpr std::uint32_t kMainSectorSize = 0x10000;

// What to erase before an image is programmed: the whole chip, or the
// sectors starting at these flash offsets, in this order.
struct ErasePlan {
  bool wholeChip = false;
  std::vector<std::uint32_t> sectorOffsets;
};

// The whole chip for a HiROM image, an image above 3 MB or an empty one.
// Otherwise the chip's boot sectors (bottom-boot chips) and then 64 KB
// sectors until one starts past the image's end; a sector starting exactly
// at the end is included.
ErasePlan planErase(const FlashChipInfo& chip, std::uint32_t imageSize, MapMode mapMode);

// Chip commands go through the LoROM view of the bus: flash offset o is bank
// o / 0x8000, address 0x8000 + o % 0x8000.
constexpr cartlink::BusAddress flashBusAddress(std::uint32_t offset) {
  return romBusAddress(MapMode::LoRom, offset);
}

// Carries out a plan, framed the same way wherever an erase runs: prints
// "Flash Erase...", the dots of the waits and "Done! <n> Seconds", or
// "Error!" once a wait runs out; the sectors after a failed one are left
// alone. A link failure ends it at once without any further output.
bool eraseByPlan(CartSession& session, const ErasePlan& plan);

// Erases what planErase gives for the session's map mode and chip row (the
// whole chip when chipIndex is no row), by eraseByPlan.
bool eraseFlash(CartSession& session, std::uint32_t imageSize);

// One sector (the one holding the offset) or the whole chip, waited for up
// to 15 or 120 seconds. They print only the wait's dots: one per whole second
// and a closing one when the chip reads erased. False when the time ran out
// or the link failed.
bool eraseSector(CartSession& session, std::uint32_t offset);
bool eraseChip(CartSession& session);

}  // namespace romwright
