// Sessions for the tests of the flash chip work: one on a recording driver
// whose replies the test scripts, one on the virtual board with a flash
// cartridge, where the chip model checks the command cycles and keeps the
// cells.
#pragma once

#include <cstdint>
#include <string>

#include "cartlink/cartlink.h"
#include "platform/testing/recording_driver.h"
#include "romwright/cart/cart_session.h"
#include "virtual_programmer/board.h"
#include "virtual_programmer/cart_state.h"

namespace romwright::testing {

// An open link to a recording driver, its clock moved only by pauses (and by
// whatever the test's onWrite adds).
struct ScriptedBench {
  platform::testing::RecordingDriver fake;
  platform::testing::ManualClock time;
  platform::Driver driver;
  platform::Clock clock;
  cartlink::DeviceLink link;
  CartSession session;

  explicit ScriptedBench(bool hiRom = false);
  ScriptedBench(const ScriptedBench&) = delete;
  ScriptedBench& operator=(const ScriptedBench&) = delete;
};

// A flash cartridge carrying the chip of `chipRow`, every flash cell set to
// `fill`, without save RAM, its settings record selecting the map mode, in
// the virtual board; the link is open and the slot powered. The session
// uses the same map mode.
struct VirtualFlashBench {
  vprog::VirtualCart cart;
  vprog::Board board;
  platform::Driver driver;
  platform::Clock clock;
  cartlink::DeviceLink link;
  CartSession session;

  VirtualFlashBench(int chipRow, bool hiRom, std::uint8_t fill);
  VirtualFlashBench(const VirtualFlashBench&) = delete;
  VirtualFlashBench& operator=(const VirtualFlashBench&) = delete;

  // Everything the board and the chip found wrong so far, one per line.
  std::string violations();
};

}  // namespace romwright::testing
