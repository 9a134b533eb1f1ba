#include "romwright/image/header_score.h"

namespace romwright {

namespace {

using namespace snes::header;

// The maker and game codes lie side by side and are tested as one.
constexpr std::uint32_t kMakerAndGameCode = kMakerCode;
constexpr std::uint32_t kMakerAndGameCodeLength = kMakerCodeLength + kGameCodeLength;
// The last title byte is scored on its own (a space pads a HiROM title).
constexpr std::uint32_t kTitleCheckedLength = kTitleLength - 1;
constexpr std::uint32_t kLastTitleByte = kTitle + kTitleLength - 1;

// LoROM images rarely exceed 2 MB; larger ones are nearly always HiROM.
constexpr std::uint32_t kLargeImage = 0x200000;

bool holdsArea(std::uint32_t size, std::uint32_t areaOffset) {
  return size >= areaOffset + kHeaderAreaSize;
}

unsigned word(const std::uint8_t* area, std::uint32_t offset) {
  return area[offset] | (unsigned{area[offset + 1]} << 8);
}

bool allPrintable(const std::uint8_t* bytes, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes[i] < 0x20 || bytes[i] > 0x7E) return false;
  }
  return true;
}

// A ROM-size byte counts 2^r kB; the test asks whether 1 << (r - 7), taken
// as a signed 32-bit shift with the count modulo 32, exceeds 48. A count of
// 31 lands on the sign bit and so passes, like every count up to 5.
bool romSizeImplausible(std::uint8_t r) {
  const unsigned shift = (unsigned{r} - 7u) & 31u;
  return shift >= 6 && shift <= 30;
}

// The terms both places share.
int commonTerms(const std::uint8_t* area) {
  int score = 0;
  const unsigned complement = word(area, kChecksumComplement);
  const unsigned checksum = word(area, kChecksum);
  if (complement + checksum == 0xFFFF) {
    score += 2;
    if (checksum != 0) score += 1;
  }
  if (area[kExtendedHeaderMarker] == snes::kExtendedHeaderPresent) score += 2;
  if ((area[kMapMode] & 0x0F) < 4) score += 2;
  const unsigned reset = word(area, kResetVector);
  // Code starts in the upper half of bank 0; a vector into the header and
  // interrupt vectors themselves is no entry point either.
  if ((reset >> 8) < 0x80) score -= 6;
  if (reset > (snes::kHeaderBusAddress & 0xFFFF)) score -= 2;
  if (romSizeImplausible(area[kRomSize])) score -= 1;
  if (!allPrintable(area + kMakerAndGameCode, kMakerAndGameCodeLength)) score -= 1;
  if (!allPrintable(area + kTitle, kTitleCheckedLength)) score -= 1;
  return score;
}

}  // namespace

int scoreHiRomHeader(const std::uint8_t* image, std::uint32_t size) {
  const std::uint32_t at = snes::layoutOf(MapMode::HiRom).headerArea;
  if (!holdsArea(size, at)) return kNoHeaderScore;
  const std::uint8_t* area = image + at;
  int score = commonTerms(area);
  if (area[kMapMode] & 0x01) score += 2;
  if (area[kMapMode] == 0x23) score -= 2;
  if (area[kLastTitleByte] == 0x20) score += 2;
  if (size > kLargeImage) score += 4;
  return score;
}

int scoreLoRomHeader(const std::uint8_t* image, std::uint32_t size) {
  const std::uint32_t at = snes::layoutOf(MapMode::LoRom).headerArea;
  if (!holdsArea(size, at)) return kNoHeaderScore;
  const std::uint8_t* area = image + at;
  int score = commonTerms(area);
  if ((area[kMapMode] & 0x01) == 0) score += 3;
  if (area[kMapMode] == 0x23) score += 2;
  if (size <= kLargeImage) score += 2;
  return score;
}

int saveRamKbFromHeader(const std::uint8_t* area) {
  if (area[kCartridgeType] == 0) return 0;
  switch (area[kSaveRamSize]) {
    case 0:
      return 0;
    case 1:
      return 2;
    case 2:
    case 3:
      return 8;
    default:
      return 32;
  }
}

ImageClass classifyImage(const std::uint8_t* image, std::uint32_t size) {
  if (!holdsArea(size, snes::layoutOf(MapMode::LoRom).headerArea)) return {MapMode::LoRom, 0};
  const bool hiRom = holdsArea(size, snes::layoutOf(MapMode::HiRom).headerArea) &&
                     scoreHiRomHeader(image, size) > scoreLoRomHeader(image, size);
  const MapMode mode = hiRom ? MapMode::HiRom : MapMode::LoRom;
  return {mode, saveRamKbFromHeader(image + snes::layoutOf(mode).headerArea)};
}

}  // namespace romwright
