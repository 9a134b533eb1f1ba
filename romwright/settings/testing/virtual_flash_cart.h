// A flash cartridge in the virtual programmer, reached through the flash
// tool's own link: the settings EEPROM is the pin-level 93C46 model, with
// its timing on the board's clock and its protocol checks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cartlink/cartlink.h"
#include "romwright/cart/cart_session.h"
#include "virtual_programmer/board.h"

namespace romwright::testing {

// A flash cartridge with a blank settings EEPROM (all 0xFF) and no save RAM.
vprog::VirtualCart blankFlashCart();

struct VirtualFlashCart {
  vprog::VirtualCart cart;
  vprog::Board board;
  platform::Driver boardSide{};  // the board's own driver table
  platform::Driver driver{};     // the board's, counting the status polls on the way
  platform::Clock clock{};
  cartlink::DeviceLink link;
  CartSession session;
  // Writes that held CMD_STATUS alone: the ready polls of an EEPROM update,
  // counted per ready wait (from each deselect-and-select write on).
  std::vector<std::size_t> pollsPerWait;
  // The EEPROM's self-timed cycles never end from this ready wait on (0 is
  // the first), as the stuck-busy fault does from the start; -1 never.
  int stuckFromWait = -1;

  // Opens the board and switches the slot on, as a run does.
  explicit VirtualFlashCart(vprog::VirtualCart inserted = blankFlashCart());
  VirtualFlashCart(const VirtualFlashCart&) = delete;
  VirtualFlashCart& operator=(const VirtualFlashCart&) = delete;

  // The protocol violations the board has seen, one a line.
  std::string violations();
};

}  // namespace romwright::testing
