// decanter as a user runs it: a child process against a virtual game
// cartridge made with cartsim, the files it leaves, its exit status.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/stop_signal.h"
#include "platform/testing/program_run.h"
#include "virtual_programmer/testing/program_bench.h"

namespace decanter {
namespace {

using platform::testing::folderEntries;
using platform::testing::ProgramRun;
using platform::testing::ProgramSetup;
using vprog::testing::ProgramBench;

constexpr std::size_t KB = 1024;

const std::string kBanner =
    "Ferrule Romwright Programmer Reader V1.02\n"
    "Copies a game cartridge's ROM and save RAM to files\n"
    "through the USB cartridge programmer\n\n";

// The header of `cartsim demo-rom --size 256 --sram 8`.
const std::string kDemoDump =
    "00FFB0  5A 5A 44 45  4D 4F 00 00  00 00 00 00  00 00 00 00  ZZDEMO..........\n"
    "00FFC0  43 41 52 54  53 49 4D 20  44 45 4D 4F  20 20 20 20  CARTSIM DEMO    \n"
    "00FFD0  20 20 20 20  20 20 02 08  03 01 33 00  EC 5A 13 A5        ....3..Z..\n"
    "\n";
const std::string kDemoRead = "Reading 2,048K ROM\nChecksum OK!\n";
const std::string kPowerOffFailed = "decanter: the power-off write failed; the slot may still be powered\n";

// A LoROM demo cartridge of 256 KB with 8 KB of save RAM.
struct DemoCart {
  ProgramBench bench{"game.vcart"};
  std::vector<std::uint8_t> rom = bench.demoRom("demo.sfc", {"--size", "256", "--sram", "8"});
  DemoCart() { bench.newCart({"--game", bench.dir.file("demo.sfc"), "--map", "lorom", "--sram", "8"}); }
};

TEST(DecanterProgram, CopiesALoRomCartridgeWithItsSaveRam) {
  DemoCart demo;
  const ProgramRun run = demo.bench.run("decanter", {"game.sfc", "game.srm"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + kDemoDump + kDemoRead);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(demo.bench.file("game.sfc"), demo.rom);
  EXPECT_EQ(demo.bench.file("game.srm"), demo.bench.exported("--sram"));
  demo.bench.expectNoViolations();
}

TEST(DecanterProgram, EarlierFilesAreReplacedWholeByShorterImages) {
  DemoCart demo;
  demo.bench.put("game.sfc", std::vector<std::uint8_t>(1024 * KB, 0xAA));
  demo.bench.put("game.srm", std::vector<std::uint8_t>(32 * KB, 0xBB));
  const ProgramRun run = demo.bench.run("decanter", {"game.sfc", "game.srm"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(demo.bench.file("game.sfc"), demo.rom);
  EXPECT_EQ(demo.bench.file("game.srm"), demo.bench.exported("--sram"));
  EXPECT_EQ(folderEntries(demo.bench.dir.path),
            (std::vector<std::string>{"demo.sfc", "game.sfc", "game.srm", "game.vcart"}));
}

TEST(DecanterProgram, AnUnplugDuringTheRomReadLeavesTheEarlierFiles) {
  DemoCart demo;
  ASSERT_EQ(demo.bench.cartsim({"fault", demo.bench.cart, "--unplug-after", "100000"}).status, 0);
  const std::vector<std::uint8_t> earlier(5000, 0x42);
  demo.bench.put("game.sfc", earlier);
  const ProgramRun run = demo.bench.run("decanter", {"game.sfc", "game.srm"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + kDemoDump + "Reading 2,048K ROM\nDevice I/O failed\n");
  // The board is gone, so the power-off cannot reach it either.
  EXPECT_EQ(run.err, kPowerOffFailed);
  EXPECT_EQ(demo.bench.file("game.sfc"), earlier);
  EXPECT_EQ(folderEntries(demo.bench.dir.path),
            (std::vector<std::string>{"demo.sfc", "game.sfc", "game.vcart"}));
}

// Bytes on the wire for the demo cartridge: the power-on and the ROM
// select, the header block (a four-byte command and 1 KB), then 32 KB chunks
// of 32 four-byte commands and 32 blocks; the save RAM is one such chunk.
constexpr std::uint64_t kChunkBytes = 32 * (4 + KB);
constexpr std::uint64_t kRomStart = 2 + 2 + 4 + KB;
constexpr std::uint64_t kSaveRamStart = kRomStart + 8 * kChunkBytes;

// Ctrl-C, kill and a closed terminal during the copy: the transfer under way
// is read to its end, the slot is switched off, the status tells which
// signal ended the run, and no file is replaced from the stop on, not even
// one whose image was complete when the stop came. A file written before
// the stop stays written.
TEST(DecanterProgram, AStopReplacesNoFileFromThenOn) {
  const struct {
    const char* what;
    std::uint64_t at;
    std::string out;
    bool romWritten;
  } stops[] = {
      {"in the ROM read", 100000, "Reading 2,048K ROM\n", false},
      {"in the last ROM chunk", kRomStart + 7 * kChunkBytes + 100, kDemoRead, false},
      {"in the save RAM read", kSaveRamStart + 100, kDemoRead, true},
      {"at the save RAM read's last byte", kSaveRamStart + kChunkBytes, kDemoRead, true},
  };
  const struct {
    const char* name;
    int number;
  } signals[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
  for (const auto& stop : stops) {
    for (const auto& signal : signals) {
      SCOPED_TRACE(std::string(signal.name) + " " + stop.what);
      DemoCart demo;
      ASSERT_EQ(demo.bench.cartsim({"fault", demo.bench.cart, "--signal-after",
                                    std::to_string(stop.at) + ":" + signal.name})
                    .status,
                0);
      const std::vector<std::uint8_t> earlier(5000, 0x42);
      demo.bench.put("game.sfc", earlier);
      demo.bench.put("game.srm", earlier);
      const ProgramRun run = demo.bench.run("decanter", {"game.sfc", "game.srm"});
      EXPECT_EQ(run.status, 128 + signal.number);
      EXPECT_EQ(run.out, kBanner + kDemoDump + stop.out);
      EXPECT_EQ(run.err, "Interrupted\n");
      EXPECT_EQ(demo.bench.file("game.sfc"), stop.romWritten ? demo.rom : earlier);
      EXPECT_EQ(demo.bench.file("game.srm"), earlier);
      EXPECT_EQ(folderEntries(demo.bench.dir.path),
                (std::vector<std::string>{"demo.sfc", "game.sfc", "game.srm", "game.vcart"}));
      demo.bench.expectNoViolations();
    }
  }
  // Without earlier files nothing is created either.
  DemoCart demo;
  ASSERT_EQ(demo.bench.cartsim({"fault", demo.bench.cart, "--signal-after",
                                std::to_string(kRomStart + 7 * kChunkBytes + 100) + ":INT"})
                .status,
            0);
  const ProgramRun run = demo.bench.run("decanter", {"game.sfc", "game.srm"});
  EXPECT_EQ(run.status, 128 + SIGINT);
  EXPECT_EQ(folderEntries(demo.bench.dir.path), (std::vector<std::string>{"demo.sfc", "game.vcart"}));
}

TEST(DecanterProgram, AFileThatCannotBeWrittenFailsTheRunAndTheCopyGoesOn) {
  DemoCart demo;
  const ProgramRun run = demo.bench.run("decanter", {"missing/game.sfc", "game.srm"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + kDemoDump + kDemoRead + "SaveImage: Could not write missing/game.sfc\n");
  EXPECT_EQ(demo.bench.file("game.srm"), demo.bench.exported("--sram"));
  demo.bench.expectNoViolations();
}

TEST(DecanterProgram, WithoutAProgrammer) {
  ProgramBench bench;
  ProgramSetup setup;
  setup.workingDir = bench.dir.path;
  setup.unset = {"CARTLINK_VIRTUAL_CART", "LD_LIBRARY_PATH"};
  const ProgramRun run =
      platform::testing::runProgram({platform::testing::programPath("decanter"), "game.sfc"}, setup);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + "Device not found\n");
  EXPECT_NE(run.err, "") << "one line on stderr says what was tried";
  EXPECT_TRUE(folderEntries(bench.dir.path).empty());
}

}  // namespace
}  // namespace decanter
