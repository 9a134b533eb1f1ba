// Programming a loaded image into the freshly erased flash chip.
#pragma once

#include <cstdint>
#include <vector>

#include "romwright/cart/cart_session.h"
#include "romwright/image/rom_image.h"

namespace romwright {

// Writes the image in 32 KB chunks to the ROM window of the session's map
// mode (the addresses the verify reads back), 32 flash blocks per chunk and
// one read of their 32 status bytes. Every image byte is written, in whole
// chunks, at least one: the staging buffer starts as erased flash and keeps
// the previous chunk's bytes past a short last chunk, as the verify expects.
// Prints "Flash Write...", a dot per chunk, then "Done! <n> Seconds"; the
// first chunk with a failed block adds the blocks' status characters and
// "Failed!", and no later chunk is sent. Needs the program sequence that a
// successful identification gave the device. Moves the image's cursor. A
// link failure ends it at once without any further output.
bool programFlash(CartSession& session, RomImage& image);

// Programs the listed 1 KB blocks (flash offsets, multiples of 1 KB) with
// their bytes from flash, which holds the wanted content of the chip from
// offset 0 on, through the ROM window of the session's map mode. The blocks
// go in batches of up to 32 with one status read each, as a chunk of
// programFlash does, with the same texts: a dot per batch, the failed
// blocks' status characters and "Failed!" after the first batch with a
// failed block.
bool programBlocks(CartSession& session, const std::uint8_t* flash,
                   const std::vector<std::uint32_t>& blockOffsets);

}  // namespace romwright
