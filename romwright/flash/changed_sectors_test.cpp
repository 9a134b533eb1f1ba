/*
 * Checks changedSectors on two chip layouts from the chip table. A table of cases edits single
 * bytes of a shared pattern and compares the non-skip changes with the expected ones. A second
 * test carries the changes out on a modelled chip and checks that it ends with the wanted bytes.
 */
#include "romwright/flash/changed_sectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace romwright {
namespace {

constexpr std::uint32_t KB = 1024;
const FlashChipInfo& kBottomBoot = flashChipTable[5];  // Spansion S29JL032H-22
const FlashChipInfo& kTopBoot = flashChipTable[2];     // Spansion S29JL032H-21

struct Expected {
  std::uint32_t start;
  SectorAction action;
  std::vector<std::uint32_t> blocks;
};

// The changes that are not skips.
std::vector<Expected> nonSkips(const std::vector<SectorChange>& changes) {
  std::vector<Expected> out;
  for (const SectorChange& c : changes)
    if (c.action != SectorAction::Skip) out.push_back({c.sector.start, c.action, c.blocks});
  return out;
}

// operator== and PrintTo let EXPECT_EQ compare vectors of Expected and print a mismatch, with
// offsets in hex.
bool operator==(const Expected& a, const Expected& b) {
  return a.start == b.start && a.action == b.action && a.blocks == b.blocks;
}

void PrintTo(const Expected& e, std::ostream* out) {
  *out << std::hex << "sector 0x" << e.start << " action " << static_cast<int>(e.action) << " blocks";
  for (std::uint32_t b : e.blocks) *out << " 0x" << b;
}

std::vector<std::uint32_t> blocksFrom(std::uint32_t start, std::uint32_t end) {
  std::vector<std::uint32_t> out;
  // These are the 1 KB block offsets in [start, end); blocksFrom(0x2000, 0x2800) gives 0x2000 and
  // 0x2400.
  for (std::uint32_t b = start; b < end; b += KB) out.push_back(b);
  return out;
}

// A pattern without 0xFF bytes, so that every block of it needs programming.
std::vector<std::uint8_t> pattern(std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size);
  // Taken modulo 0xFF, the values run from 0 to 254; i = 37 gives 259 % 255 = 4.
  for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) % 0xFF);
  return bytes;
}

