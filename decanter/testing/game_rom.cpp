#include "decanter/testing/game_rom.h"

#include <algorithm>
#include <string>

#include "snes/cart_layout.h"
#include "snes/header.h"
#include "virtual_programmer/cart_map.h"
#include "virtual_programmer/demo_rom.h"

namespace decanter::testing {
namespace {

void put16(std::vector<std::uint8_t>& image, std::uint32_t at, std::uint32_t value) {
  image[at] = static_cast<std::uint8_t>(value);
  image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::uint32_t headerArea(vprog::MapMode wiring) { return snes::layoutOf(wiring).headerArea; }

std::vector<std::uint8_t> shownRom(const std::vector<std::uint8_t>& rom, std::uint32_t declared) {
  std::vector<std::uint8_t> shown(declared);
  const auto size = static_cast<std::uint32_t>(rom.size());
  for (std::uint32_t at = 0; at < declared;) {
    const vprog::Mirrored m = vprog::mirrorInto(at, size);
    const std::uint32_t run = std::min(m.run, declared - at);
    std::copy_n(rom.begin() + m.offset, run, shown.begin() + at);
    at += run;
  }
  return shown;
}

std::vector<std::uint8_t> gameRom(vprog::MapMode wiring, std::uint32_t size, const GameHeader& header,
                                  std::uint32_t seed) {
  using namespace snes::header;
  std::vector<std::uint8_t> rom(size);
  vprog::fillPseudoRandom(rom, seed);
  const std::uint32_t area = headerArea(wiring);
  const std::string text = "ZZTEST";
  std::copy(text.begin(), text.end(), rom.begin() + area + kMakerCode);
  std::fill_n(rom.begin() + area + kGameCode + kGameCodeLength,
              kExtendedHeaderLength - kMakerCodeLength - kGameCodeLength, std::uint8_t{0});
  const std::string title = "DECANTER TEST";
  std::fill_n(rom.begin() + area + kTitle, kTitleLength, std::uint8_t{' '});
  std::copy(title.begin(), title.end(), rom.begin() + area + kTitle);
  rom[area + kExpansionRamSize] = header.expansionRamCode;
  rom[area + kMapMode] = header.mapMode;
  rom[area + kCartridgeType] = header.type;
  rom[area + kRomSize] = header.romCode;
  rom[area + kSaveRamSize] = header.sramCode;
  rom[area + kExtendedHeaderMarker] = header.marker;

  // A checksum and its complement always add 0xFF + 0xFF to the sum, so the
  // sum is taken with a stand-in pair that does the same.
  put16(rom, area + kChecksumComplement, 0xFFFF);
  put16(rom, area + kChecksum, 0x0000);
  std::uint32_t sum = 0;
  for (std::uint8_t b : shownRom(rom, 1024u << header.romCode)) sum += b;
  const std::uint32_t checksum = (sum + (header.badChecksum ? 1 : 0)) & 0xFFFF;
  put16(rom, area + kChecksumComplement, ~checksum & 0xFFFF);
  put16(rom, area + kChecksum, checksum);
  return rom;
}

}  // namespace decanter::testing
