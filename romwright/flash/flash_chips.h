// The flash chips a flash cartridge may carry, and their identification.
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

#include "romwright/cart/cart_session.h"

namespace romwright {

// One run of equal erase sectors, bottom up: a chip's sector layout is a
// list of these, the way its datasheet's sector address table gives it.
struct FlashSectorRun {
  std::uint32_t size;     // bytes per sector
  std::uint32_t count;    // sectors in the run; 0 ends the layout early
  std::uint32_t eraseMs;  // typical sector erase time
};

// A chip's layout has at most this many runs (boot sectors and main sectors).
inline constexpr int kFlashMaxSectorRuns = 2;

struct FlashChipInfo {
  const char* name;  // as printed after "Found "
  std::uint8_t manufacturerId;
  std::uint8_t deviceId;
  // 1: the lowest 64 KB are eight 8 KB boot sectors, then 64 KB sectors;
  // 0: 64 KB sectors from offset 0 upward. The erase plan goes by it; it
  // agrees with the sector layout below.
  std::uint8_t bottomBoot;
  std::uint32_t size;  // bytes, byte mode
  FlashSectorRun sectors[kFlashMaxSectorRuns];
  // Typical times of the datasheet's erase and programming performance.
  std::uint32_t byteProgramUs;
  std::uint32_t chipEraseMs;
};

// Every chip of the table holds 4 MB, all of the cartridge's ROM window.
inline constexpr std::uint32_t kFlashChipSize = 0x400000;

namespace chip_datasheets {

// Typical figures of a data sheet's erase and programming performance table,
// byte mode.
struct Times {
  std::uint32_t byteProgramUs;
  std::uint32_t sectorEraseMs;  // one figure for the 8 KB and the 64 KB sectors
  std::uint32_t chipEraseMs;
};

// Spansion S29JL032H data sheet, "Erase and Programming Performance": 5 us
// per byte, 0.4 s per sector, 28 s for the whole chip.
constexpr Times kS29JL032H = {.byteProgramUs = 5, .sectorEraseMs = 400, .chipEraseMs = 28'000};

// Atmel AT49BV32xD family (the AT49BV320D/DT data sheet's features, the die
// generation of the AT49BV322D/DT): 10 us per byte or word, 100 ms per 64 KB
// sector. No figure was found for the 8 KB sectors or for the whole chip: the
// boot sectors take the one sector erase time given, and the whole chip its
// 71 sectors one after the other (the S29JL032H's chip erase time is its
// sectors' sum too).
constexpr Times kAT49BV322D = {.byteProgramUs = 10, .sectorEraseMs = 100, .chipEraseMs = 71 * 100};

// Winbond W19B320AB: no figures of its data sheet's erase and programming
// performance were found. It is an AMD-compatible boot sector part of the
// same 71-sector layout, so the S29JL032H's figures stand in for them.
constexpr Times kW19B320AB = kS29JL032H;

constexpr std::uint32_t kBootSector = 0x2000;
constexpr std::uint32_t kMainSector = 0x10000;

// The sector address tables of these data sheets: eight 8 KB boot sectors
// and sixty-three of 64 KB, the boot sectors at the bottom or at the top.
constexpr FlashChipInfo bootChip(const char* name, std::uint8_t manufacturerId, std::uint8_t deviceId,
                                 bool bottomBoot, const Times& times) {
  const FlashSectorRun boot = {.size = kBootSector, .count = 8, .eraseMs = times.sectorEraseMs};
  const FlashSectorRun main = {.size = kMainSector, .count = 63, .eraseMs = times.sectorEraseMs};
  return {.name = name,
          .manufacturerId = manufacturerId,
          .deviceId = deviceId,
          .bottomBoot = static_cast<std::uint8_t>(bottomBoot ? 1 : 0),
          .size = kFlashChipSize,
          .sectors = {bottomBoot ? boot : main, bottomBoot ? main : boot},
          .byteProgramUs = times.byteProgramUs,
          .chipEraseMs = times.chipEraseMs};
}
constexpr bool kBottom = true;
constexpr bool kTop = false;

}  // namespace chip_datasheets

// Searched from row 0; CartSession::chipIndex is a row of this table. The
// ids are the autoselect codes of each chip's data sheet (byte mode). A new
// chip is one more row here, and its model on the virtual board.
inline constexpr FlashChipInfo flashChipTable[] = {
    chip_datasheets::bootChip("Atmel AT49BV322D", 0x1F, 0xC8, chip_datasheets::kBottom, chip_datasheets::kAT49BV322D),
    chip_datasheets::bootChip("Atmel AT49BV322DT", 0x1F, 0xC9, chip_datasheets::kTop, chip_datasheets::kAT49BV322D),
    chip_datasheets::bootChip("Spansion S29JL032H-21", 0x01, 0x55, chip_datasheets::kTop, chip_datasheets::kS29JL032H),
    chip_datasheets::bootChip("Spansion S29JL032H-31", 0x01, 0x50, chip_datasheets::kTop, chip_datasheets::kS29JL032H),
    chip_datasheets::bootChip("Spansion S29JL032H-41", 0x01, 0x5C, chip_datasheets::kTop, chip_datasheets::kS29JL032H),
    chip_datasheets::bootChip("Spansion S29JL032H-22", 0x01, 0x56, chip_datasheets::kBottom, chip_datasheets::kS29JL032H),
    chip_datasheets::bootChip("Spansion S29JL032H-32", 0x01, 0x53, chip_datasheets::kBottom, chip_datasheets::kS29JL032H),
    chip_datasheets::bootChip("Spansion S29JL032H-42", 0x01, 0x5F, chip_datasheets::kBottom, chip_datasheets::kS29JL032H),
    chip_datasheets::bootChip("Winbond W19B320AB", 0xDA, 0x7E, chip_datasheets::kBottom, chip_datasheets::kW19B320AB),
};

inline constexpr int kFlashChipCount = static_cast<int>(std::size(flashChipTable));

// The row of a chip by its ids, or -1.
int findFlashChip(std::uint8_t manufacturerId, std::uint8_t deviceId);

// One erase sector: its first flash offset, its size and its typical erase time.
struct FlashSector {
  std::uint32_t start;
  std::uint32_t size;
  std::uint32_t eraseMs = 0;
};

// The chip's erase sectors from the bottom up, by its sector runs.
std::vector<FlashSector> flashSectors(const FlashChipInfo& chip);
// The sector holding a flash offset (taken modulo the chip size).
FlashSector flashSectorAt(const FlashChipInfo& chip, std::uint32_t offset);

// Reads the chip's manufacturer and device id in autoselect mode, returns the
// chip to reading and looks the pair up in the table. Sets chipIndex to the
// row, or -1. On a match prints "Found <name>" and hands the device the
// chip's byte-program sequence, which the block writes need; otherwise
// prints "ERROR: No flash chip detected" and sends nothing more. A link
// failure ends it at once with chipIndex -1: silently before the ids are in,
// after "Found" when the program sequence does not go out.
bool identifyFlashChip(CartSession& session);

}  // namespace romwright
