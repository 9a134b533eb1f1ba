#include "romwright/flash/testing/flash_bench.h"

#include "virtual_programmer/eeprom.h"
#include "virtual_programmer/flash_chip.h"

namespace romwright::testing {
namespace {

// The settings record's flags byte is its first; bit 4 selects HiROM. An
// erased record leaves the cartridge in LoROM.
constexpr std::uint8_t kRecordHiRomFlags = 0x10;
constexpr std::uint8_t kErased = 0xFF;

}  // namespace

ScriptedBench::ScriptedBench(bool hiRom)
    : driver(platform::testing::recordingDriver(fake)),
      clock(platform::testing::manualClock(time)),
      link(cartlink::makeDeviceLink(driver, clock)) {
  fake.clock = &time;
  cartlink::open(link, cartlink::kDeviceDescription);
  // Only what the operations under test do is of interest.
  fake.calls.clear();
  session.link = &link;
  session.mapMode = hiRom ? MapMode::HiRom : MapMode::LoRom;
}

VirtualFlashBench::VirtualFlashBench(int chipRow, bool hiRom, std::uint8_t fill) {
  cart.kind = vprog::CartKind::Flash;
  cart.chipRow = chipRow;
  cart.flash.assign(vprog::kFlashSize, fill);
  cart.eeprom.assign(vprog::kEepromSize, kErased);
  if (hiRom) cart.eeprom[0] = kRecordHiRomFlags;
  vprog::attachBoard(board, cart);
  driver = vprog::boardDriver(board);
  clock = vprog::boardClock(board);
  link = cartlink::makeDeviceLink(driver, clock);
  cartlink::open(link, cartlink::kDeviceDescription);
  cartlink::powerOn(link);
  session.link = &link;
  session.mapMode = hiRom ? MapMode::HiRom : MapMode::LoRom;
}

std::string VirtualFlashBench::violations() {
  vprog::boardSettle(board);
  std::string text;
  for (const std::string& v : cart.violations) text += v + "\n";
  return text;
}

}  // namespace romwright::testing
