// The internal header every SNES cartridge carries: the 80 bytes that the
// console's bank 0 shows at 00:FFB0 to 00:FFFF, the "ROM registration data"
// of Nintendo's SNES Development Manual (book 1, chapter 1) with the
// extended header in its first 16 bytes and the interrupt vectors in its
// last 32. One layout for every program that reads or writes a header: the
// flash tool's scorer, the copy tool and the virtual programmer's demo ROM.
#pragma once

#include <cstdint>

namespace snes {

// Where the area lies in a ROM image: a LoROM board shows the upper half of
// image bank 0 at 00:8000, a HiROM board the whole first 64 KB at 00:0000,
// and an ExHiROM board shows the image from 4 MB on in banks 00-7F.
inline constexpr std::uint32_t kLoRomHeaderArea = 0x7FB0;
inline constexpr std::uint32_t kHiRomHeaderArea = 0xFFB0;
inline constexpr std::uint32_t kExHiRomHeaderArea = 0x40FFB0;
inline constexpr std::uint32_t kHeaderAreaSize = 0x50;
// Where the area lies on the cartridge bus, whatever the map mode.
inline constexpr std::uint32_t kHeaderBusAddress = 0x00FFB0;

// Offsets of the fields from the start of the area.
namespace header {
inline constexpr std::uint32_t kMakerCode = 0x00;        // 2 ASCII bytes (extended header)
inline constexpr std::uint32_t kMakerCodeLength = 2;
inline constexpr std::uint32_t kGameCode = 0x02;         // 4 ASCII bytes (extended header)
inline constexpr std::uint32_t kGameCodeLength = 4;
inline constexpr std::uint32_t kExpansionRamSize = 0x0D;  // 1 KB shifted left by it (extended header)
inline constexpr std::uint32_t kExtendedHeaderLength = 0x10;
inline constexpr std::uint32_t kTitle = 0x10;            // 21 ASCII bytes, space padded
inline constexpr std::uint32_t kTitleLength = 21;
inline constexpr std::uint32_t kMapMode = 0x25;
inline constexpr std::uint32_t kCartridgeType = 0x26;
inline constexpr std::uint32_t kRomSize = 0x27;          // 1 KB shifted left by it
inline constexpr std::uint32_t kSaveRamSize = 0x28;      // 1 KB shifted left by it, 0 for none
inline constexpr std::uint32_t kDestination = 0x29;
// 0x33 says the extended header (maker code up to the expansion RAM size)
// is filled in; older cartridges keep a maker number here instead.
inline constexpr std::uint32_t kExtendedHeaderMarker = 0x2A;
inline constexpr std::uint32_t kVersion = 0x2B;
inline constexpr std::uint32_t kChecksumComplement = 0x2C;  // 16 bits, low byte first
inline constexpr std::uint32_t kChecksum = 0x2E;            // 16 bits, low byte first
inline constexpr std::uint32_t kNativeVectors = 0x30;       // 8 words
inline constexpr std::uint32_t kEmulationVectors = 0x40;    // 8 words
inline constexpr std::uint32_t kResetVector = 0x4C;         // emulation mode
}  // namespace header

inline constexpr std::uint8_t kExtendedHeaderPresent = 0x33;

}  // namespace snes
