#include "decanter/mappers.h"

namespace decanter {
namespace {

// The wiring of the cartridge boards, as the console decodes its bus: ROM in
// the upper half of banks 00-7F (LoROM) or in whole banks from C0 (HiROM),
// ExHiROM's second 4 MB from bank 40, LoROM save RAM in the lower half of
// banks 70-7F, HiROM save RAM at 6000-7FFF of banks 30-3F.
constexpr std::uint32_t kLoRomBankShift = 15;  // 32 KB of ROM or RAM per bank
constexpr std::uint32_t kLoRomBankMask = 0x7F;
constexpr std::uint32_t kLoRomWindow = 0x8000;
constexpr std::uint32_t kLoRomInBank = 0x7FFF;
constexpr std::uint32_t kLoRomRamFirstBank = 0x70;
constexpr std::uint32_t kLoRomRamBankMask = 0x0F;

constexpr std::uint32_t kHiRomBankShift = 16;  // 64 KB of ROM per bank
constexpr std::uint32_t kHiRomBankMask = 0x3F;
constexpr std::uint32_t kHiRomInBank = 0xFFFF;
constexpr std::uint32_t kHiRomFirstBank = 0xC0;
constexpr std::uint32_t kExHiRomSecondHalfBank = 0x40;
constexpr std::uint32_t kExHiRomSecondHalf = 0x400000;  // offset bit 22: the image's second 4 MB

constexpr std::uint32_t kHiRomRamBankShift = 13;  // 8 KB of save RAM per bank
constexpr std::uint32_t kHiRomRamBankMask = 0x0F;
constexpr std::uint32_t kHiRomRamFirstBank = 0x30;
constexpr std::uint32_t kHiRomRamWindow = 0x6000;
constexpr std::uint32_t kHiRomRamInBank = 0x1FFF;

constexpr cartlink::BusAddress at(std::uint32_t bank, std::uint32_t inBank) {
  return (bank << 16) | inBank;
}

}  // namespace

cartlink::BusAddress Map_LoROM_ROM(std::uint32_t offset) {
  return at((offset >> kLoRomBankShift) & kLoRomBankMask, kLoRomWindow + (offset & kLoRomInBank));
}

cartlink::BusAddress Map_LoROM_RAM(std::uint32_t offset) {
  return at(kLoRomRamFirstBank + ((offset >> kLoRomBankShift) & kLoRomRamBankMask),
            offset & kLoRomInBank);
}

cartlink::BusAddress Map_HiROM_ROM(std::uint32_t offset) {
  return at(kHiRomFirstBank + ((offset >> kHiRomBankShift) & kHiRomBankMask), offset & kHiRomInBank);
}

cartlink::BusAddress Map_HiROM_RAM(std::uint32_t offset) {
  return at(kHiRomRamFirstBank + ((offset >> kHiRomRamBankShift) & kHiRomRamBankMask),
            kHiRomRamWindow + (offset & kHiRomRamInBank));
}

cartlink::BusAddress Map_ExHiROM_ROM(std::uint32_t offset) {
  const std::uint32_t base = (offset & kExHiRomSecondHalf) != 0 ? kExHiRomSecondHalfBank : kHiRomFirstBank;
  return at(base + ((offset >> kHiRomBankShift) & kHiRomBankMask), offset & kHiRomInBank);
}

}  // namespace decanter
