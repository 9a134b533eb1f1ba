// Whole romwright runs on virtual flash cartridges, as a user makes them:
// programming, the settings record, the erase-all path, and what a user sees
// when the cartridge or the board lets them down. Every transcript is the
// program's whole stdout; the virtual board keeps time, so the dots of the
// erase waits and the seconds are the same on every machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/program_run.h"
#include "romwright/app/testing/game_bench.h"
#include "romwright/flash/flash_chips.h"
#include "virtual_programmer/testing/program_bench.h"

namespace romwright {
namespace {

using platform::testing::programPath;
using platform::testing::ProgramRun;
using platform::testing::ProgramSetup;
using platform::testing::readWholeFile;
using platform::testing::runProgram;
using platform::testing::TempDir;
using platform::testing::writeWholeFile;
using testing::dots;
using testing::kBanner;
using vprog::testing::ProgramBench;

constexpr std::size_t KB = 1024;
const std::string kUpdate = "Updating EEPROM...\nErasing\nWriting\nDone\n";

std::string found(const std::string& chip) { return "Found " + chip + "\n\n"; }
std::string erased(std::size_t marks, int seconds) {
  return "Flash Erase...\n" + dots(marks) + "\nDone! " + std::to_string(seconds) + " Seconds\n\n";
}
std::string programmed(std::size_t chunks, int seconds) {
  return "Flash Write...\n" + dots(chunks) + "\nDone! " + std::to_string(seconds) +
         " Seconds\n\n";
}
std::string verified(std::size_t chunks) { return "Verifying...\n" + dots(chunks) + "\nGOOD\n"; }
std::string shown(const std::string& name, const char* mode, int sramKb) {
  return "Reading EEPROM...\nFilename:   " + name + "\nMode:       " + mode +
         "\nSaveRAM:    " + std::to_string(sramKb) + " kB\n";
}
const std::string kNoRecord = "Reading EEPROM...\nNo EEPROM Detected\n";

const char* const kDefaultChip = "Spansion S29JL032H-22";  // row 5, bottom boot

// A blank virtual flash cartridge (cart.vcart) in the bench's folder.
void insertFlashCart(const ProgramBench& bench, const std::string& chip = kDefaultChip,
                     const std::vector<std::string>& extra = {}) {
  testing::insertFlashCart(bench, chip, extra);
}

// The flash holds the image at its start and erased bytes up to `erasedTo`.
void expectFlashHolds(const std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& image,
                      std::size_t erasedTo) {
  ASSERT_EQ(flash.size(), 4096 * KB);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "image differs";
  for (std::size_t i = image.size(); i < erasedTo; ++i) {
    if (flash[i] != 0xFF) {
      ADD_FAILURE() << "flash byte " << i << " is not erased";
      break;
    }
  }
}

// The record's flags byte and the name after it, up to its terminator.
std::string recordName(const std::vector<std::uint8_t>& eeprom) {
  std::string name;
  for (std::size_t i = 1; i < eeprom.size() && eeprom[i] != 0x00; ++i)
    name += static_cast<char>(eeprom[i]);
  return name;
}

TEST(RomwrightFlashRuns, AnImageIsProgrammedVerifiedAndRecordedWithItsOwnSettings) {
  struct Case {
    const char* what;
    std::vector<std::string> demo;  // cartsim demo-rom options
    std::vector<std::string> args;
    std::string out;
    std::uint8_t flags;
    std::size_t erasedTo;      // how far the erase reached
    std::size_t sramCleared;   // bytes of the save RAM window
  };
  const Case cases[] = {
      {"LoROM, detected: boot sectors, then main sectors up to the one at 256 kB",
       {"--size", "256", "--sram", "8"},
       {"-wf", "game.sfc"},
       "Autodetected LOROM, SaveRAM 8 kB\n\n" + kUpdate + "\n" + found(kDefaultChip) +
           erased(12, 4) + programmed(8, 1) + verified(8) + "\n",
       0x60, 0x50000, 32 * KB},
      {"HiROM, detected: the whole chip",
       {"--size", "512", "--sram", "8", "--hirom"},
       {"-wf", "game.sfc"},
       "Autodetected HIROM, SaveRAM 8 kB\n\n" + kUpdate + "\n" + found(kDefaultChip) +
           erased(29, 28) + programmed(16, 3) + verified(16) + "\n",
       0x70, 4096 * KB, 8 * KB},
      {"manual HiROM and 32 kB: no detection",
       {"--size", "512", "--sram", "8", "--hirom"},
       {"-h", "-s32", "-wf", "game.sfc"},
       kUpdate + "\n" + found(kDefaultChip) + erased(29, 28) + programmed(16, 3) + verified(16) +
           "\n",
       0xF0, 4096 * KB, 8 * KB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramBench bench;
    insertFlashCart(bench);
    const auto image = bench.demoRom("game.sfc", c.demo);
    const auto sramBefore = bench.exported("--sram");
    ProgramRun run = bench.run("romwright", c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kBanner + c.out);
    EXPECT_EQ(run.err, "");
    expectFlashHolds(bench.exported("--rom"), image, c.erasedTo);
    const auto eeprom = bench.exported("--eeprom");
    EXPECT_EQ(eeprom[0], c.flags);
    EXPECT_EQ(recordName(eeprom), "game");
    const auto sram = bench.exported("--sram");
    EXPECT_EQ(std::vector<std::uint8_t>(sram.begin(), sram.begin() + c.sramCleared),
              std::vector<std::uint8_t>(c.sramCleared, 0x00));
    EXPECT_TRUE(std::equal(sram.begin() + c.sramCleared, sram.end(),
                           sramBefore.begin() + c.sramCleared))
        << "save RAM outside the window changed";
    bench.expectNoViolations();
  }
}

TEST(RomwrightFlashRuns, MirroringProgramsTheWholeChipAndAShortImageEveryByte) {
  ProgramBench bench;
  insertFlashCart(bench);
  const auto image = bench.demoRom("game.sfc", {"--size", "1024", "--sram", "0"});
  ProgramRun run = bench.run("romwright", {"-m", "-wf", "game.sfc"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kBanner + "Autodetected LOROM, SaveRAM 0 kB\n\n" + kUpdate + "\n" +
                         found(kDefaultChip) + erased(29, 28) + programmed(128, 25) +
                         verified(128) + "\n");
  std::vector<std::uint8_t> four;
  for (int i = 0; i < 4; ++i) four.insert(four.end(), image.begin(), image.end());
  expectFlashHolds(bench.exported("--rom"), four, 0);

  // 0x8100 bytes: the last 256 of them lie past the first chunk and are
  // programmed too; the rest of that chunk repeats the first one's bytes, as
  // the verify expects.
  ProgramBench shortImage;
  insertFlashCart(shortImage);
  std::vector<std::uint8_t> odd = shortImage.demoRom("odd.sfc", {"--size", "64"});
  odd.resize(0x8100);
  writeWholeFile(shortImage.dir.file("odd.sfc"), odd);
  run = shortImage.run("romwright", {"-l", "-wf", "odd.sfc"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kBanner + kUpdate + "\n" + found(kDefaultChip) + erased(9, 3) +
                         programmed(2, 0) + verified(2) + "\n");
  expectFlashHolds(shortImage.exported("--rom"), odd, 0);
  shortImage.expectNoViolations();
}

// --only-changed over a cartridge that holds game.sfc (256 kB of LoROM,
// written by a whole-image -wf): the flash is read back over what the new
// image covers and only the sectors that differ are written again, without
// a chip erase; the record, whose bytes are the same, is left alone. The
// chip is bottom boot: eight 8 KB sectors, then 64 KB ones.
TEST(RomwrightFlashRuns, OnlyChangedWritesOnlyTheSectorsThatDiffer) {
  const std::string sameRecord = "Reading EEPROM...\nEEPROM settings unchanged\n\n";
  const std::string detected = "Autodetected LOROM, SaveRAM 8 kB\n\n";
  auto compared = [&](std::size_t chunks) {
    return detected + sameRecord + found(kDefaultChip) + "Comparing...\n" + dots(chunks) + "\n";
  };
  auto sectors = [](int skipped, int programmed, int erased, int seconds) {
    return "Sectors: " + std::to_string(skipped) + " skipped, " + std::to_string(programmed) +
           " programmed, " + std::to_string(erased) + " erased; " + std::to_string(seconds) +
           " Seconds\n\n";
  };
  // The 1 KB blocks of a stretch that are not all erased: what an erased
  // sector gets programmed with, 32 a batch.
  auto batches = [](const std::vector<std::uint8_t>& image, std::size_t from, std::size_t to) {
    std::size_t blocks = 0;
    for (std::size_t b = from; b < to; b += KB)
      blocks += std::any_of(image.begin() + b, image.begin() + b + KB, [](std::uint8_t v) { return v != 0xFF; });
    return (blocks + 31) / 32;
  };
  // A byte of the old image in the sector at 0x20000 that is neither 0x00 nor 0xFF.
  auto somewhere = [](const std::vector<std::uint8_t>& image) {
    std::size_t at = 0x24321;
    while (image[at] == 0x00 || image[at] == 0xFF) ++at;
    return at;
  };

  struct Case {
    const char* what;
    std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> change;
    std::function<std::string(const std::vector<std::uint8_t>& image)> out;
  };
  const Case cases[] = {
      {"the same image: read and compared, nothing written",
       [](std::vector<std::uint8_t> image) { return image; },
       [&](const auto&) { return compared(8) + sectors(11, 0, 0, 0); }},
      {"one byte cleared: its block programmed over what is there",
       [&](std::vector<std::uint8_t> image) {
         image[somewhere(image)] = 0x00;
         return image;
       },
       [&](const auto&) {
         return compared(8) + programmed(1, 0) + verified(2) + sectors(10, 1, 0, 0);
       }},
      {"one byte set: its sector erased and programmed",
       [&](std::vector<std::uint8_t> image) {
         image[somewhere(image)] = 0xFF;
         return image;
       },
       [&](const auto& image) {
         return compared(8) + erased(1, 0) + programmed(batches(image, 0x20000, 0x30000), 0) +
                verified(2) + sectors(10, 0, 1, 1);
       }},
      {"a sector differing everywhere, and a boot sector",
       [](std::vector<std::uint8_t> image) {
         for (std::size_t i = 0x30000; i < 0x40000; ++i) image[i] ^= 0x5A;
         image[0x6001] ^= 0x81;
         return image;
       },
       [&](const auto& image) {
         return compared(8) + erased(2, 0) +
                programmed((batches(image, 0x6000, 0x8000) * 32 + batches(image, 0x30000, 0x40000) * 32 + 31) / 32, 0) +
                verified(3) + sectors(9, 0, 2, 1);
       }},
      {"a shorter image: only what it covers is read",
       [](std::vector<std::uint8_t> image) {
         image.resize(128 * KB);
         image[0x1F000] = 0x00;
         return image;
       },
       [&](const auto&) { return compared(4) + programmed(1, 0) + verified(2) + sectors(8, 1, 0, 0); }},
      {"a longer image: the erased flash past the old one is programmed without an erase",
       [](std::vector<std::uint8_t> image) {
         for (std::size_t i = 0; i < 256 * KB; ++i) image.push_back(static_cast<std::uint8_t>(i * 13 % 251));
         return image;
       },
       [&](const auto&) {
         return compared(16) + programmed(8, 1) + verified(8) + sectors(11, 4, 0, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramBench bench;
    insertFlashCart(bench);
    const auto old = bench.demoRom("game.sfc", {"--size", "256", "--sram", "8"});
    ASSERT_EQ(bench.run("romwright", {"-wf", "game.sfc"}).status, 0);
    const auto before = bench.exported("--rom");
    const auto image = c.change(old);
    bench.put("game.sfc", image);
    ProgramRun run = bench.run("romwright", {"--only-changed", "-wf", "game.sfc"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kBanner + c.out(image));
    EXPECT_EQ(run.err, "");
    // The image where it reaches, and past it what the flash held before.
    auto expected = before;
    std::copy(image.begin(), image.end(), expected.begin());
    EXPECT_TRUE(bench.exported("--rom") == expected);
    bench.expectNoViolations();
  }
}

// A cartridge whose record says the other map mode gets the whole image, as
// without the option; so does a cartridge whose chip the tool does not know
// (with the same message).
TEST(RomwrightFlashRuns, OnlyChangedFallsBackToTheWholeImage) {
  ProgramBench bench;
  insertFlashCart(bench);
  bench.demoRom("low.sfc", {"--size", "256", "--sram", "8"});
  ASSERT_EQ(bench.run("romwright", {"-wf", "low.sfc"}).status, 0);
  const auto image = bench.demoRom("game.sfc", {"--size", "256", "--sram", "8", "--hirom"});
  ProgramRun run = bench.run("romwright", {"--only-changed", "-wf", "game.sfc"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kBanner + "Autodetected HIROM, SaveRAM 8 kB\n\n" + "Reading EEPROM...\n" + kUpdate +
                         "\n" + "Map mode changed, writing the whole image\n" + found(kDefaultChip) +
                         erased(29, 28) + programmed(8, 1) + verified(8) + "\n");
  expectFlashHolds(bench.exported("--rom"), image, 4096 * KB);
  bench.expectNoViolations();

  ProgramBench unknown;
  insertFlashCart(unknown, "9");
  unknown.demoRom("game.sfc", {"--size", "256", "--sram", "8"});
  run = unknown.run("romwright", {"--only-changed", "-wf", "game.sfc"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + "Autodetected LOROM, SaveRAM 8 kB\n\n" + "Reading EEPROM...\n" + kUpdate +
                         "\n" + "ERROR: No flash chip detected\n" + "\n");
}

// One cartridge through a user's session: look, program, fix the save RAM
// size, look again, wipe.
TEST(RomwrightFlashRuns, TheSettingsRecordAcrossRuns) {
  ProgramBench bench;
  insertFlashCart(bench);
  const auto image = bench.demoRom("game.sfc", {"--size", "256", "--sram", "8"});
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::uint8_t flags;
    std::string name;
  } steps[] = {
      {{"-re"}, kNoRecord + "\n", 0xFF, ""},
      {{"-wf", "game.sfc"},
       "Autodetected LOROM, SaveRAM 8 kB\n\n" + kUpdate + "\n" + found(kDefaultChip) +
           erased(12, 4) + programmed(8, 1) + verified(8) + "\n",
       0x60, "game"},
      {{"-re"}, shown("game", "LOROM", 8) + "\n", 0x60, "game"},
      // The record outranks -h and spares the detection.
      {{"-h", "-re", "-k", "64", "-rf", "start.bin"},
       shown("game", "LOROM", 8) + "\n" + "Reading ROM...\n..\nRead 64 kB\n\n" +
           "Verifying...\n..\nGOOD\n\n",
       0x60, "game"},
      // Only the flags byte is rewritten: the name stays.
      {{"-h", "-s8", "-we"}, kUpdate + "\n", 0x70, "game"},
      {{"-we", "-re"}, kUpdate + "\n" + shown("game", "LOROM", 0) + "\n", 0x00, "game"},
      {{"-s32", "-we", "-re"}, kUpdate + "\n" + shown("game", "LOROM", 32) + "\n", 0xE0, "game"},
      // The blank record keeps nothing, and the whole chip is erased.
      {{"-y"}, kUpdate + found(kDefaultChip) + erased(29, 28), 0x00, ""},
      {{"-re"}, kNoRecord + "\n", 0x00, ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args.front() + " ... (" + std::to_string(step.args.size()) + " args)");
    ProgramRun run = bench.run("romwright", step.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kBanner + step.out);
    const auto eeprom = bench.exported("--eeprom");
    EXPECT_EQ(eeprom[0], step.flags);
    EXPECT_EQ(eeprom[1] == 0xFF ? std::string() : recordName(eeprom), step.name);
  }
  EXPECT_EQ(readWholeFile(bench.dir.file("start.bin")),
            std::vector<std::uint8_t>(image.begin(), image.begin() + 64 * KB));
  expectFlashHolds(bench.exported("--rom"), {}, 4096 * KB);
  bench.expectNoViolations();
}

TEST(RomwrightFlashRuns, EraseAllWithAFileLoadsItButProgramsNothing) {
  ProgramBench bench;
  insertFlashCart(bench);
  bench.demoRom("game.sfc", {"--size", "256", "--sram", "8"});
  const auto sramBefore = bench.exported("--sram");
  ProgramRun run = bench.run("romwright", {"-y", "-wf", "game.sfc", "-rs", "save.srm"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kBanner + "Autodetected LOROM, SaveRAM 8 kB\n\n" + kUpdate +
                         found(kDefaultChip) + erased(29, 28));
  expectFlashHolds(bench.exported("--rom"), {}, 4096 * KB);
  const auto eeprom = bench.exported("--eeprom");
  EXPECT_EQ(eeprom[0], 0x00);
  EXPECT_EQ(std::vector<std::uint8_t>(eeprom.begin() + 1, eeprom.end()),
            std::vector<std::uint8_t>(127, 0xFF));
  EXPECT_EQ(bench.exported("--sram"), sramBefore);
  EXPECT_TRUE(readWholeFile(bench.dir.file("save.srm")).empty());
}

// What the user sees when the cartridge or the board fails, and that a
// failure never ends with status 0.
TEST(RomwrightFlashRuns, FailuresAreReportedAndEndWithStatusOne) {
  const std::string detected = "Autodetected LOROM, SaveRAM 8 kB\n\n";
  struct Case {
    const char* what;
    std::string chip;
    std::vector<std::string> make;   // extra options of cartsim new
    std::vector<std::string> fault;  // cartsim fault options
    std::string out;
    bool flashTouched;
  };
  const Case cases[] = {
      {"a chip the tool does not know", "AMD Am29LV320DB", {}, {},
       detected + kUpdate + "\n" + "ERROR: No flash chip detected\n" + "\n", false},
      {"an erase that never ends", kDefaultChip, {}, {"--erase", "never"},
       detected + kUpdate + "\n" + found(kDefaultChip) + "Flash Erase...\n" + dots(15) +
           "\nError!\n" + "\n",
       false},
      {"a block that does not program", kDefaultChip, {}, {"--fail-block", "12:X"},
       detected + kUpdate + "\n" + found(kDefaultChip) + erased(12, 4) + "Flash Write...\n" +
           ".X\nFailed!\n" + "Verifying...\nX\nFailed!\n" + "\n",
       true},
      {"no EEPROM", kDefaultChip, {"--no-eeprom"}, {},
       detected + "Updating EEPROM...\nErasing\nERROR: Could not write EEPROM\n\n", false},
      {"an EEPROM that stays busy", kDefaultChip, {}, {"--eeprom-busy"},
       detected + "Updating EEPROM...\nErasing\nERROR: Could not write EEPROM\n\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramBench bench;
    insertFlashCart(bench, c.chip, c.make);
    bench.demoRom("game.sfc", {"--size", "256", "--sram", "8"});
    if (!c.fault.empty()) {
      std::vector<std::string> fault = {"fault", bench.cart};
      fault.insert(fault.end(), c.fault.begin(), c.fault.end());
      ASSERT_EQ(bench.cartsim(fault).status, 0);
    }
    const auto sramBefore = bench.exported("--sram");
    ProgramRun run = bench.run("romwright", {"-wf", "game.sfc"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, kBanner + c.out);
    const auto flash = bench.exported("--rom");
    EXPECT_EQ(flash == std::vector<std::uint8_t>(4096 * KB, 0xFF), !c.flashTouched);
    // The save RAM is cleared only once the chip was programmed.
    EXPECT_EQ(bench.exported("--sram") == sramBefore, !c.flashTouched);
    bench.expectNoViolations();
  }

  // A failed update drops the save RAM write of the run, not its reads.
  ProgramBench noEeprom;
  insertFlashCart(noEeprom, kDefaultChip, {"--no-eeprom"});
  writeWholeFile(noEeprom.dir.file("save.srm"), std::vector<std::uint8_t>(8 * KB, 0x5A));
  const auto sramBefore = noEeprom.exported("--sram");
  ProgramRun run = noEeprom.run("romwright", {"-we", "-ws", "save.srm", "-rs", "copy.srm"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + "Updating EEPROM...\nErasing\nERROR: Could not write EEPROM\n\n" +
                         "Autodetected LOROM\n\nReading Save RAM...\nRead 32768 Bytes\n\n");
  EXPECT_EQ(noEeprom.exported("--sram"), sramBefore);
  EXPECT_EQ(readWholeFile(noEeprom.dir.file("copy.srm")), sramBefore);

  // The record of a cartridge without an EEPROM reads as absent; that is a
  // display, not a failure.
  run = noEeprom.run("romwright", {"-re"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + kNoRecord + "\n");
}

// Past the settings record and the erase (whose status polls take their
// share of the bytes), in the fourth 32 KB chunk, the board is unplugged or
// stops answering: a write of that chunk fails, or comes back short once the
// bridge's buffer is full and the write timeout has passed. The save RAM is
// left alone.
TEST(RomwrightFlashRuns, AnUnplugOrAStallDuringProgrammingStopsTheRun) {
  for (const char* fault : {"--unplug-after", "--stall-after"}) {
    SCOPED_TRACE(fault);
    ProgramBench bench;
    insertFlashCart(bench);
    bench.demoRom("game.sfc", {"--size", "256", "--sram", "8"});
    const auto sramBefore = bench.exported("--sram");
    ASSERT_EQ(bench.cartsim({"fault", bench.cart, fault, "150000"}).status, 0);
    ProgramRun run = bench.run("romwright", {"-wf", "game.sfc"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + "Autodetected LOROM, SaveRAM 8 kB\n\n" + kUpdate + "\n" +
                           found(kDefaultChip) + erased(12, 4) + "Flash Write...\n" +
                           dots(3) + "ERROR: Device I/O failed\n");
    EXPECT_EQ(bench.exported("--sram"), sramBefore);
    bench.expectNoViolations();
  }
}

// Program, then dump with the map mode found on the cartridge: the dump is
// the image, on every chip the tool knows, in both map modes.
TEST(RomwrightFlashRuns, WhatIsProgrammedReadsBackOnEveryChip) {
  for (int row = 0; row < kFlashChipCount; ++row) {
    const bool hiRom = row % 2 == 1;
    const char* const chip = flashChipTable[row].name;
    SCOPED_TRACE(std::string(chip) + (hiRom ? " HiROM" : " LoROM"));
    ProgramBench bench;
    insertFlashCart(bench, chip);
    std::vector<std::string> demo = {"--size", "256", "--sram", "2"};
    if (hiRom) demo.push_back("--hirom");
    const auto image = bench.demoRom("game.sfc", demo);
    ProgramRun run = bench.run("romwright", {"-wf", "game.sfc"});
    ASSERT_EQ(run.status, 0) << run.out;
    run = bench.run("romwright", {"-rf", "back.bin"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(readWholeFile(bench.dir.file("back.bin")), image);
    bench.expectNoViolations();
  }
}

}  // namespace
}  // namespace romwright
