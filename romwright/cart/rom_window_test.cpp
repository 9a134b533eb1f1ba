#include "romwright/cart/rom_window.h"

#include <gtest/gtest.h>

#include "romwright/cart/save_ram.h"

namespace romwright {
namespace {

// The flash tool's windows, written out by hand: a cartridge is dumped,
// verified and programmed at exactly these addresses, so they must not move.
TEST(RomWindow, ChunksAndBytesLandInTheFlashToolsWindow) {
  for (std::uint32_t chunk = 0; chunk < kRomWindowChunks; ++chunk) {
    EXPECT_EQ(romWindowAddress(MapMode::LoRom, chunk), (chunk << 16) | 0x8000u) << chunk;
    EXPECT_EQ(romWindowAddress(MapMode::HiRom, chunk), 0x400000u | (chunk * 0x8000u)) << chunk;
  }
  for (std::uint32_t offset : {0x0u, 0x7FFFu, 0x8000u, 0x12345u, 0x3FFFFFu}) {
    EXPECT_EQ(romBusAddress(MapMode::LoRom, offset),
              ((offset / 0x8000u) << 16) | (0x8000u + offset % 0x8000u)) << offset;
    EXPECT_EQ(romBusAddress(MapMode::HiRom, offset), 0x400000u | offset) << offset;
  }
}

TEST(RomWindow, SaveRamWindowIsOneBanksWindow) {
  const SaveRamWindow lo = saveRamWindow(MapMode::LoRom);
  EXPECT_EQ(lo.first, 0x700000u);
  EXPECT_EQ(lo.length, 0x8000u);
  EXPECT_EQ(lo.control, 0x01);
  const SaveRamWindow hi = saveRamWindow(MapMode::HiRom);
  EXPECT_EQ(hi.first, 0x306000u);
  EXPECT_EQ(hi.length, 0x2000u);
  EXPECT_EQ(hi.control, 0x00);
}

}  // namespace
}  // namespace romwright
