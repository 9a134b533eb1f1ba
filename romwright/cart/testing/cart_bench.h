// What the tests of the cartridge reads share: a session on an open link to
// a recording fake driver with a fake cartridge in the slot, a session on
// the virtual board, and checks on the files the reads leave behind.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cartlink/cartlink.h"
#include "cartlink/testing/link_rig.h"
#include "cartlink/testing/recording_reporter.h"
#include "platform/testing/recording_driver.h"
#include "romwright/cart/cart_session.h"
#include "romwright/cart/testing/fake_cartridge.h"
#include "virtual_programmer/testing/board_link.h"

namespace romwright::testing {

// What answers in the slot: the fake game cartridge, or nothing, the test
// scripting the driver's replies itself.
enum class Slot { FakeCartridge, Scripted };

struct CartBench {
  cartlink::testing::LinkRig rig;  // the recording link, opened
  CartSession session;
  FakeCartridge cart;

  // hiRom is both the cartridge's map mode and the session's.
  // A scripted bench starts with the open's own calls cleared, so that only
  // what the operation under test does is recorded.
  explicit CartBench(bool hiRom = false, Slot slot = Slot::FakeCartridge);
  CartBench(const CartBench&) = delete;
  CartBench& operator=(const CartBench&) = delete;

  // How many writes the driver has taken since the open.
  std::size_t writeCount() const;
};

// Opens the rig's link and switches the slot on as a flash tool run does; the
// session works in mode.
CartSession poweredSession(vprog::testing::BoardLink& rig, MapMode mode);

struct LimitedRun {
  int exitCode = -1;   // the child's exit code; -1 when it did not exit normally
  std::string out;     // what it printed on stdout
};
// Runs work in a forked child whose files may not grow beyond limitBytes
// (the signal that a process gets for that is ignored, so the write fails
// with EFBIG as on a full disk). The child exits with work's result: 0 for
// true, 1 for false.
LimitedRun runWithFileSizeLimit(unsigned long limitBytes, const std::function<bool()>& work);

}  // namespace romwright::testing
