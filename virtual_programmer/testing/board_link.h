// A virtual cartridge in the virtual board, reached through the programs' own
// link in this process: the tests of every layer that talks to the
// programmer (flash chip work, settings EEPROM, the copy tool) run on the
// board's command parser, bus decoding and chip models, and read the
// protocol violations the board saw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cartlink/cartlink.h"
#include "cartlink/testing/recording_reporter.h"
#include "platform/backend.h"
#include "platform/testing/recording_driver.h"
#include "virtual_programmer/board.h"
#include "virtual_programmer/cart_state.h"

namespace vprog::testing {

// A flash cartridge with the chip of these ids, every flash cell set to
// fill, a blank settings EEPROM (its record selecting HiROM when hiRom), no
// save RAM.
VirtualCart flashCart(FlashChipId chip = {}, bool hiRom = false, std::uint8_t fill = 0xFF);

// A game cartridge wired for mode, holding rom, with save RAM and Super FX
// RAM of the given sizes filled with a pseudo-random pattern of their own.
VirtualCart gameCart(MapMode mode, std::vector<std::uint8_t> rom, std::size_t sramBytes = 0,
                     std::size_t superFxRamBytes = 0);

struct BoardLink {
  VirtualCart cart;
  Board board;
  platform::Driver boardSide{};  // the board's own driver table
  // The shared fake link in front of the board: every call recorded, with
  // scripted faults where a test adds them.
  platform::testing::RecordingDriver traffic;
  // traffic's, with the optional settings passed on to the board as a real
  // driver has them, showing every write to onWrite first
  platform::Driver driver{};
  platform::Clock clock{};       // the board's clock
  cartlink::testing::RecordingReporter report;  // what the operations reported on link
  cartlink::DeviceLink link;     // on driver and clock, not yet open
  // Sees each write before the board takes it: for tests that count
  // commands or change the cartridge at a given moment.
  std::function<void(BoardLink&, const std::uint8_t* bytes, std::size_t count)> onWrite;

  explicit BoardLink(VirtualCart inserted);
  BoardLink(const BoardLink&) = delete;
  BoardLink& operator=(const BoardLink&) = delete;

  // Opens the link and switches the slot on as the flash tool does.
  void openAndPowerOn();
  // The backend a whole run chooses: the same board, driver and clock.
  platform::Backend backend();
  // Every protocol violation the board and its chips saw, one a line.
  std::string violations();
};

}  // namespace vprog::testing
