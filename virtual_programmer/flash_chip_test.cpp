/*
 * Tests the flash chip model by driving it with the same write cycles and reads a host sends over
 * the bus. A fixture attaches one model row to 4 MB of cells filled with a single byte and keeps a
 * virtual clock. Its helpers build unlock, command, program and erase sequences out of write
 * cycles, all at the current time. Tests then move the clock across an operation's end time and
 * check status bits, cell contents, the busy state and the recorded violations. The block tests
 * call flashProgramBytes with their own copy of the clock and compare the byte count it returns
 * and how far it moved the time.
 */
#include "virtual_programmer/flash_chip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "virtual_programmer/timing.h"

namespace vprog {
namespace {

// A chip on a cartridge whose flash holds `fill` everywhere, driven with the
// cycles a host sends through the bus.
struct FlashFixture {
  // chip.cells points at this vector, so a copy of the fixture would leave its chip still pointing
  // at the original's cells.
  std::vector<std::uint8_t> cells;
  FlashChip chip;
  // Every helper passes this time, so a whole command sequence happens at one instant; tests move
  // it forward to cross an operation's end.
  std::uint64_t now = 1'000;

  // attachFlashChip resets the whole chip, fault flags included, so tests set faults after
  // construction; a 4 MB vector keeps its fill because only a different size is resized.
  explicit FlashFixture(int row, std::uint8_t fill = 0x00) : cells(kFlashSize, fill) {
    attachFlashChip(chip, kChipModels[row], cells);
  }
  void write(std::uint32_t offset, std::uint8_t data) { flashWriteCycle(chip, offset, data, now); }
  std::uint8_t read(std::uint32_t offset) { return flashRead(chip, offset, now); }
  // The two unlock cycles; only the low twelve address bits are decoded, so 0xAAA and 0x555 match
  // in any sector.
  void unlock() {
    write(0xAAA, 0xAA);
    write(0x555, 0x55);
  }
  void command(std::uint8_t code) {
    unlock();
    write(0xAAA, code);
  }
  void program(std::uint32_t offset, std::uint8_t data) {
    command(0xA0);
    write(offset, data);
  }
  // The 0x30 may go to any address in the target sector, since sectorOf takes the sector from the
  // offset's high bits.
  void eraseSector(std::uint32_t offset) {
    command(0x80);
    unlock();
    write(offset, 0x30);
  }
  // Unlike the sector erase, the 0x10 is only taken at 0xAAA.
  void eraseChip() {
    command(0x80);
    unlock();
    write(0xAAA, 0x10);
  }
};

TEST(FlashChip, EveryModelIdentifiesThroughAutoselectAndResetsToArrayData) {
  for (int row = 0; row < kChipModelCount; ++row) {
    const ChipModel& want = kChipModels[row];
    SCOPED_TRACE(want.name);
    // The table row itself comes back; the AMD row shares its manufacturer code with the Spansion
    // rows, so only the device code tells them apart.
    EXPECT_EQ(findChipModel(want.manufacturerId, want.deviceId), &kChipModels[row]);

    // 0x5A matches none of the ids and is neither 0x00 nor 0xFF, so array data cannot be confused
    // with codes or erased cells.
    FlashFixture f(row, 0x5A);
    f.command(0x90);
    EXPECT_EQ(f.read(0x000), want.manufacturerId);
    EXPECT_EQ(f.read(0x002), want.deviceId);
    // The codes sit at the same low address bits in every sector.
    EXPECT_EQ(f.read(0x210000), want.manufacturerId);
    EXPECT_EQ(f.read(0x210002), want.deviceId);
    EXPECT_EQ(f.read(0x004), 0x00);  // sector protection: unprotected
    // Low byte 0x01 falls to the default case and reads 0x00.
    EXPECT_EQ(f.read(0x001), 0x00);
    f.write(0x000, 0xF0);
    EXPECT_EQ(f.read(0x000), 0x5A);
    EXPECT_EQ(f.read(0x002), 0x5A);

    // The reset also comes after the unlock cycles.
    f.command(0x90);
    EXPECT_EQ(f.read(0x002), want.deviceId);
    // In autoselect the unlock cycles take the slow decoder, and the 0xF0 is caught as a reset
    // before the step is looked at, so nothing is recorded.
    f.command(0xF0);
    EXPECT_EQ(f.read(0x002), 0x5A);
    EXPECT_TRUE(f.chip.violations.empty());
  }
}

// The sector address tables of the models' data sheets: 63 sectors of 64 KB
// and eight boot sectors of 8 KB, at the bottom or at the top, covering 4 MB.
TEST(FlashChip, SectorLayoutsCoverTheChip) {
  for (int row = 0; row < kChipModelCount; ++row) {
    const ChipModel& chip = kChipModels[row];
    SCOPED_TRACE(chip.name);
    EXPECT_EQ(chip.size, kFlashSize);
    const int count = sectorCount(chip);
    // 8 boot sectors plus 63 main sectors.
    EXPECT_EQ(count, 71);
    const bool bottomBoot = bootSectorsAtBottom(chip);
    std::uint32_t next = 0;
    for (int i = 0; i < count; ++i) {
      const Sector s = sectorAt(chip, i);
      // Bottom boot puts the 8 KB sectors at indices 0 to 7, top boot at 63 to 70.
      const bool boot = bottomBoot ? i < 8 : i >= 63;
      const std::uint32_t expectedSize = boot ? 0x2000u : 0x10000u;
      ASSERT_EQ(s.start, next) << "sector " << i;
      ASSERT_EQ(s.size, expectedSize) << "sector " << i;
      // First, middle and last byte must all map back to the same sector.
      for (std::uint32_t inside : {s.start, s.start + s.size / 2, s.start + s.size - 1}) {
        const Sector of = sectorOf(chip, inside);
        ASSERT_EQ(of.start, s.start) << std::hex << inside;
        ASSERT_EQ(of.size, s.size) << std::hex << inside;
      }
      next += s.size;
    }
    EXPECT_EQ(next, kFlashSize);
  }
}

struct EraseCase {
  int row;
  std::uint32_t address;  // written with the 0x30
  std::uint32_t start;    // the sector that must be erased
  std::uint32_t size;
  std::uint64_t typicalUs;
};

TEST(FlashChip, SectorEraseShowsStatusUntilItsTimeThenErasesExactlyTheSector) {
  // Top boot example: the main run ends at 63 × 0x10000 = 0x3F0000, so 0x3FFFFF lies in boot
  // sector (0xFFFF / 0x2000) = 7, which starts at 0x3F0000 + 0xE000 = 0x3FE000.
  const EraseCase cases[] = {
      // Each chip takes its own data sheet's sector erase time.
      {0, 0x2123, 0x2000, 0x2000, timing::kAT49BV322D.sectorEraseUs},      // bottom boot: 8 KB sector
      {5, 0xE000, 0xE000, 0x2000, timing::kS29JL032H.sectorEraseUs},       // the last boot sector
      {8, 0x10000, 0x10000, 0x10000, timing::kW19B320AB.sectorEraseUs},    // the first main sector
      {2, 0x8000, 0x0000, 0x10000, timing::kS29JL032H.sectorEraseUs},      // top boot: 64 KB from 0
      {1, 0x3EFFFF, 0x3E0000, 0x10000, timing::kAT49BV322D.sectorEraseUs}, // the top main sector
      {1, 0x3FFFFF, 0x3FE000, 0x2000, timing::kAT49BV322D.sectorEraseUs},  // the top boot sector
  };
  for (const EraseCase& c : cases) {
    SCOPED_TRACE(testing::Message() << kChipModels[c.row].name << " at 0x" << std::hex << c.address);
    FlashFixture f(c.row, 0x00);
    f.eraseSector(c.address);
    const std::uint64_t started = f.now;

    EXPECT_TRUE(flashBusy(f.chip, f.now));
    // A baseline status read, so the first read in the loop has something to toggle against.
    std::uint8_t previous = f.read(c.address);
    // Up to one microsecond short of the end, reads still fall under now < opEndUs and give
    // status.
    for (std::uint64_t t : {started, started + 1, started + c.typicalUs / 2, started + c.typicalUs - 1}) {
      f.now = t;
      const std::uint8_t status = f.read(c.address);
      // Status is built only from DQ6, DQ3 and DQ2, so it can never look like an erased byte.
      EXPECT_NE(status, 0xFF);
      EXPECT_EQ(status & 0x80, 0);                      // DQ7: complement of erased data
      EXPECT_EQ((status ^ previous) & 0x40, 0x40);      // DQ6 toggles on every read
      EXPECT_EQ((status ^ previous) & 0x04, 0x04);      // DQ2 toggles inside the erased sector
      previous = status;
    }
    EXPECT_TRUE(flashBusy(f.chip, f.now));
    // The erase fills its range only when it finishes, so every cell keeps the 0x00 fill until
    // then.
    EXPECT_TRUE(std::all_of(f.cells.begin(), f.cells.end(), [](std::uint8_t b) { return b == 0x00; }));

    f.now = started + c.typicalUs;
    EXPECT_FALSE(flashBusy(f.chip, f.now));
    // At exactly the end time this read finishes the erase before reading the array.
    EXPECT_EQ(f.read(c.address), 0xFF);
    const auto first = f.cells.begin() + c.start;
    EXPECT_TRUE(std::all_of(first, first + c.size, [](std::uint8_t b) { return b == 0xFF; }));
    if (c.start > 0) {
      EXPECT_EQ(f.cells[c.start - 1], 0x00);
    }
    if (c.start + c.size < kFlashSize) {
      EXPECT_EQ(f.cells[c.start + c.size], 0x00);
    }
    // Because the fill is 0x00, the chip-wide count of 0xFF proves nothing outside the sector was
    // erased.
    EXPECT_EQ(std::count(f.cells.begin(), f.cells.end(), 0xFF), static_cast<std::ptrdiff_t>(c.size));
    EXPECT_TRUE(f.chip.violations.empty());
  }
}

TEST(FlashChip, ChipEraseTakesItsTimeAndErasesEverything) {
  struct Case {
    int row;
    std::uint64_t typicalUs;  // the chip's own data sheet's chip erase time
  };
  for (const Case& c : {Case{3, timing::kS29JL032H.chipEraseUs}, Case{0, timing::kAT49BV322D.chipEraseUs}}) {
    SCOPED_TRACE(kChipModels[c.row].name);
    FlashFixture f(c.row, 0x00);
    f.eraseChip();
    const std::uint64_t started = f.now;
    f.now = started + c.typicalUs - 1;
    EXPECT_TRUE(flashBusy(f.chip, f.now));
    EXPECT_NE(f.read(0x123456), 0xFF);
    EXPECT_EQ(f.cells[0x123456], 0x00);

    // The erase completes without being read again once the cartridge is settled.
    f.now = started + c.typicalUs;
    // flashSettle finishes the erase with no read, which is why the cells are checked directly
    // afterwards.
    flashSettle(f.chip, f.now);
    EXPECT_TRUE(std::all_of(f.cells.begin(), f.cells.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(f.read(0), 0xFF);
  }
}

TEST(FlashChip, ProgrammingOnlyClearsBits) {
  struct Case {
    std::uint8_t old;
    std::uint8_t data;
    std::uint8_t result;
  };
  // The result is old AND data; for example 0xF0 & 0x0F = 0x00.
  const Case cases[] = {
      {0xFF, 0x12, 0x12},  // erased cell takes the data
      {0xF0, 0x0F, 0x00},  // ones cannot come back
      {0x00, 0xA5, 0x00},  // a missing erase shows
      {0x5A, 0xFF, 0x5A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.old} << " <- " << int{c.data});
    FlashFixture f(2, c.old);
    f.program(0x12345, c.data);
    EXPECT_TRUE(flashBusy(f.chip, f.now));
    const std::uint8_t s1 = f.read(0x12345);
    const std::uint8_t s2 = f.read(0x12345);
    // For data 0x12, bit 7 is 0, so the status shows DQ7 as 1.
    EXPECT_EQ(s1 & 0x80, ~c.data & 0x80);  // DQ7: complement of the data's bit 7
    EXPECT_EQ((s1 ^ s2) & 0x40, 0x40);     // DQ6 toggles
    // At the end time flashRetireProgram drops the busy state; the cell already holds its result.
    f.now += timing::kS29JL032H.byteProgramUs;
    EXPECT_FALSE(flashBusy(f.chip, f.now));
    EXPECT_EQ(f.read(0x12345), c.result);
    // The neighbouring byte shows that only the addressed cell changed.
    EXPECT_EQ(f.read(0x12344), c.old);
  }
}

TEST(FlashChip, BrokenSequenceReturnsToReadingAndIsRecorded) {
  struct Cycle {
    std::uint32_t offset;
    std::uint8_t data;
  };
  struct Case {
    const char* name;
    std::vector<Cycle> cycles;
  };
  const Case cases[] = {
      {"second unlock at the wrong address", {{0xAAA, 0xAA}, {0x554, 0x55}}},
      {"second unlock with the wrong data", {{0xAAA, 0xAA}, {0x555, 0x54}}},
      {"unknown command", {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x77}}},
      {"command at the wrong address", {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAB, 0xA0}}},
      {"erase without the second unlock", {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x80}, {0x10000, 0x30}}},
      {"erase with an unknown last byte",
       {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x80}, {0xAAA, 0xAA}, {0x555, 0x55}, {0x10000, 0x20}}},
      {"chip erase away from 0xAAA",
       {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x80}, {0xAAA, 0xAA}, {0x555, 0x55}, {0x10000, 0x10}}},
      {"program without leaving autoselect",
       {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x90}, {0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0xA0}}},
      {"data written without a command", {{0x1234, 0x12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0x77 at 0x1234 tells array data apart from autoselect's 0x00 and from status reads.
    FlashFixture f(0, 0xFF);
    f.cells[0x1234] = 0x77;
    for (const Cycle& cycle : c.cycles) f.write(cycle.offset, cycle.data);
    // In every case only the last cycle breaks the sequence; an autoselect case is dropped by
    // brokenSequence, which also clears autoselect.
    ASSERT_EQ(f.chip.violations.size(), 1u);
    EXPECT_EQ(f.chip.violationCount, 1u);
    EXPECT_EQ(f.chip.violations[0].rfind("flash: ", 0), 0u) << f.chip.violations[0];
    EXPECT_FALSE(flashBusy(f.chip, f.now));
    EXPECT_EQ(f.read(0x1234), 0x77);  // array data, not ids or status
    EXPECT_EQ(f.read(0x0000), 0xFF);
    // None of the cycles wrote to the array.
    EXPECT_TRUE(std::all_of(f.cells.begin() + 0x1235, f.cells.end(), [](std::uint8_t b) { return b == 0xFF; }));
    // The next sequence starts afresh.
    f.program(0x40, 0x3C);
    f.now += timing::kAT49BV322D.byteProgramUs;
    EXPECT_EQ(f.read(0x40), 0x3C);
    EXPECT_EQ(f.chip.violations.size(), 1u);
  }
}

TEST(FlashChip, ResetInTheMiddleOfASequenceIsNoViolation) {
  FlashFixture f(6, 0xFF);
  f.write(0xAAA, 0xAA);
  f.write(0x000, 0xF0);
  f.unlock();
  // The reset is taken at any address, here after both unlock cycles.
  f.write(0x8000, 0xF0);
  f.command(0x80);
  f.write(0x000, 0xF0);
  EXPECT_TRUE(f.chip.violations.empty());
  f.program(0x10, 0x00);
  f.now += timing::kS29JL032H.byteProgramUs;
  EXPECT_EQ(f.read(0x10), 0x00);
}

TEST(FlashChip, WritesDuringAnEraseAreIgnoredAndRecorded) {
  FlashFixture f(2, 0x00);
  f.eraseSector(0x20000);
  const std::uint64_t started = f.now;
  f.now += 1'000;
  f.write(0x20000, 0xF0);  // reset: ignored while the erase runs
  f.program(0x20010, 0x00);
  // Five counted: the reset, then the program's three command cycles and its data cycle, each
  // ignored while the erase runs.
  EXPECT_EQ(f.chip.violationCount, 5u);
  // Still a status read, not array data.
  EXPECT_NE(f.read(0x20010), 0xFF);
  f.now = started + timing::kS29JL032H.sectorEraseUs;
  EXPECT_EQ(f.read(0x20010), 0xFF);  // neither the reset nor the program took
  EXPECT_EQ(f.read(0x1FFFF), 0x00);
}

TEST(FlashChip, EraseThatNeverCompletesKeepsToggling) {
  FlashFixture f(0, 0x00);
  // With this flag the erase's end time is kFlashNever, which no clock value reaches; faultsFired
  // counts it when the erase starts.
  f.chip.eraseNeverCompletes = true;
  f.eraseSector(0x4000);
  EXPECT_EQ(f.chip.faultsFired, 1u);
  f.now += 1'000'000'000;  // far beyond any time limit
  EXPECT_TRUE(flashBusy(f.chip, f.now));
  const std::uint8_t a = f.read(0x4000);
  const std::uint8_t b = f.read(0x4000);
  EXPECT_NE(a, 0xFF);
  EXPECT_NE(b, 0xFF);
  EXPECT_NE(a, b);
  // Settling cannot finish an erase that never ends, so the cell keeps its 0x00.
  flashSettle(f.chip, f.now);
  EXPECT_EQ(f.cells[0x4000], 0x00);

  // Switching the slot off ends it; the sector is as it was.
  resetFlashChip(f.chip);
  EXPECT_FALSE(flashBusy(f.chip, f.now));
  EXPECT_EQ(f.read(0x4000), 0x00);
  EXPECT_TRUE(f.chip.eraseNeverCompletes);
}

TEST(FlashChip, LateEraseCompletesAfterTheExtraTime) {
  for (bool chipErase : {false, true}) {
    SCOPED_TRACE(chipErase ? "chip erase" : "sector erase");
    FlashFixture f(4, 0x00);
    // The extra time moves the end past typical, and it is also added to workUs.
    f.chip.eraseExtraUs = 3'000'000;
    if (chipErase) {
      f.eraseChip();
    } else {
      f.eraseSector(0x30000);
    }
    const std::uint64_t typical = chipErase ? timing::kS29JL032H.chipEraseUs : timing::kS29JL032H.sectorEraseUs;
    const std::uint64_t started = f.now;
    EXPECT_EQ(f.chip.faultsFired, 1u);
    f.now = started + typical;
    EXPECT_NE(f.read(0x30000), 0xFF);
    // The erase ends exactly at started + typical + extra, not a microsecond earlier.
    f.now = started + typical + f.chip.eraseExtraUs - 1;
    EXPECT_NE(f.read(0x30000), 0xFF);
    f.now += 1;
    EXPECT_EQ(f.read(0x30000), 0xFF);
    // The benchmarks' lower bound for a run counts the chip's work as charged.
    EXPECT_EQ(f.chip.workUs, typical + f.chip.eraseExtraUs);
    f.program(0x30000, 0x12);
    // The byte program adds its own typical time to workUs.
    EXPECT_EQ(f.chip.workUs, typical + f.chip.eraseExtraUs + timing::kS29JL032H.byteProgramUs);
  }
}

TEST(FlashChip, FirmwareBlockProgramming) {
  const FlashCycle sequence[3] = {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0xA0}};
  std::vector<std::uint8_t> block(1024);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);

  {
    SCOPED_TRACE("erased block");
    FlashFixture f(5, 0xFF);
    std::uint64_t now = f.now;
    // The three cycles match the program sequence and the chip is idle, so each byte starts
    // straight away; the clock waits for each program, giving 1024 program times.
    EXPECT_EQ(flashProgramBytes(f.chip, sequence, 3, 0x8000, block.data(), 1024, now), 1024u);
    EXPECT_EQ(now, f.now + 1024 * timing::kS29JL032H.byteProgramUs);
    EXPECT_EQ(std::memcmp(&f.cells[0x8000], block.data(), block.size()), 0);
    EXPECT_EQ(f.cells[0x7FFF], 0xFF);
    EXPECT_EQ(f.cells[0x8400], 0xFF);
    EXPECT_TRUE(f.chip.violations.empty());
  }
  {
    SCOPED_TRACE("a byte that was not erased");
    FlashFixture f(5, 0xFF);
    f.cells[0x8000 + 100] = 0x00;
    std::uint64_t now = f.now;
    // Byte 100 wants 100 × 7 + 3 = 703 → 0xBF, but 0x00 AND 0xBF stays 0x00, so the read back
    // fails and 100 bytes count as done.
    EXPECT_EQ(flashProgramBytes(f.chip, sequence, 3, 0x8000, block.data(), 1024, now), 100u);
  }
  {
    SCOPED_TRACE("a wrong command sequence");
    FlashFixture f(5, 0xFF);
    const FlashCycle wrong[3] = {{0xAAA, 0xAA}, {0x554, 0x55}, {0xAAA, 0xA0}};
    std::uint64_t now = f.now;
    // The 0x554 breaks the sequence; the remaining cycles and the data write are then recorded as
    // ignored, and the read back 0xFF is not 0x03.
    EXPECT_EQ(flashProgramBytes(f.chip, wrong, 3, 0x8000, block.data(), 1024, now), 0u);
    EXPECT_FALSE(f.chip.violations.empty());
  }
  {
    SCOPED_TRACE("chip left in autoselect mode");
    FlashFixture f(5, 0xFF);
    f.command(0x90);
    std::uint64_t now = f.now;
    // The command byte is refused in autoselect, which drops the sequence; the data write that
    // follows finds no command.
    EXPECT_EQ(flashProgramBytes(f.chip, sequence, 3, 0x8000, block.data(), 1024, now), 0u);
    EXPECT_EQ(f.cells[0x8000], 0xFF);
    EXPECT_FALSE(f.chip.violations.empty());
  }
  {
    SCOPED_TRACE("an erase still running");
    FlashFixture f(5, 0xFF);
    f.eraseSector(0x8000);
    std::uint64_t now = f.now + 10;
    EXPECT_EQ(flashProgramBytes(f.chip, sequence, 3, 0x8000, block.data(), 1024, now), 0u);
    // Only a running byte program advances the clock; the ignored cycles leave the erase's status
    // showing, which never equals the first byte 0x03.
    EXPECT_EQ(now, f.now + 10);  // the firmware does not wait out the erase
  }
}

TEST(FlashChip, ViolationListIsBounded) {
  FlashFixture f(0, 0xFF);
  // Each write falls outside a command and is counted, but only the first kFlashViolationsKept
  // texts are kept.
  for (int i = 0; i < 1000; ++i) f.write(0x100, 0x00);
  EXPECT_EQ(f.chip.violations.size(), kFlashViolationsKept);
  EXPECT_EQ(f.chip.violationCount, 1000u);
}

}  // namespace
}  // namespace vprog