TEST(ChangedSectors, EachSectorIsSkippedProgrammedOrErasedByWhatItsBytesNeed) {
  struct Case {
    const char* what;
    const FlashChipInfo* chip;
    std::uint32_t length;
    void (*change)(std::vector<std::uint8_t>& have, std::vector<std::uint8_t>& want);
    std::vector<Expected> expected;
  };
  const Case cases[] = {
      {"the same bytes", &kBottomBoot, 256 * KB, [](auto&, auto&) {}, {}},
      {"one byte loses bits: only its block, no erase", &kBottomBoot, 256 * KB,
       [](auto& have, auto& want) { have[0x12345] = 0x5A, want[0x12345] = 0x52; },
       {{0x10000, SectorAction::Program, {0x12000}}}},
      {"one byte gains a bit: its sector erased, every block written", &kBottomBoot, 256 * KB,
       [](auto& have, auto& want) { have[0x12345] = 0x52, want[0x12345] = 0x5A; },
       {{0x10000, SectorAction::Erase, blocksFrom(0x10000, 0x20000)}}},
      {"an 8 KB boot sector at the bottom of a bottom-boot chip", &kBottomBoot, 256 * KB,
       [](auto& have, auto& want) { have[0x2001] = 0x00, want[0x2001] = 0x01; },
       {{0x2000, SectorAction::Erase, blocksFrom(0x2000, 0x4000)}}},
      {"an erased block of the wanted bytes is not written after the erase", &kBottomBoot, 256 * KB,
       [](auto& have, auto& want) {
         // Going from 0x00 to 0x80 sets a bit, so sector 0x30000 is erased. The all-0xFF block at
         // 0x31000 is the sector's block at index 4 and drops out.
         have[0x30000] = 0x00, want[0x30000] = 0x80;
         std::fill(want.begin() + 0x31000, want.begin() + 0x31400, 0xFF);
       },
       {{0x30000, SectorAction::Erase, [] {
           auto b = blocksFrom(0x30000, 0x40000);
           b.erase(b.begin() + 4);
           return b;
         }()}}},
      {"bits lost in two blocks of one sector and gained in another sector", &kBottomBoot, 256 * KB,
       [](auto& have, auto& want) {
         // 0xFF to 0x00 and 0x81 to 0x01 only clear bits, in blocks 0x20000 and 0x2FC00 of one
         // sector, while 0x00 to 0x10 sets a bit in the next sector.
         have[0x20010] = 0xFF, want[0x20010] = 0x00;
         have[0x2FFFF] = 0x81, want[0x2FFFF] = 0x01;
         have[0x3FFFF] = 0x00, want[0x3FFFF] = 0x10;
       },
       {{0x20000, SectorAction::Program, {0x20000, 0x2FC00}},
        {0x30000, SectorAction::Erase, blocksFrom(0x30000, 0x40000)}}},
      {"a length ending inside a sector covers only its part", &kBottomBoot, 0x18000,
       [](auto& have, auto& want) { have[0x17FFF] = 0x00, want[0x17FFF] = 0x5A; },
       {{0x10000, SectorAction::Erase, blocksFrom(0x10000, 0x18000)}}},
      {"the 8 KB boot sectors at the top of a top-boot chip", &kTopBoot, 4096 * KB,
       [](auto& have, auto& want) { have[0x3F2100] = 0x00, want[0x3F2100] = 0x5A; },
       {{0x3F2000, SectorAction::Erase, blocksFrom(0x3F2000, 0x3F4000)}}},
      {"a 64 KB sector at the bottom of a top-boot chip", &kTopBoot, 64 * KB,
       [](auto& have, auto& want) { have[0x2100] = 0x00, want[0x2100] = 0x5A; },
       {{0x0000, SectorAction::Erase, blocksFrom(0, 0x10000)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> want = pattern(c.length);
    std::vector<std::uint8_t> have = want;
    // The edit makes have and want differ only at the bytes it sets; everything else keeps the
    // pattern, so every other sector is skipped.
    c.change(have, want);
    const std::vector<SectorChange> changes = changedSectors(flashSectors(*c.chip), have, want);
    EXPECT_EQ(nonSkips(changes), c.expected);
    // Every sector the length reaches is judged, and no other.
    std::uint32_t covered = 0;
    // Changes come in ascending order, so the last coveredEnd equals the length only when the
    // sector holding the final byte was judged.
    for (const SectorChange& s : changes) covered = s.coveredEnd;
    EXPECT_EQ(covered, c.length);
  }
}

// What the flash holds after carrying the changes out as a chip would (an
// erase sets the sector's bytes, programming clears bits) is what was wanted.
TEST(ChangedSectors, CarryingTheChangesOutGivesTheWantedBytes) {
  std::vector<std::uint8_t> want = pattern(512 * KB);
  std::vector<std::uint8_t> have = pattern(512 * KB);
  // In have, every 4099th byte gets the low byte of i >> 3 flipped.
  for (std::uint32_t i = 0; i < have.size(); i += 4099) have[i] = static_cast<std::uint8_t>(have[i] ^ (i >> 3));
  for (std::uint32_t i = 0; i < want.size(); i += 70001) want[i] = 0x00;
  // Wanted bytes from 300 KB to 340 KB are all 0xFF, so any of their blocks in an erased sector
  // goes unprogrammed and must read 0xFF from the erase alone.
  std::fill(want.begin() + 300 * KB, want.begin() + 340 * KB, 0xFF);
  std::vector<std::uint8_t> flash = have;
  for (const SectorChange& c : changedSectors(flashSectors(kBottomBoot), have, want)) {
    if (c.action == SectorAction::Erase)
      std::fill(flash.begin() + c.sector.start, flash.begin() + c.coveredEnd, 0xFF);
    for (std::uint32_t block : c.blocks)
      for (std::uint32_t i = block; i < block + KB; ++i) flash[i] &= want[i];
  }
  EXPECT_TRUE(flash == want);
}

}  // namespace
}  // namespace romwright
