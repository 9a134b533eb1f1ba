// The ROM read, save RAM and flash image loading steps on a fake cartridge.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/testing/program_run.h"
#include "romwright/app/run.h"
#include "files/output_file.h"
#include "romwright/app/testing/game_bench.h"
#include "romwright/cart/testing/cart_bench.h"

namespace romwright {
namespace {

using platform::testing::CallKind;
using platform::testing::callsOf;
using platform::testing::readWholeFile;
using platform::testing::TempDir;
using platform::testing::writeWholeFile;
using testing::CartBench;
using testing::distinctRom;
using platform::testing::folderEntries;

// Sizes below are in kB, so 256 * KB is 262144 bytes; the dump reports them in 32 kB chunks, one
// dot each.
constexpr std::size_t KB = 1024;

// One fake cartridge per test: options are filled in first, start() then turns them into a run
// whose session is the bench's, and output files go to the temporary folder, which is checked
// afterwards for leftovers.
struct StepBench {
  CartBench bench;
  RunOptions options;
  std::optional<RunContext> run;  // made by start() from the options
  TempDir dir;
  // The ROM is 256 kB, so an unlimited dump reads eight 32 kB chunks, which is the eight dots in
  // kDump256; the save RAM is 8 kB, which is the 8192 bytes the save RAM tests expect.
  explicit StepBench(bool hiRom = false) : bench(hiRom) {
    bench.game.rom = distinctRom(256 * KB);
    bench.game.sram = distinctRom(8 * KB, 4);
  }
  // Call only after the options are set. emplace replaces any earlier run, so a loop may call
  // start() again to get a fresh run from changed options while the bench keeps its cartridge
  // contents.
  RunContext& start() {
    run.emplace(startRun(options, bench.rig.report.reporter));
    // The session is attached after startRun, so every step drives the bench's own link and fake
    // driver.
    run->session = &bench.session;
    return *run;
  }
};

// What step reported into record.
template <typename Step>
std::string captured(cartlink::testing::RecordingReporter& record, Step step, bool& result) {
  // The first take() throws away whatever earlier steps reported, so the returned text is this
  // step's alone.
  record.take();
  result = step();
  return record.take();
}

// Each section ends with an empty line; the verify repeats the dump's eight chunk dots and ends
// with GOOD.
const std::string kDump256 = "Reading ROM...\n........\nRead 256 kB\n\n";
const std::string kGood256 = "Verifying...\n........\nGOOD\n\n";

TEST(RomReadStep, DetectsDumpsAndVerifies) {
  for (bool hiRom : {false, true}) {
    SCOPED_TRACE(hiRom ? "HiROM" : "LoROM");
    StepBench s(hiRom);
    // Starting from the wrong mode shows that detection overrides it and clears autoDetect.
    s.bench.session.mapMode = hiRom ? MapMode::LoRom : MapMode::HiRom;  // the opposite, as a manual default might leave it
    s.options.romReadPath = s.dir.file("game.bin");
    bool ok = false;
    std::string out = captured(s.bench.rig.report, [&] { return romReadStep(s.start()); }, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, std::string("Autodetected ") + (hiRom ? "HIROM" : "LOROM") + "\n\n" +
                       kDump256 + kGood256);
    EXPECT_FALSE(s.run->autoDetect);
    EXPECT_EQ(readWholeFile(s.dir.file("game.bin")), s.bench.game.rom);
  }
}

TEST(RomReadStep, AManualMapModeIsNotDetectedAndALimitIsVerifiedAsRead) {
  StepBench s;
  s.options.autoDetect = false;
  // 64 kB is two 32 kB chunks, so both the dump and the verify print "..", and the verify covers
  // only what was read.
  s.options.readBackKb = 64;
  s.options.romReadPath = s.dir.file("game.bin");
  bool ok = false;
  std::string out = captured(s.bench.rig.report, [&] { return romReadStep(s.start()); }, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "Reading ROM...\n..\nRead 64 kB\n\nVerifying...\n..\nGOOD\n\n");
  // No detection: the first command is the dump's control byte, LoROM blocks only.
  EXPECT_EQ(callsOf(s.bench.rig.fake, CallKind::Write).front().bytes.size(), 2u);
  for (auto address : blockReads(s.bench)) EXPECT_LT(address, 0x020000u);
  // Two passes of two chunks of 32 block reads each: 4 * 32 = 128, all in banks 00 and 01.
  EXPECT_EQ(blockReads(s.bench).size(), 4u * 32);
}

TEST(RomReadStep, ASecondReadingThatDiffersFailsTheStep) {
  StepBench s;
  s.options.autoDetect = false;
  s.options.romReadPath = s.dir.file("game.bin");
  // Block 03:9000 reads differently the second time.
  int readings = 0;
  s.bench.onBlockRead = [&](cartlink::BusAddress address, std::uint8_t* block) {
    // Only the second reading changes, so the dump passes. Bank 03 is the fourth 32 kB chunk here,
    // which is why the verify prints "...X": three good chunks, then the mismatch, after which it
    // stops.
    if (address == 0x039000 && ++readings == 2) block[17] ^= 0x40;
  };
  bool ok = true;
  std::string out = captured(s.bench.rig.report, [&] { return romReadStep(s.start()); }, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, kDump256 + "Verifying...\n...X\nFailed!\n\n");
}

// The verify reads the new dump back from its temporary name; only a GOOD
// lets it replace an earlier file. Without an earlier file the dump stays
// whatever the verify said.
TEST(RomReadStep, OnlyAVerifiedDumpReplacesAnEarlierFile) {
  enum class Verify { Good, Differs, LinkFails };
  // earlier says whether a file already sits at the path; replaced says whether the file ends up
  // holding the cartridge ROM.
  const struct {
    const char* what;
    bool earlier;
    Verify verify;
    bool ok;
    bool replaced;
    const char* verifyText;
  } cases[] = {
      {"good, earlier file", true, Verify::Good, true, true, "........\nGOOD\n"},
      {"differs, earlier file", true, Verify::Differs, false, false, "...X\nFailed!\n"},
      {"link fails, earlier file", true, Verify::LinkFails, false, false, "..\n"},
      {"differs, no earlier file", false, Verify::Differs, false, true, "...X\nFailed!\n"},
      {"link fails, no earlier file", false, Verify::LinkFails, false, true, "..\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StepBench s;
    s.options.autoDetect = false;
    const std::string path = s.dir.file("game.bin");
    s.options.romReadPath = path;
    // A 100 kB file with other contents, so a kept file cannot be mistaken for the new dump.
    const auto earlier = distinctRom(100 * KB, 9);
    if (c.earlier) writeWholeFile(path, earlier);
    int readings = 0;
    if (c.verify == Verify::Differs) {
      s.bench.onBlockRead = [&](cartlink::BusAddress address, std::uint8_t* block) {
        if (address == 0x039000 && ++readings == 2) block[17] ^= 0x40;
      };
    }
    // The dump takes nine chunk replies (the ninth finds the repeat); the
    // verify's third chunk does not come.
    if (c.verify == Verify::LinkFails) {
      // Occurrences count from zero: the nine dump reads are occurrences 0 to 8, the verify's
      // first two chunks 9 and 10, and its third fails, so the verify prints "..".
      s.bench.rig.fake.faults = {
          {.kind = CallKind::Read, .occurrence = 11, .status = platform::kFtIoError, .done = 0}};
    }
    // ok starts opposite to the expected result, so the check proves the step set it.
    bool ok = !c.ok;
    std::string out = captured(s.bench.rig.report, [&] { return romReadStep(s.start()); }, ok);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(out, kDump256 + "Verifying...\n" + c.verifyText + "\n");
    EXPECT_EQ(readWholeFile(path), c.replaced ? s.bench.game.rom : earlier);
    // In every case the folder holds only game.bin, so no temporary name is left behind.
    EXPECT_EQ(folderEntries(s.dir.path), std::vector<std::string>{"game.bin"});
  }
}

TEST(RomReadStep, AFailedDumpIsNotReloaded) {
  StepBench s;
  s.options.autoDetect = false;
  // The folder does not exist, so the open fails and the error is reported before any cartridge
  // traffic.
  const std::string path = s.dir.file("missing/game.bin");
  s.options.romReadPath = path;
  bool ok = true;
  std::string out = captured(s.bench.rig.report, [&] { return romReadStep(s.start()); }, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "Reading ROM...\nERROR: Could not open " + path + "\n\n");
  EXPECT_EQ(s.bench.writeCount(), 0u);
}

TEST(RomReadStep, ALinkFailureMidDumpStopsTheStepAndKeepsTheEarlierFile) {
  StepBench s;
  s.options.autoDetect = false;
  s.options.romReadPath = s.dir.file("game.bin");
  const auto earlier = distinctRom(100 * KB, 9);
  writeWholeFile(s.dir.file("game.bin"), earlier);
  // Reads 0 and 1 succeed, giving "..", and read 2 fails: three read calls in all, and no "Read"
  // line is printed.
  s.bench.rig.fake.faults = {
      {.kind = CallKind::Read, .occurrence = 2, .status = platform::kFtIoError, .done = 0}};
  bool ok = true;
  std::string out = captured(s.bench.rig.report, [&] { return romReadStep(s.start()); }, ok);
  EXPECT_FALSE(ok);
  // The failure is recorded on the link itself, which is what the run frame later reports as a
  // device I/O failure.
  EXPECT_TRUE(s.bench.rig.link.ioFailed);
  EXPECT_EQ(out, "Reading ROM...\n..\n\n");
  EXPECT_EQ(callsOf(s.bench.rig.fake, CallKind::Read).size(), 3u);
  EXPECT_EQ(readWholeFile(s.dir.file("game.bin")), earlier);
  EXPECT_EQ(folderEntries(s.dir.path), std::vector<std::string>{"game.bin"});
}

TEST(RomReadStep, ALinkFailureInTheDetectionStopsBeforeTheDump) {
  StepBench s;
  s.options.romReadPath = s.dir.file("game.bin");
  // The second read call fails while the map mode is still being detected, so nothing is reported
  // and no file is created.
  s.bench.rig.fake.faults = {
      {.kind = CallKind::Read, .occurrence = 1, .status = platform::kFtIoError, .done = 0}};
  bool ok = true;
  std::string out = captured(s.bench.rig.report, [&] { return romReadStep(s.start()); }, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(folderEntries(s.dir.path).empty());
}

TEST(RomReadStep, ADumpToADeviceIsNotReadBack) {
  using platform::testing::kNullDevice;
  // A direct target is written in place and is never read back, so only the closing empty line
  // follows the dump.
  ASSERT_EQ(files::planOutput(kNullDevice).kind, files::OutputTarget::Direct);
  StepBench s;
  s.options.autoDetect = false;
  s.options.romReadPath = kNullDevice;
  bool ok = false;
  std::string out = captured(s.bench.rig.report, [&] { return romReadStep(s.start()); }, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, kDump256 + "\n");
#ifndef _WIN32
  // The path is still a character device afterwards, so the run did not replace it with a regular
  // file.
  struct stat info {};
  ASSERT_EQ(lstat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
#endif
}

TEST(SaveRamSteps, TheCartridgeIsExaminedOnceForTheWholeRun) {
  StepBench s(true);
  s.options.romReadPath = s.dir.file("game.bin");
  s.options.sramReadPath = s.dir.file("game.srm");
  // The same path is read and written; the read runs first, so the file gets the cartridge's save
  // RAM and writing it back changes nothing.
  s.options.sramWritePath = s.dir.file("game.srm");
  bool ok = false;
  std::string out = captured(s.bench.rig.report, [&] { return romReadStep(s.start()) && saveRamSteps(*s.run); }, ok);
  EXPECT_TRUE(ok);
  // "Autodetected HIROM" appears once, before the ROM dump; the save RAM steps reuse that result.
  EXPECT_EQ(out, "Autodetected HIROM\n\n" + kDump256 + kGood256 +
                     "Reading Save RAM...\nRead 8192 Bytes\n\n"
                     "Writing Save RAM...\nWrote 8192 Bytes\n\n");
  // The save RAM went through the HiROM window.
  EXPECT_EQ(readWholeFile(s.dir.file("game.srm")), s.bench.game.sram);
  EXPECT_EQ(blockWrites(s.bench).front(), 0x306000u);
}

TEST(SaveRamSteps, TheReadComesBeforeTheWrite) {
  StepBench s;
  const auto before = s.bench.game.sram;
  const auto saved = distinctRom(8 * KB, 21);
  // save.srm gets contents that differ from the cartridge's, so the later checks tell the two
  // apart.
  writeWholeFile(s.dir.file("save.srm"), saved);
  s.options.sramWritePath = s.dir.file("save.srm");
  s.options.sramReadPath = s.dir.file("copy.srm");
  bool ok = false;
  std::string out = captured(s.bench.rig.report, [&] { return saveRamSteps(s.start()); }, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out,
            "Autodetected LOROM\n\nReading Save RAM...\nRead 8192 Bytes\n\n"
            "Writing Save RAM...\nWrote 8192 Bytes\n\n");
  // copy.srm holds the save RAM from before the write, and the cartridge now holds save.srm.
  EXPECT_EQ(readWholeFile(s.dir.file("copy.srm")), before);
  EXPECT_EQ(s.bench.game.sram, saved);
}

TEST(SaveRamSteps, AFailedTransferFailsTheStepAndTheOtherStillRuns) {
  StepBench s;
  s.options.autoDetect = false;
  ASSERT_EQ(mkdir(s.dir.file("folder").c_str(), 0755), 0);
  // An empty file is a valid source for the write: it writes 0 bytes.
  writeWholeFile(s.dir.file("empty.srm"), {});
  struct Case {
    std::string read, write, out;
  };
  // First case: the read cannot open its path in a missing folder, yet the write still runs.
  // Second case: the read succeeds and the write cannot open a folder. Both cases fail the step.
  const Case cases[] = {
      {s.dir.file("missing/a.srm"), s.dir.file("empty.srm"),
       "Reading Save RAM...\nERROR: Could not open " + s.dir.file("missing/a.srm") +
           "\n\nWriting Save RAM...\nWrote 0 Bytes\n\n"},
      {s.dir.file("a.srm"), s.dir.file("folder"),
       "Reading Save RAM...\nRead 8192 Bytes\n\nWriting Save RAM...\nERROR: Could not open " +
           s.dir.file("folder") + "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    // The same bench is reused; start() inside captured builds a fresh run from these paths.
    s.options.sramReadPath = c.read;
    s.options.sramWritePath = c.write;
    bool ok = true;
    std::string out = captured(s.bench.rig.report, [&] { return saveRamSteps(s.start()); }, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, c.out);
  }
}

TEST(LoadFlashImage, TheImageDecidesTheMapModeOnlyWhileDetectionIsOn) {
  TempDir dir;
  writeWholeFile(dir.file("game.sfc"), distinctRom(512 * KB));
  RomImage reference;
  ASSERT_TRUE(loadRomFile(dir.file("game.sfc").c_str(), false, reference, cartlink::silentReporter()));
  cartlink::testing::RecordingReporter record;

  RunOptions options;
  options.flashWritePath = dir.file("game.sfc");
  // the opposite, to see it replaced
  options.mapMode = reference.mapMode == MapMode::HiRom ? MapMode::LoRom : MapMode::HiRom;
  RunContext run = startRun(options, record.reporter);
  bool ok = false;
  std::string out = captured(record, [&] { return loadFlashImage(run); }, ok);
  EXPECT_TRUE(ok);
  // With detection on, the image's map mode and save RAM size replace the options, are reported,
  // and autoDetect is cleared.
  EXPECT_EQ(out, std::string("Autodetected ") + mapModeWord(reference.mapMode) +
                     ", SaveRAM " + std::to_string(reference.sramKb) + " kB\n\n");
  EXPECT_EQ(powerUpMapMode(run), reference.mapMode);
  EXPECT_EQ(run.sramKb, reference.sramKb);
  EXPECT_FALSE(run.autoDetect);
  ASSERT_TRUE(run.flashImage.has_value());
  EXPECT_EQ(run.flashImage->size, 512 * KB);

  RunOptions manualOptions;
  manualOptions.flashWritePath = dir.file("game.sfc");
  // With detection off, nothing is reported and the manual HiROM and 32 kB stay, though the image
  // is still loaded.
  manualOptions.autoDetect = false;
  manualOptions.mapMode = MapMode::HiRom;
  manualOptions.sramKb = 32;
  RunContext manual = startRun(manualOptions, record.reporter);
  out = captured(record, [&] { return loadFlashImage(manual); }, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "");
  EXPECT_EQ(powerUpMapMode(manual), MapMode::HiRom);
  EXPECT_EQ(manual.sramKb, 32);
  EXPECT_TRUE(manual.flashImage.has_value());
}

TEST(LoadFlashImage, AFileThatDoesNotLoadOrHoldsNoImageEndsTheRun) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  writeWholeFile(dir.file("empty.sfc"), {});
  // A 512-byte all-zero file is reported as empty, like the zero-length one, with and without -m.
  writeWholeFile(dir.file("header.sfc"), std::vector<std::uint8_t>(512, 0x00));
  const struct {
    std::string path;
    bool mirror;
    std::string out;
  } cases[] = {
      {dir.file("missing.sfc"), false, "ERROR: Could not open " + dir.file("missing.sfc") + "\n"},
      {dir.file("folder"), false, "ERROR: Could not open " + dir.file("folder") + "\n"},
      {dir.file("empty.sfc"), false, "ERROR: " + dir.file("empty.sfc") + " is empty\n"},
      {dir.file("empty.sfc"), true, "ERROR: " + dir.file("empty.sfc") + " is empty\n"},
      {dir.file("header.sfc"), false, "ERROR: " + dir.file("header.sfc") + " is empty\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.mirror ? " -m" : ""));
    RunOptions options;
    options.flashWritePath = c.path;
    options.mirror = c.mirror;
    cartlink::testing::RecordingReporter record;
    RunContext run = startRun(options, record.reporter);
    bool ok = true;
    std::string out = captured(record, [&] { return loadFlashImage(run); }, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, c.out);
    // A failed load leaves no image and keeps detection on for the later steps.
    EXPECT_FALSE(run.flashImage.has_value());
    EXPECT_TRUE(run.autoDetect);
  }
  // Without a -wf path the load has nothing to do and succeeds.
  RunContext none = startRun(RunOptions{});
  EXPECT_TRUE(loadFlashImage(none));
}

}  // namespace
}  // namespace romwright

// Whole romwright runs on virtual game cartridges, as a user makes them.
namespace romwright {
namespace {

using testing::dots;
using testing::insertDemoGame;
using testing::insertGame;
using testing::kBanner;
using testing::withFileSizeLimit;
using vprog::testing::ProgramBench;

// kb must be a multiple of 32: 1024 kB gives 32 dots in both the dump and the verify.
std::string dumpAndVerify(int kb) {
  auto chunks = static_cast<std::size_t>(kb / 32);
  return "Reading ROM...\n" + dots(chunks) + "\nRead " + std::to_string(kb) + " kB\n\n" +
         "Verifying...\n" + dots(chunks) + "\nGOOD\n\n";
}

TEST(RomwrightReadRuns, DumpsAGameCartridgeWithItsMapModeDetected) {
  struct Case {
    int romKb;
    bool hiRom;
  };
  // The cases cover 1 MB LoROM, 2 MB HiROM and the 256 kB minimum.
  for (const Case& c : {Case{1024, false}, Case{2048, true}, Case{256, false}}) {
    SCOPED_TRACE(std::to_string(c.romKb) + (c.hiRom ? " HiROM" : " LoROM"));
    ProgramBench game("game.vcart");
    insertDemoGame(game, c.romKb, c.hiRom, 0);
    auto run = game.run("romwright", {"-rf", "game.bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kBanner + "Autodetected " + (c.hiRom ? "HIROM" : "LOROM") + "\n\n" +
                           dumpAndVerify(c.romKb));
    EXPECT_EQ(run.err, "");
    // The dump matches the image the cartridge was made from, and the folder shows no leftover
    // temporary file.
    EXPECT_EQ(game.file("game.bin"), game.file("game.sfc"));
    EXPECT_EQ(folderEntries(game.dir.path),
              (std::vector<std::string>{"game.bin", "game.sfc", "game.vcart"}));
    game.expectNoViolations();
  }
}

TEST(RomwrightReadRuns, TheSizeIsFoundWhereTheBoardRepeatsTheFirstChunk) {
  // A board shows a ROM that is no power of two in full, then repeats its
  // part past the largest power of two until the next one. So the check
  // point at 1536 kB of a 1.5 MB cartridge shows its second megabyte, and
  // the one at 3072 kB of a 3 MB cartridge its third.
  struct Piece {
    std::size_t from, length;  // kB of the ROM
  };
  struct Case {
    int romKb;
    int dumpKb;
    std::vector<Piece> shown;  // what the board shows in the dumped kB
  };
  // 1536 kB dumps 2048: the whole ROM, then 512 kB repeated from its 1024 kB mark. 3072 dumps
  // 4096: the whole ROM, then 1024 kB repeated from 2048. A 4096 kB ROM is a power of two and is
  // dumped as it is.
  const Case cases[] = {
      {1536, 2048, {{0, 1536}, {1024, 512}}},
      {3072, 4096, {{0, 3072}, {2048, 1024}}},
      {4096, 4096, {{0, 4096}}},
  };
  for (bool hiRom : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.romKb) + (hiRom ? " kB HiROM" : " kB LoROM"));
      // The size doubles as the second argument, so each case's ROM contents differ.
      const auto rom = distinctRom(static_cast<std::size_t>(c.romKb) * KB,
                                   static_cast<std::uint32_t>(c.romKb));
      ProgramBench game("game.vcart");
      insertGame(game, rom, hiRom);
      auto run = game.run("romwright", {"-rf", "game.bin"});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, kBanner + "Autodetected " + (hiRom ? "HIROM" : "LOROM") + "\n\n" +
                             dumpAndVerify(c.dumpKb));
      std::vector<std::uint8_t> shown;
      for (const Piece& p : c.shown) {
        auto from = rom.begin() + static_cast<long>(p.from * KB);
        shown.insert(shown.end(), from, from + static_cast<long>(p.length * KB));
      }
      EXPECT_TRUE(game.file("game.bin") == shown);
      game.expectNoViolations();
    }
  }
}

TEST(RomwrightReadRuns, AManualMapModeAndALimit) {
  ProgramBench game("game.vcart");
  insertDemoGame(game, 512, false, 0);
  // -l gives a manual map mode, so no detection line is printed before the dump.
  auto run = game.run("romwright", {"-l", "-rf", "game.bin"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + dumpAndVerify(512));
  EXPECT_EQ(game.file("game.bin"), game.file("game.sfc"));

  // -k 64 limits the dump to its first 65536 bytes; detection still runs.
  run = game.run("romwright", {"-k", "64", "-rf", "part.bin"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + "Autodetected LOROM\n\n" + dumpAndVerify(64));
  auto whole = game.file("game.sfc");
  EXPECT_EQ(game.file("part.bin"), std::vector<std::uint8_t>(whole.begin(), whole.begin() + 65536));
  game.expectNoViolations();
}

// One "Autodetected" line, although both the ROM and the save RAM need the map mode.
TEST(RomwrightReadRuns, RomAndSaveRamInOneRunAreDetectedOnce) {
  ProgramBench game("game.vcart");
  insertDemoGame(game, 1024, true, 8);
  auto run = game.run("romwright", {"-rf", "game.bin", "-rs", "game.srm"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + "Autodetected HIROM\n\n" + dumpAndVerify(1024) +
                         "Reading Save RAM...\nRead 8192 Bytes\n\n");
  EXPECT_EQ(game.file("game.bin"), game.file("game.sfc"));
  EXPECT_EQ(game.file("game.srm"), game.exported("--sram"));
  game.expectNoViolations();
}

TEST(RomwrightReadRuns, SaveRamIsReadInTheWindowOfTheMapMode) {
  struct Case {
    bool hiRom;
    int sramKb;
    int expected;
  };
  // The expected byte count is sramKb * 1024 in both map modes, and the file matches the
  // cartridge's exported save RAM.
  for (const Case& c : {Case{true, 8, 8192}, Case{true, 2, 2048}, Case{false, 32, 32768},
                        Case{false, 8, 8192}, Case{false, 2, 2048}}) {
    SCOPED_TRACE(std::to_string(c.sramKb) + (c.hiRom ? " KB HiROM" : " KB LoROM"));
    ProgramBench game("game.vcart");
    insertDemoGame(game, 512, c.hiRom, c.sramKb);
    auto run = game.run("romwright", {"-rs", "game.srm"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner + "Autodetected " + (c.hiRom ? "HIROM" : "LOROM") +
                           "\n\nReading Save RAM...\nRead " + std::to_string(c.expected) +
                           " Bytes\n\n");
    EXPECT_EQ(game.file("game.srm"), game.exported("--sram"));
    game.expectNoViolations();
  }
}

TEST(RomwrightReadRuns, TheSaveRamIsReadBeforeItIsWritten) {
  ProgramBench game("game.vcart");
  insertDemoGame(game, 256, false, 32);
  const auto before = game.exported("--sram");
  const auto saved = distinctRom(32 * KB, 77);
  writeWholeFile(game.dir.file("save.srm"), saved);
  // The write is listed first on the command line, yet the read still runs first, so copy.srm
  // holds the old save RAM.
  auto run = game.run("romwright", {"-ws", "save.srm", "-rs", "copy.srm"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner +
                         "Autodetected LOROM\n\nReading Save RAM...\nRead 32768 Bytes\n\n"
                         "Writing Save RAM...\nWrote 32768 Bytes\n\n");
  EXPECT_EQ(game.file("copy.srm"), before);
  EXPECT_EQ(game.exported("--sram"), saved);
  game.expectNoViolations();
}

TEST(RomwrightReadRuns, AFlashFileThatDoesNotLoadStopsBeforeTheOpen) {
  ProgramBench game("game.vcart");
  insertDemoGame(game, 256, false, 0);
  ASSERT_EQ(mkdir(game.dir.file("folder").c_str(), 0755), 0);
  for (const char* name : {"missing.sfc", "folder"}) {
    auto run = game.run("romwright", {"-wf", name, "-rf", "game.bin"});
    // 255 is the status of a run that never started; the folder listing shows that no game.bin was
    // created.
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, kBanner + "ERROR: Could not open " + name + "\n");
  }
  EXPECT_EQ(folderEntries(game.dir.path),
            (std::vector<std::string>{"folder", "game.sfc", "game.vcart"}));
}

TEST(RomwrightReadRuns, FailuresEndWithStatusOneAndKeepEarlierFiles) {
  // The board unplugged, or still connected but no longer answering: the
  // stalled board's reads end at their timeout, so the run ends the same way
  // and the board saw no read that would have waited for ever.
  for (const char* fault : {"--unplug-after", "--stall-after"}) {
    SCOPED_TRACE(std::string(fault) + " mid-dump");
    ProgramBench game("game.vcart");
    insertDemoGame(game, 1024, false, 0);
    ASSERT_EQ(game.cartsim({"fault", game.cart, fault, "200000"}).status, 0);
    const std::vector<std::uint8_t> earlier = {'o', 'l', 'd'};
    writeWholeFile(game.dir.file("game.bin"), earlier);
    auto run = game.run("romwright", {"-rf", "game.bin", "-rs", "game.srm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + "Autodetected LOROM\n\nReading ROM...\n" + dots(5) +
                           "\n\nERROR: Device I/O failed\n");
    EXPECT_EQ(game.file("game.bin"), earlier);
    EXPECT_EQ(folderEntries(game.dir.path),
              (std::vector<std::string>{"game.bin", "game.sfc", "game.vcart"}));
    const std::string shown = game.cartsim({"show", game.cart}).out;
    EXPECT_NE(shown.find("Faults fired: 1\n"), std::string::npos) << shown;
    game.expectNoViolations();
  }
  {
    SCOPED_TRACE("the second reading differs");
    ProgramBench game("game.vcart");
    insertDemoGame(game, 1024, false, 0);
    // The verify's first chunk already differs, so it prints a single X.
    ASSERT_EQ(game.cartsim({"fault", game.cart, "--dirty"}).status, 0);
    auto run = game.run("romwright", {"-l", "-rf", "game.bin"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + "Reading ROM...\n" + dots(32) +
                           "\nRead 1024 kB\n\nVerifying...\nX\nFailed!\n\n");
    game.expectNoViolations();
  }
#ifndef _WIN32  // no file size limit and no /dev/full on Windows
  {
    SCOPED_TRACE("a file size limit: the disk is full for the dump");
    ProgramBench game("game.vcart");
    insertDemoGame(game, 1024, false, 0);
    const std::vector<std::uint8_t> earlier = {'o', 'l', 'd'};
    writeWholeFile(game.dir.file("game.bin"), earlier);
    // Room for three chunks; the fourth does not fit.
    auto run = game.run("romwright", {"-l", "-rf", "game.bin"}, withFileSizeLimit(100 * KB));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + "Reading ROM...\n" + dots(3) +
                           "\nERROR: Could not write game.bin\n\n");
    EXPECT_EQ(game.file("game.bin"), earlier);
    EXPECT_EQ(folderEntries(game.dir.path),
              (std::vector<std::string>{"game.bin", "game.sfc", "game.vcart"}));
  }
  {
    SCOPED_TRACE("a full device");
    ASSERT_EQ(files::planOutput("/dev/full").kind, files::OutputTarget::Direct);
    ProgramBench game("game.vcart");
    insertDemoGame(game, 256, false, 8);
    // Both transfers fail with a write error, but the save RAM step still runs after the failed
    // ROM dump.
    auto run = game.run("romwright", {"-l", "-rf", "/dev/full", "-rs", "/dev/full"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner +
                           "Reading ROM...\n\nERROR: Could not write /dev/full\n\n"
                           "Reading Save RAM...\nERROR: Could not write /dev/full\n\n");
    // /dev/full is still the character device, so the run did not replace it with a regular file.
    struct stat info {};
    ASSERT_EQ(lstat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    game.expectNoViolations();
  }
#endif
}

}  // namespace
}  // namespace romwright
