// What the tests of the cartridge reads share: a session on an open link to
// a recording fake driver with a game cartridge in the virtual board behind
// it, a session on the virtual board alone, and checks on the files the
// reads leave behind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cartlink/cartlink.h"
#include "cartlink/testing/link_rig.h"
#include "cartlink/testing/recording_reporter.h"
#include "platform/testing/recording_driver.h"
#include "romwright/cart/cart_session.h"
#include "virtual_programmer/board.h"
#include "virtual_programmer/cart_state.h"
#include "virtual_programmer/testing/board_link.h"

namespace romwright::testing {

// What answers in the slot: a game cartridge in the virtual board, or
// nothing, the test scripting the driver's replies itself.
enum class Slot { GameCartridge, Scripted };

struct CartBench {
  cartlink::testing::LinkRig rig;  // the recording link, opened
  CartSession session;
  // The game cartridge of Slot::GameCartridge, wired for the bench's map
  // mode, no ROM and no save RAM until the test fills them in.
  vprog::VirtualCart game;
  vprog::Board board;
  // Called with every block the board is asked for, before it answers: a
  // change to the block is what that one reading shows; the cartridge keeps
  // its contents.
  std::function<void(cartlink::BusAddress, std::uint8_t* block)> onBlockRead;

  // hiRom is both the cartridge's map mode and the session's.
  // A scripted bench starts with the open's own calls cleared, so that only
  // what the operation under test does is recorded.
  explicit CartBench(bool hiRom = false, Slot slot = Slot::GameCartridge);
  CartBench(const CartBench&) = delete;
  CartBench& operator=(const CartBench&) = delete;

  // How many writes the driver has taken since the open.
  std::size_t writeCount() const;

  // Where the commands written so far stand, for onBlockRead.
  std::vector<std::uint8_t> unparsed;  // a command still waiting for its bytes
  std::uint8_t control = 0;            // the control byte the commands set
  std::vector<std::pair<std::uint8_t*, std::uint8_t>> changed;  // cells to put back
};

// The addresses of the block reads and of the block writes the driver was
// given since the open, in order.
std::vector<cartlink::BusAddress> blockReads(const CartBench& bench);
std::vector<cartlink::BusAddress> blockWrites(const CartBench& bench);

// ROM contents in which no two 1 KB blocks are equal and few bytes are 0x00
// or 0xFF.
std::vector<std::uint8_t> distinctRom(std::size_t size, std::uint32_t seed = 1);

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
