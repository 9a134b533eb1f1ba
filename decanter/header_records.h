// The cartridge header as the copy tool keeps it for one run: the header
// patches from the command line, the 1 KB block read from the top of bank 0,
// and the window of it every later decision reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cartlink/cartlink.h"
#include "snes/header.h"

namespace decanter {

// The header is read as the one 1 KB block that ends bank 0's upper half.
inline constexpr cartlink::BusAddress kHeaderBlockAddress = 0x00FC00;
// Patches name a byte of 00:FF00 to 00:FFFF by its low address byte.
inline constexpr std::size_t kPatchWindow = 0x300;
// The record is the header area without its interrupt vectors.
inline constexpr std::size_t kHeaderRecordSize = 0x30;
inline constexpr std::size_t kHeaderRecordInBlock = snes::kHeaderBusAddress - kHeaderBlockAddress;

// The patch count is 8 bits wide, so 255 is the most that can be stored.
inline constexpr std::size_t kPatchSlots = 256;
inline constexpr std::size_t kMostPatches = 255;

struct PatchList {
  std::uint8_t count = 0;
  // High byte: the low byte of the address in 00:FF00-00:FFFF; low byte:
  // the value put there.
  std::array<std::uint16_t, kPatchSlots> values{};
};

// Bus addresses 00:FC00 to 00:FFFF, byte n at 00:FC00 + n.
struct HeaderBlock {
  std::array<std::uint8_t, cartlink::kBlockSize> bytes{};
};

// 00:FFB0 to 00:FFDF after the patches, offsets as in snes::header.
struct HeaderRecord {
  std::array<std::uint8_t, kHeaderRecordSize> bytes{};
};

// Appends a patch; false when the list already holds kMostPatches.
bool AppendPatch(PatchList& patches, std::uint16_t value);

// In list order, so a later patch of the same address wins.
void ApplyPatches(const PatchList& patches, HeaderBlock& block);

// Copies 00:FFB0-00:FFDF from the block. The marker rule: unless the
// extended-header marker says 0x33, the extended header's bytes are not
// trusted and read as zero (the block keeps them).
HeaderRecord BuildHeaderRecord(const HeaderBlock& block);

// The fields the copy tool uses.
std::uint8_t MapModeOf(const HeaderRecord& record);
std::uint8_t CartridgeTypeOf(const HeaderRecord& record);
std::uint8_t RomSizeCodeOf(const HeaderRecord& record);
std::uint8_t SaveRamSizeCodeOf(const HeaderRecord& record);
std::uint8_t ExpansionRamSizeCodeOf(const HeaderRecord& record);
std::uint16_t ChecksumOf(const HeaderRecord& record);

// Cartridge types with battery-backed RAM and no coprocessor, or with a DSP.
bool HasSaveRAM(const HeaderRecord& record);
// Super FX cartridge types with RAM.
bool HasSuperFXRAM(const HeaderRecord& record);

// One line of the header dump for the 16 bytes from lineAddress (one of
// 00:FFB0, 00:FFC0, 00:FFD0): the address in six hex digits, four groups of
// four bytes, and the bytes as characters; 76 characters, no line end.
std::string HeaderDumpLine(const HeaderBlock& block, cartlink::BusAddress lineAddress);
// The three lines and an empty one, on stdout.
void DumpHeader(const cartlink::DeviceLink& link, const HeaderBlock& block);

}  // namespace decanter
