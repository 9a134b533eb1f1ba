#include "virtual_programmer/testing/board_link.h"

#include <utility>

#include "virtual_programmer/demo_rom.h"
#include "virtual_programmer/eeprom.h"
#include "virtual_programmer/flash_chip.h"

namespace vprog::testing {
namespace {

// The settings record's flags byte is its first; bit 4 selects HiROM. An
// erased record leaves the cartridge in LoROM.
constexpr std::uint8_t kRecordHiRomFlags = 0x10;
constexpr std::uint8_t kErased = 0xFF;

// Seeds of the power-up patterns, so that save RAM and Super FX RAM differ.
constexpr std::uint32_t kSaveRamSeed = 0x5A17C0DEu;
constexpr std::uint32_t kSuperFxRamSeed = 0x0FF1CE55u;

std::vector<std::uint8_t> patterned(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  fillPseudoRandom(bytes, seed);
  return bytes;
}

BoardLink& rigOf(void* state) { return *static_cast<BoardLink*>(state); }

platform::FtStatus rigOpen(void* state, void* arg, platform::Dword flags, platform::FtHandle* handle) {
  BoardLink& rig = rigOf(state);
  return rig.boardSide.openEx(rig.boardSide.state, arg, flags, handle);
}

platform::FtStatus rigWrite(void* state, platform::FtHandle handle, void* buffer, platform::Dword count,
                            platform::Dword* written) {
  BoardLink& rig = rigOf(state);
  if (rig.onWrite) rig.onWrite(rig, static_cast<const std::uint8_t*>(buffer), count);
  return rig.boardSide.write(rig.boardSide.state, handle, buffer, count, written);
}

platform::FtStatus rigRead(void* state, platform::FtHandle handle, void* buffer, platform::Dword count,
                           platform::Dword* received) {
  BoardLink& rig = rigOf(state);
  return rig.boardSide.read(rig.boardSide.state, handle, buffer, count, received);
}

platform::FtStatus rigClose(void* state, platform::FtHandle handle) {
  BoardLink& rig = rigOf(state);
  return rig.boardSide.close(rig.boardSide.state, handle);
}

}  // namespace

VirtualCart flashCart(FlashChipId chip, bool hiRom, std::uint8_t fill) {
  VirtualCart cart;
  cart.kind = CartKind::Flash;
  cart.chip = chip;
  cart.flash.assign(kFlashSize, fill);
  cart.eeprom.assign(kEepromSize, kErased);
  if (hiRom) cart.eeprom[0] = kRecordHiRomFlags;
  return cart;
}

VirtualCart gameCart(MapMode mode, std::vector<std::uint8_t> rom, std::size_t sramBytes,
                     std::size_t superFxRamBytes) {
  VirtualCart cart;
  cart.kind = CartKind::Game;
  cart.hasEeprom = false;
  cart.mapMode = mode;
  cart.rom = std::move(rom);
  cart.sram = patterned(sramBytes, kSaveRamSeed);
  cart.superFxRam = patterned(superFxRamBytes, kSuperFxRamSeed);
  return cart;
}

BoardLink::BoardLink(VirtualCart inserted) : cart(std::move(inserted)) {
  attachBoard(board, cart);
  boardSide = boardDriver(board);
  driver = platform::Driver{.name = "virtual programmer, in the test",
                            .state = this,
                            .openEx = rigOpen,
                            .write = rigWrite,
                            .read = rigRead,
                            .close = rigClose};
  clock = boardClock(board);
  link = cartlink::makeDeviceLink(driver, clock);
  report.attach(link);
}

void BoardLink::openAndPowerOn() {
  cartlink::open(link, cartlink::kDeviceDescription);
  cartlink::powerOn(link);
}

platform::Backend BoardLink::backend() { return platform::Backend{driver, clock, nullptr}; }

std::string BoardLink::violations() {
  boardSettle(board);
  std::string text;
  for (const std::string& v : cart.violations) text += v + "\n";
  return text;
}

}  // namespace vprog::testing
