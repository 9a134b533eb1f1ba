#include "decanter/mappers.h"

#include <gtest/gtest.h>

#include <set>

#include "cartlink/protocol.h"

namespace decanter {
namespace {

TEST(Mappers, OffsetsLandWhereTheBoardsShowThem) {
  struct Case {
    const char* name;
    Mapper mapper;
    std::uint32_t offset;
    cartlink::BusAddress address;
  };
  const Case cases[] = {
      {"Map_LoROM_ROM", Map_LoROM_ROM, 0x0, 0x008000},
      {"Map_LoROM_ROM", Map_LoROM_ROM, 0x7FFF, 0x00FFFF},
      {"Map_LoROM_ROM", Map_LoROM_ROM, 0x8000, 0x018000},
      {"Map_LoROM_ROM", Map_LoROM_ROM, 0x3FFFFF, 0x7FFFFF},
      {"Map_LoROM_RAM", Map_LoROM_RAM, 0x0, 0x700000},
      {"Map_LoROM_RAM", Map_LoROM_RAM, 0x8000, 0x710000},
      {"Map_LoROM_RAM", Map_LoROM_RAM, 0x1FFFF, 0x737FFF},
      {"Map_HiROM_ROM", Map_HiROM_ROM, 0x0, 0xC00000},
      {"Map_HiROM_ROM", Map_HiROM_ROM, 0x3FFFFF, 0xFFFFFF},
      {"Map_HiROM_RAM", Map_HiROM_RAM, 0x0, 0x306000},
      {"Map_HiROM_RAM", Map_HiROM_RAM, 0x1FFF, 0x307FFF},
      {"Map_HiROM_RAM", Map_HiROM_RAM, 0x2000, 0x316000},
      {"Map_HiROM_RAM", Map_HiROM_RAM, 0x1FFFF, 0x3F7FFF},
      {"Map_ExHiROM_ROM", Map_ExHiROM_ROM, 0x0, 0xC00000},
      {"Map_ExHiROM_ROM", Map_ExHiROM_ROM, 0x3FFFFF, 0xFFFFFF},
      {"Map_ExHiROM_ROM", Map_ExHiROM_ROM, 0x400000, 0x400000},
      {"Map_ExHiROM_ROM", Map_ExHiROM_ROM, 0x7FFFFF, 0x7FFFFF},
      // Past their reach the offsets wrap.
      {"Map_LoROM_ROM", Map_LoROM_ROM, 0x400000, 0x008000},
      {"Map_HiROM_RAM", Map_HiROM_RAM, 0x20000, 0x306000},
      {"Map_ExHiROM_ROM", Map_ExHiROM_ROM, 0x800000, 0xC00000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cartlink::formatBusAddress(c.mapper(c.offset)), cartlink::formatBusAddress(c.address))
        << c.name << " of 0x" << std::hex << c.offset;
  }
}

// The ROM reader maps only each chunk's first offset and reads 32 blocks
// upwards from there, so a chunk must lie in one bank, and no two chunks of
// the largest ROM a mapper serves may share an address.
TEST(Mappers, EachRomChunkIsOneRunOfItsOwnInOneBank) {
  const struct {
    const char* name;
    Mapper mapper;
    std::uint32_t reach;
  } roms[] = {
      {"Map_LoROM_ROM", Map_LoROM_ROM, 0x400000},
      {"Map_HiROM_ROM", Map_HiROM_ROM, 0x400000},
      {"Map_ExHiROM_ROM", Map_ExHiROM_ROM, 0x800000},
  };
  for (const auto& rom : roms) {
    SCOPED_TRACE(rom.name);
    std::set<cartlink::BusAddress> starts;
    for (std::uint32_t chunk = 0; chunk < rom.reach; chunk += cartlink::kChunkSize) {
      const cartlink::BusAddress first = rom.mapper(chunk);
      const auto lastBlock = static_cast<std::uint32_t>(cartlink::kChunkSize - cartlink::kBlockSize);
      EXPECT_EQ(rom.mapper(chunk + lastBlock), first + lastBlock) << std::hex << chunk;
      EXPECT_EQ((first + cartlink::kChunkSize - 1) >> 16, first >> 16) << std::hex << chunk;
      EXPECT_TRUE(starts.insert(first).second) << std::hex << chunk;
    }
  }
}

}  // namespace
}  // namespace decanter
