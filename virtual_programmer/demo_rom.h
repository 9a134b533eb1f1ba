// A small made-up ROM image for trying the programs out: a valid internal
// header in the LoROM or the HiROM place, so that the flash tool's header
// scoring picks that map mode, a tiny program at the reset vector, and
// varied filler so that a block landing in the wrong place shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

namespace vprog {

// Fills bytes with a fixed xorshift sequence from seed: varied contents that
// repeat exactly from run to run.
void fillPseudoRandom(std::vector<std::uint8_t>& bytes, std::uint32_t seed);

struct DemoRomOptions {
  bool hiRom = false;
  std::uint32_t sizeKb = 256;  // a power of two, 64 to 4096
  std::uint32_t sramKb = 8;    // 0, 2, 8 or 32
  std::string title = "CARTSIM DEMO";  // printable ASCII, at most 21 characters
};

// Fills image; Invalid, saying which, when an option is out of range.
platform::Status makeDemoRom(const DemoRomOptions& options, std::vector<std::uint8_t>& image);

// The 16-bit sum of all bytes of an image, as the header's checksum holds it.
std::uint16_t romChecksum(const std::vector<std::uint8_t>& image);

}  // namespace vprog
