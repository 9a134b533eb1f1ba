// ROM images for the copy tool's tests: pseudo-random contents with the
// header fields the copy tool reads put where the cartridge's board shows
// them in bank 0, and a checksum that matches the image as the cartridge
// shows it over the size its header claims.
#pragma once

#include <cstdint>
#include <vector>

#include "virtual_programmer/cart_state.h"

namespace decanter::testing {

struct GameHeader {
  std::uint8_t mapMode = 0x20;
  std::uint8_t type = 0x00;
  std::uint8_t romCode = 0x08;  // 1 KB shifted left by it
  std::uint8_t sramCode = 0x00;
  std::uint8_t marker = 0x33;
  std::uint8_t expansionRamCode = 0x00;
  // The header's checksum is off by one from the image's sum.
  bool badChecksum = false;
};

// A ROM of size bytes for a board wired as wiring, with the header in the
// place that board shows at 00:FFB0: maker "ZZ", game "TEST", the title
// "DECANTER TEST", the fields given, and the checksum over the size the
// header claims.
std::vector<std::uint8_t> gameRom(vprog::MapMode wiring, std::uint32_t size, const GameHeader& header,
                                  std::uint32_t seed = 1);

// Where the header lies in a ROM for a board wired as wiring.
std::uint32_t headerArea(vprog::MapMode wiring);

// What a cartridge holding rom shows over declared bytes of ROM offsets:
// the board's mirroring of a ROM smaller than the space.
std::vector<std::uint8_t> shownRom(const std::vector<std::uint8_t>& rom, std::uint32_t declared);

}  // namespace decanter::testing
