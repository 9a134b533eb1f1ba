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

// Ctrl-C, kill and a closed terminal during the ROM read: the chunk under
// way is read to its end, the slot is switched off, nothing is written and
// the status tells which signal ended the run.
TEST(DecanterProgram, AStopDuringTheRomReadLeavesTheEarlierFiles) {
  const struct {
    const char* name;
    int number;
  } signals[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
  for (const auto& signal : signals) {
    SCOPED_TRACE(signal.name);
    DemoCart demo;
    ASSERT_EQ(demo.bench.cartsim({"fault", demo.bench.cart, "--signal-after", std::string("100000:") + signal.name})
                  .status,
              0);
    const std::vector<std::uint8_t> earlier(5000, 0x42);
    demo.bench.put("game.sfc", earlier);
    demo.bench.put("game.srm", earlier);
    const ProgramRun run = demo.bench.run("decanter", {"game.sfc", "game.srm"});
    EXPECT_EQ(run.status, 128 + signal.number);
    EXPECT_EQ(run.out, kBanner + kDemoDump + "Reading 2,048K ROM\n");
    EXPECT_EQ(run.err, "Interrupted\n");
    EXPECT_EQ(demo.bench.file("game.sfc"), earlier);
    EXPECT_EQ(demo.bench.file("game.srm"), earlier);
    EXPECT_EQ(folderEntries(demo.bench.dir.path),
              (std::vector<std::string>{"demo.sfc", "game.sfc", "game.srm", "game.vcart"}));
    demo.bench.expectNoViolations();
  }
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
