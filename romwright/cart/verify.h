// Reads the cartridge back and compares it with a loaded image.
#pragma once

#include <cstdint>
#include <vector>

#include "romwright/cart/cart_session.h"
#include "romwright/image/rom_image.h"

namespace romwright {

// Compares the ROM window of the session's map mode with the image, chunk by
// chunk until every image byte has been compared (at least one chunk),
// printing "Verifying...", a "." per equal chunk, an "X" for the first
// differing one, then "GOOD" or "Failed!". The image's own map mode is not
// consulted. True only when every chunk compared equal; a link failure ends
// the comparison at once without a verdict and gives false.
bool verifyCartridge(RomImage& image, CartSession& session);

// A stretch of the ROM window by image offset (a flash offset on a flash
// cartridge), [start, end), both multiples of 1 KB.
struct RomRange {
  std::uint32_t start;
  std::uint32_t end;
};

// Reads the ranges back through the ROM window of the session's map mode,
// up to 32 blocks a read, never across a 32 KB chunk, and compares them
// with want, which holds the wanted bytes from offset 0 on. Prints as
// verifyCartridge does: "Verifying...", a "." per read, "X" for the first
// differing one, then "GOOD" or "Failed!".
bool verifyRanges(CartSession& session, const std::uint8_t* want, const std::vector<RomRange>& ranges);

}  // namespace romwright
