/*
 * Patches are gathered in a fixed list and applied in order to the 1 KB block read from 00:FC00.
 * The 0x30-byte record is then copied from that block, and the field readers and type tests all
 * read the record. The dump lines are formatted from the block itself, so once ApplyPatches has
 * run they show the patched bytes.
 */
#include "decanter/header_records.h"

#include <cstdio>

namespace decanter {
namespace {

using namespace snes::header;

// The header types that carry RAM without a coprocessor (0x01, 0x02) or with
// a DSP (0x04, 0x05), and the Super FX types with RAM (0x14, 0x15).
constexpr std::uint8_t kTypeRomRam = 0x01;
constexpr std::uint8_t kTypeRomRamBattery = 0x02;
constexpr std::uint8_t kTypeDspRam = 0x04;
constexpr std::uint8_t kTypeDspRamBattery = 0x05;
constexpr std::uint8_t kTypeSuperFxRam = 0x14;
constexpr std::uint8_t kTypeSuperFxRamBattery = 0x15;

// The dump shows 16 bytes a line from 00:FFB0, in groups of four; bytes
// from 0x20 to 0x7F stand for themselves.
constexpr cartlink::BusAddress kDumpFirstLine = snes::kHeaderBusAddress;
constexpr std::size_t kDumpLines = 3;
constexpr std::size_t kDumpLineBytes = 16;
constexpr std::size_t kDumpGroupBytes = 4;
constexpr std::uint8_t kFirstShown = 0x20;
constexpr std::uint8_t kLastShown = 0x7F;

}  // namespace

bool AppendPatch(PatchList& patches, std::uint16_t value) {
  // count is 8 bits wide, so stopping at 255 also keeps ++count from wrapping to zero.
  if (patches.count >= kMostPatches) return false;
  patches.values[patches.count] = value;
  ++patches.count;
  return true;
}

void ApplyPatches(const PatchList& patches, HeaderBlock& block) {
  for (std::size_t i = 0; i < patches.count; ++i) {
    const std::uint16_t v = patches.values[i];
    // The high byte is an offset from kPatchWindow; e.g. 0xD521 writes 0x21 at block offset 0x300
    // + 0xD5 = 0x3D5, which is bus 00:FFD5.
    block.bytes[kPatchWindow + (v >> 8)] = static_cast<std::uint8_t>(v & 0xFF);
  }
}

HeaderRecord BuildHeaderRecord(const HeaderBlock& block) {
  HeaderRecord record;
  for (std::size_t i = 0; i < kHeaderRecordSize; ++i) record.bytes[i] = block.bytes[kHeaderRecordInBlock + i];
  // Without the marker, the record's first kExtendedHeaderLength bytes read as zero, while the
  // block, and so the dump, keeps them.
  if (record.bytes[kExtendedHeaderMarker] != snes::kExtendedHeaderPresent) {
    for (std::size_t i = 0; i < kExtendedHeaderLength; ++i) record.bytes[i] = 0;
  }
  return record;
}

std::uint8_t MapModeOf(const HeaderRecord& record) { return record.bytes[kMapMode]; }
std::uint8_t CartridgeTypeOf(const HeaderRecord& record) { return record.bytes[kCartridgeType]; }
std::uint8_t RomSizeCodeOf(const HeaderRecord& record) { return record.bytes[kRomSize]; }
std::uint8_t SaveRamSizeCodeOf(const HeaderRecord& record) { return record.bytes[kSaveRamSize]; }
std::uint8_t ExpansionRamSizeCodeOf(const HeaderRecord& record) {
  return record.bytes[kExpansionRamSize];
}
std::uint16_t ChecksumOf(const HeaderRecord& record) {
  // Low byte first: bytes 0x34 then 0x12 give 0x1234.
  return static_cast<std::uint16_t>(record.bytes[kChecksum] | (record.bytes[kChecksum + 1] << 8));
}

bool HasSaveRAM(const HeaderRecord& record) {
  switch (CartridgeTypeOf(record)) {
    case kTypeRomRam:
    case kTypeRomRamBattery:
    case kTypeDspRam:
    case kTypeDspRamBattery:
      return true;
    default:
      return false;
  }
}

bool HasSuperFXRAM(const HeaderRecord& record) {
  const std::uint8_t type = CartridgeTypeOf(record);
  return type == kTypeSuperFxRam || type == kTypeSuperFxRamBattery;
}

std::string HeaderDumpLine(const HeaderBlock& block, cartlink::BusAddress lineAddress) {
  // lineAddress must lie in the block with 16 bytes after it; 00:FFB0 gives offset 0xFFB0 - 0xFC00
  // = 0x3B0.
  const std::size_t from = lineAddress - kHeaderBlockAddress;
  char piece[8];
  // Eight bytes hold six hex digits and the terminator; each " %02X" piece needs four.
  std::snprintf(piece, sizeof piece, "%06X", static_cast<unsigned>(lineAddress));
  std::string line = piece;
  for (std::size_t i = 0; i < kDumpLineBytes; ++i) {
    if (i % kDumpGroupBytes == 0) line += ' ';
    std::snprintf(piece, sizeof piece, " %02X", static_cast<unsigned>(block.bytes[from + i]));
    line += piece;
  }
  line += "  ";
  for (std::size_t i = 0; i < kDumpLineBytes; ++i) {
    const std::uint8_t b = block.bytes[from + i];
    line += (b >= kFirstShown && b <= kLastShown) ? static_cast<char>(b) : '.';
  }
  return line;
}

void DumpHeader(const cartlink::DeviceLink& link, const HeaderBlock& block) {
  for (std::size_t i = 0; i < kDumpLines; ++i) {
    // Lines start at kDumpFirstLine and step by 16 bytes.
    const auto address = static_cast<cartlink::BusAddress>(kDumpFirstLine + i * kDumpLineBytes);
    cartlink::report(link, "%s\n", HeaderDumpLine(block, address).c_str());
  }
  cartlink::report(link, "\n");
}

}  // namespace decanter
