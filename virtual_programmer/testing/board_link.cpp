/*
 * Builds the virtual cartridges the tests insert and wires a BoardLink around one. The board takes
 * the cartridge, and its own driver table sits behind a recording driver that calls onWrite before
 * each write. A cartlink device link then runs on that recording driver and on the board's clock,
 * and the recording reporter is attached to it. The link is only built, not opened, until
 * openAndPowerOn.
 */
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

// Gives a fresh memory a seeded pattern instead of zeros, and the two memories use different
// seeds.
std::vector<std::uint8_t> patterned(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  fillPseudoRandom(bytes, seed);
  return bytes;
}

}  // namespace

VirtualCart flashCart(FlashChipId chip, bool hiRom, std::uint8_t fill) {
  VirtualCart cart;
  cart.kind = CartKind::Flash;
  cart.chip = chip;
  cart.flash.assign(kFlashSize, fill);
  cart.eeprom.assign(kEepromSize, kErased);
  // Only the flags byte is set; the rest of the record stays erased at 0xFF.
  if (hiRom) cart.eeprom[0] = kRecordHiRomFlags;
  return cart;
}

VirtualCart gameCart(MapMode mode, std::vector<std::uint8_t> rom, std::size_t sramBytes,
                     std::size_t superFxRamBytes) {
  VirtualCart cart;
  cart.kind = CartKind::Game;
  // Unlike flashCart, which leaves hasEeprom at its default, a game cartridge carries no settings
  // EEPROM.
  cart.hasEeprom = false;
  cart.mapMode = mode;
  cart.rom = std::move(rom);
  cart.sram = patterned(sramBytes, kSaveRamSeed);
  cart.superFxRam = patterned(superFxRamBytes, kSuperFxRamSeed);
  return cart;
}

BoardLink::BoardLink(VirtualCart inserted) : cart(std::move(inserted)) {
  // The board points into the cart member, so the cart must be attached before its driver is
  // taken, and BoardLink must not be copied.
  attachBoard(board, cart);
  boardSide = boardDriver(board);
  traffic.device = boardSide;
  // The lambda keeps this, which is another reason the object must stay where it was built.
  traffic.beforeWrite = [this](platform::testing::RecordingDriver&, const std::uint8_t* bytes,
                               platform::Dword count) {
    if (onWrite) onWrite(*this, bytes, count);
  };
  // Built last, from traffic, once its device and write hook are set.
  driver = platform::testing::recordingDriverWithSettings(traffic);
  driver.name = "virtual programmer, in the test";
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
  // Settles the board before reading cart.violations.
  boardSettle(board);
  std::string text;
  for (const std::string& v : cart.violations) text += v + "\n";
  return text;
}

}  // namespace vprog::testing
