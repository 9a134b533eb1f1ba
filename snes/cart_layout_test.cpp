#include "snes/cart_layout.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace snes {
namespace {

// The bus places written out by hand, row by row, the way the boards are
// wired: they must agree with the table's functions wherever the readers go.
std::uint32_t loRomRomByHand(std::uint32_t o) {
  return (((o / 0x8000) & 0x7F) << 16) | (0x8000 + o % 0x8000);
}
std::uint32_t hiRomRomByHand(std::uint32_t o) { return 0xC00000 | (o % 0x400000); }
std::uint32_t exHiRomRomByHand(std::uint32_t o) {
  o %= 0x800000;
  return o < 0x400000 ? 0xC00000 | o : 0x400000 | (o - 0x400000);
}

TEST(CartLayout, RomAddressesAgreeWithTheBoardsWiring) {
  const std::uint32_t offsets[] = {0x0,      0x3FF,    0x7FFF,   0x8000,   0xFFFF,   0x10000,
                                   0x12345,  0xFFB0,   0x1FFFFF, 0x3F8000, 0x3FFFFF, 0x400000,
                                   0x40FFB0, 0x5ABCDE, 0x7FFFFF};
  for (std::uint32_t o : offsets) {
    SCOPED_TRACE(o);
    if (o < 0x400000) {
      EXPECT_EQ(layoutOf(MapMode::LoRom).romAddress(o), loRomRomByHand(o));
      EXPECT_EQ(layoutOf(MapMode::HiRom).romAddress(o), hiRomRomByHand(o));
    }
    EXPECT_EQ(layoutOf(MapMode::ExHiRom).romAddress(o), exHiRomRomByHand(o));
  }
  // The wrap past each board's reach.
  EXPECT_EQ(layoutOf(MapMode::LoRom).romAddress(0x400000), 0x008000u);
  EXPECT_EQ(layoutOf(MapMode::HiRom).romAddress(0x400000), 0xC00000u);
  EXPECT_EQ(layoutOf(MapMode::ExHiRom).romAddress(0x800000), 0xC00000u);
}

TEST(CartLayout, ChunksStayWithinOneRunOfAddresses) {
  // The readers send a chunk's 32 blocks from its first address on.
  for (const CartLayout& row : kCartLayouts) {
    SCOPED_TRACE(row.word);
    for (std::uint32_t chunk : {0u, 1u, 2u, 127u, 128u, 255u}) {
      const std::uint32_t first = chunk * 0x8000;
      EXPECT_EQ(row.romAddress(first + 0x7FFF), row.romAddress(first) + 0x7FFF);
    }
  }
}

TEST(CartLayout, SaveRamWindowsAndTheirBanks) {
  const struct {
    MapMode mode;
    std::uint32_t first, span;
    std::uint8_t control;
  } rows[] = {
      {MapMode::LoRom, 0x700000, 0x8000, 0x01},
      {MapMode::HiRom, 0x306000, 0x2000, 0x00},
      {MapMode::ExHiRom, 0x306000, 0x2000, 0x00},
  };
  for (const auto& r : rows) {
    const CartLayout& row = layoutOf(r.mode);
    SCOPED_TRACE(row.word);
    EXPECT_EQ(row.saveRamFirst, r.first);
    EXPECT_EQ(row.saveRamBankSpan, r.span);
    EXPECT_EQ(row.saveRamControl, r.control);
    // Each bank shows the window from its first address; 16 banks, then the
    // offsets wrap.
    for (std::uint32_t bank = 0; bank < 16; ++bank) {
      const std::uint32_t o = bank * r.span;
      EXPECT_EQ(row.saveRamAddress(o), r.first + (bank << 16));
      EXPECT_EQ(row.saveRamAddress(o + r.span - 1), r.first + (bank << 16) + r.span - 1);
    }
    EXPECT_EQ(row.saveRamAddress(16 * r.span), r.first);
  }
}

TEST(CartLayout, HeaderPlacesWordsAndMapBytes) {
  EXPECT_EQ(layoutOf(MapMode::LoRom).headerArea, kLoRomHeaderArea);
  EXPECT_EQ(layoutOf(MapMode::HiRom).headerArea, kHiRomHeaderArea);
  EXPECT_EQ(layoutOf(MapMode::ExHiRom).headerArea, kExHiRomHeaderArea);
  // Every row's header area is what the board shows at 00:FFB0 in bank 0's
  // ROM half (ExHiROM: its second 4 MB in banks 40-7F, which bank 0 repeats).
  for (const CartLayout& row : kCartLayouts) {
    EXPECT_EQ(row.romAddress(row.headerArea) & 0x3FFFFF, kHeaderBusAddress) << row.word;
  }
  EXPECT_STREQ(mapModeWord(MapMode::LoRom), "LOROM");
  EXPECT_STREQ(mapModeWord(MapMode::HiRom), "HIROM");

  const struct {
    std::uint8_t byte;
    const CartLayout* row;
  } bytes[] = {
      {0x20, &layoutOf(MapMode::LoRom)},   {0x30, &layoutOf(MapMode::LoRom)},
      {0x21, &layoutOf(MapMode::HiRom)},   {0x31, &layoutOf(MapMode::HiRom)},
      {0x25, &layoutOf(MapMode::ExHiRom)}, {0x35, &layoutOf(MapMode::ExHiRom)},
      {0x22, nullptr}, {0x23, nullptr}, {0x2A, nullptr}, {0x00, nullptr}, {0xA0, nullptr},
  };
  for (const auto& b : bytes) EXPECT_EQ(layoutOfMapByte(b.byte), b.row) << int{b.byte};
}

}  // namespace
}  // namespace snes
