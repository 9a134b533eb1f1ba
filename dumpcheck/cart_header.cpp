/*
 * Decodes the fixed fields of an 80-byte internal header area into a CartHeader, using the offsets
 * in snes::header. Two helpers then judge a decoded header: whether its checksum and complement
 * agree, and how many ROM bytes its size code names.
 */
#include "dumpcheck/cart_header.h"

#include "snes/header.h"

namespace dumpcheck {
namespace {

// Little-endian, so bytes 0x34, 0x12 give 0x1234.
std::uint16_t word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::string printable(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '?';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The largest size code a cartridge uses: 8 MB (ExHiROM).
constexpr std::uint8_t kLargestRomCode = 0x0D;

}  // namespace

CartHeader readCartHeader(const std::uint8_t* area) {
  namespace h = snes::header;
  CartHeader header;
  header.title = printable(area + h::kTitle, h::kTitleLength);
  header.mapMode = area[h::kMapMode];
  header.cartridgeType = area[h::kCartridgeType];
  header.romSizeCode = area[h::kRomSize];
  header.saveSizeCode = area[h::kSaveRamSize];
  header.region = area[h::kDestination];
  header.maker = area[h::kExtendedHeaderMarker];
  // The two-character maker code is read only when the old maker byte holds the extended-header
  // marker; otherwise it stays empty.
  if (header.maker == snes::kExtendedHeaderPresent)
    header.makerCode = printable(area + h::kMakerCode, h::kMakerCodeLength);
  header.version = area[h::kVersion];
  header.checksum = word(area + h::kChecksum);
  header.complement = word(area + h::kChecksumComplement);
  return header;
}

bool headerConsistent(const CartHeader& header) {
  // Summed in 32 bits, so 0x1234 + 0xEDCB = 0xFFFF passes, while 0xFFFF + 0xFFFF gives 0x1FFFE and
  // fails.
  return static_cast<std::uint32_t>(header.checksum) + header.complement == 0xFFFF;
}

std::uint64_t headerRomBytes(const CartHeader& header) {
  // Code 10 gives 1024 << 10 = 1 MB; codes past the largest return 0 instead of a larger shift.
  if (header.romSizeCode > kLargestRomCode) return 0;
  return std::uint64_t{1024} << header.romSizeCode;
}

}  // namespace dumpcheck
