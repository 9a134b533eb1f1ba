// The cartridge's internal header as a dump check reads it: the fields the
// report shows, the title for the closest DAT candidate, and the size the
// header names for the short-dump warning.
#pragma once

#include <cstdint>
#include <string>

namespace dumpcheck {

struct CartHeader {
  std::string title;  // trailing spaces dropped; bytes outside printable ASCII as '?'
  std::uint8_t mapMode = 0;
  std::uint8_t cartridgeType = 0;
  std::uint8_t romSizeCode = 0;   // 1 KB shifted left by it
  std::uint8_t saveSizeCode = 0;  // 1 KB shifted left by it, 0 for none
  std::uint8_t region = 0;        // the destination code
  std::uint8_t maker = 0;         // the old maker number (0x33: see makerCode)
  std::string makerCode;          // the extended header's two characters, when marked
  std::uint8_t version = 0;
  std::uint16_t checksum = 0;
  std::uint16_t complement = 0;
};

// area: the 80-byte header area (snes::kHeaderAreaSize bytes).
CartHeader readCartHeader(const std::uint8_t* area);

// The checksum and its complement add up to 0xFFFF: the header is the
// cartridge's own and its fields can be believed.
bool headerConsistent(const CartHeader& header);

// The ROM size the header names in bytes, 0 when the code is out of range.
std::uint64_t headerRomBytes(const CartHeader& header);

}  // namespace dumpcheck
