// The romwright program as a user runs it, without any board or driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "cartlink/cartlink.h"
#include "platform/libftdi_library.h"
#include "platform/testing/program_run.h"
#include "platform/vendor_library.h"
#include "romwright/app/testing/game_bench.h"
#include "virtual_programmer/cart_file.h"

namespace romwright {
namespace {

using platform::testing::programPath;
using platform::testing::ProgramSetup;
using platform::testing::runProgram;

using testing::kBanner;

// No vendor library on the search path and no virtual cartridge.
ProgramSetup noDriver() {
  ProgramSetup setup;
  setup.unset = {"CARTLINK_VIRTUAL_CART", "LD_LIBRARY_PATH"};
  return setup;
}

// Written out here on its own, not taken from the program, so that an edit
// of the program's text shows up.
const char* const kExpectedHelp =
    "Read\\Write Commands:\n"
    "    -re = Display EEPROM settings\n"
    "    -rf [filename] = Reads ROM to file\n"
    "    -wf [filename] = Writes file to flash\n"
    "    -rs [filename] = Reads Save RAM to file\n"
    "    -ws [filename] = Writes file to Save RAM\n"
    "\n"
    "Manual Settings:\n"
    "    -we = Update EEPROM settings\n"
    "    -h = Specifies HIROM\n"
    "    -l = Specifies LOROM\n"
    "    -s2 = Enables 2kB Save RAM\n"
    "    -s8 = Enables 8kB Save RAM\n"
    "    -s32 = Enables 32kB Save RAM\n"
    "    -m = Mirroring, use entire 4MB\n"
    "    -k [size] = How many kB to read back\n"
    "    -x = Power off (in case red light is stuck on)\n"
    "\n"
    "Examples:\n"
    "To read a game ROM and Save RAM with auto detect\n"
    "Be sure to verify the game's checksum after reading\n"
    "    romwright -rf game.bin -rs game.srm\n"
    "\n"
    "To program a flash cartridge with auto detect\n"
    "    romwright -wf game.bin\n"
    "\n"
    "To program a flash cartridge with manual settings\n"
    "    romwright -h -s32 -wf game.bin\n"
    "\n"
    "To fix Save RAM size\n"
    "    romwright -h -s8 -we\n";

TEST(RomwrightProgram, NoArgumentsPrintsBannerAndHelp) {
  auto run = runProgram({programPath("romwright")}, noDriver());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + kExpectedHelp + "\n");
  EXPECT_EQ(run.err, "");
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

const std::string kVendorNotLoaded =
    std::string("vendor library: ") + platform::kVendorLibraryName + " not loaded (";
const std::string kFtdiNotLoaded =
    std::string("libftdi1: ") + platform::kFtdiLibraryName + " not loaded (";

// romwright with a fake driver library found the way the system finds it:
// on Linux through LD_LIBRARY_PATH; on Windows, which searches no such path,
// beside the program, which is copied with the library into dir.
std::string romwrightWith(const char* libraryDir, ProgramSetup& setup,
                          const platform::testing::TempDir& dir) {
#ifdef _WIN32
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(dir.path) / "program";
  fs::create_directory(folder);
  fs::copy_file(programPath("romwright"), folder / "romwright.exe");
  for (const auto& entry : fs::directory_iterator(libraryDir))
    if (entry.path().extension() == ".dll") fs::copy_file(entry.path(), folder / entry.path().filename());
  (void)setup;
  return (folder / "romwright.exe").string();
#else
  (void)dir;
  setup.set.push_back({"LD_LIBRARY_PATH", libraryDir});
  return programPath("romwright");
#endif
}

// Without the vendor library the run tries libftdi1, whatever this machine
// has of it: not installed, installed without USB access, or installed with
// no board plugged in. Each backend tried says why in one line on stderr.
TEST(RomwrightProgram, WithoutADriverTheOpenFails) {
  for (const char* option : {"-re", "-x"}) {
    auto run = runProgram({programPath("romwright"), option}, noDriver());
    EXPECT_EQ(run.status, 255) << option;
    EXPECT_EQ(run.out, kBanner + "ERROR: Could not open FTDI device\n") << option;
    const auto lines = linesOf(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_TRUE(startsWith(lines[0], kVendorNotLoaded)) << run.err;
    const bool saysWhy = startsWith(lines[1], kFtdiNotLoaded) ||
                         lines[1] == "libftdi1: no board \"USB ROMWRIGHT\" (0403:6001) found" ||
                         startsWith(lines[1], "libftdi1: could not start");
    EXPECT_TRUE(saysWhy) << run.err;
  }
}

// libftdi1 is found through the normal library search; with no board
// plugged in, its line says so.
TEST(RomwrightProgram, LibftdiFindsNoBoard) {
  platform::testing::TempDir dir;
  ProgramSetup setup = noDriver();
  const std::string program = romwrightWith(FAKE_LIBFTDI_DIR, setup, dir);
  auto run = runProgram({program, "-x"}, setup);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, kBanner + "ERROR: Could not open FTDI device\n");
  const auto lines = linesOf(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_TRUE(startsWith(lines[0], kVendorNotLoaded)) << run.err;
  EXPECT_EQ(lines[1], "libftdi1: no board \"USB ROMWRIGHT\" (0403:6001) found");
}

// Without the vendor library the board is reached through libftdi1: opened
// by its description, reset and emptied, the latency timer set, every byte
// written through it, closed. A run that opens the board says nothing on
// stderr.
TEST(RomwrightProgram, TalksThroughLibftdiWithoutTheVendorLibrary) {
  platform::testing::TempDir dir;
  ProgramSetup setup = noDriver();
  setup.set = {{"FAKE_LIBFTDI_DEVICE", "USB ROMWRIGHT"},
               {"FAKE_LIBFTDI_LOG", dir.file("calls")},
               {"FAKE_LIBFTDI_TRAFFIC", dir.file("traffic")}};
  const std::string program = romwrightWith(FAKE_LIBFTDI_DIR, setup, dir);
  auto run = runProgram({program, "-x"}, setup);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + "Power Off\n");
  EXPECT_EQ(run.err, "");
  // The resync, the power-off, and the status request whose reply shows
  // the board carried it out.
  std::vector<unsigned char> expected(1024, 0x00);
  expected.insert(expected.end(), {0x43, 0x00, 0x50, 0x00, 0x53});
  EXPECT_EQ(platform::testing::readWholeFile(dir.file("traffic")), expected);
  std::string calls =
      "ftdi_new\n"
      "ftdi_usb_open_desc 0403:6001 \"USB ROMWRIGHT\" (null)\n"
      "ftdi_usb_reset\n"
      "ftdi_tcioflush\n"
      "ftdi_set_latency_timer 2\n";
  for (int i = 0; i < 32; ++i) calls += "ftdi_write_data 32\n";  // the resync
  calls += "ftdi_write_data 4\nftdi_write_data 1\nftdi_read_data 1 -> 1\nftdi_usb_close\nftdi_free\n";
  const auto log = platform::testing::readWholeFile(dir.file("calls"));
  EXPECT_EQ(std::string(log.begin(), log.end()), calls);
}

TEST(RomwrightProgram, UnusableVirtualCartridgeFailsTheOpen) {
  platform::testing::TempDir dir;
  ProgramSetup setup = noDriver();
  setup.set = {{"CARTLINK_VIRTUAL_CART", dir.file("missing.cart")}};
  auto run = runProgram({programPath("romwright"), "-re"}, setup);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, kBanner + "ERROR: Could not open FTDI device\n");
  EXPECT_NE(run.err.find("missing.cart"), std::string::npos) << run.err;
}

// The vendor library is found through the normal library search and every
// byte goes through it, after the latency timer and the timeouts are set.
TEST(RomwrightProgram, TalksThroughTheVendorLibraryOnTheLibraryPath) {
  platform::testing::TempDir dir;
  ProgramSetup setup = noDriver();
  setup.set = {{"FAKE_FTD2XX_LOG", dir.file("traffic")},
               {"FAKE_FTD2XX_SETTINGS", dir.file("settings")}};
  const std::string program = romwrightWith(FAKE_VENDOR_DIR, setup, dir);
  auto run = runProgram({program, "-x"}, setup);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kBanner + "Power Off\n");
  EXPECT_EQ(run.err, "");
  std::vector<unsigned char> expected(1024, 0x00);
  expected.insert(expected.end(), {0x43, 0x00, 0x50, 0x00, 0x53});
  EXPECT_EQ(platform::testing::readWholeFile(dir.file("traffic")), expected);
  const auto settings = platform::testing::readWholeFile(dir.file("settings"));
  EXPECT_EQ(std::string(settings.begin(), settings.end()), "latency 2\ntimeouts 5000 5000\n");
}

// Runs romwright against a virtual cartridge made by cartsim.
struct VirtualRun {
  platform::testing::TempDir dir;
  std::string cart = dir.file("slot.vcart");

  void make(const std::vector<std::string>& newArgs) {
    std::vector<std::string> argv = {programPath("cartsim"), "new", cart};
    argv.insert(argv.end(), newArgs.begin(), newArgs.end());
    auto made = runProgram(argv);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  platform::testing::ProgramRun romwright(const std::vector<std::string>& options) {
    ProgramSetup setup = noDriver();
    setup.workingDir = dir.path;
    setup.set = {{"CARTLINK_VIRTUAL_CART", cart}};
    std::vector<std::string> argv = {programPath("romwright")};
    argv.insert(argv.end(), options.begin(), options.end());
    return runProgram(argv, setup);
  }
  std::vector<std::string> violations() {
    vprog::VirtualCart loaded;
    platform::Status status;
    EXPECT_TRUE((status = vprog::loadCartFile(cart, loaded)).ok()) << status.message;
    return loaded.violations;
  }
};

TEST(RomwrightProgram, PowerOffAndBareRunsOnTheVirtualProgrammer) {
  platform::testing::TempDir romDir;
  std::string rom = romDir.file("game.sfc");
  ASSERT_EQ(runProgram({programPath("cartsim"), "demo-rom", rom, "--hirom"}).status, 0);
  const std::vector<std::vector<std::string>> cartridges = {
      {"--flash", "--chip", "0"}, {"--flash", "--no-eeprom", "--sram", "0"},
      {"--game", rom, "--map", "hirom"}};
  for (const auto& kind : cartridges) {
    VirtualRun bench;
    bench.make(kind);
    auto off = bench.romwright({"-x"});
    EXPECT_EQ(off.status, 0) << kind[0];
    EXPECT_EQ(off.out, kBanner + "Power Off\n");
    EXPECT_EQ(off.err, "");
    // Power up, the settings display (no record on any of these: a blank
    // EEPROM, none fitted, a game cartridge), mode switch, power down.
    auto bare = bench.romwright({"-re"});
    EXPECT_EQ(bare.status, 0) << kind[0];
    EXPECT_EQ(bare.out, kBanner + "Reading EEPROM...\nNo EEPROM Detected\n\n");
    EXPECT_EQ(bench.violations(), std::vector<std::string>{}) << kind[0];
  }
}

// An unplugged board never got the power-off: the slot may still be on, and
// the run says so instead of ending as if it had switched it off.
TEST(RomwrightProgram, APowerOffThatNeverReachedTheBoardFailsTheRun) {
  VirtualRun bench;
  bench.make({"--flash"});
  auto fault = runProgram({programPath("cartsim"), "fault", bench.cart, "--unplug-after", "1"});
  ASSERT_EQ(fault.status, 0) << fault.err;
  auto off = bench.romwright({"-x"});
  EXPECT_EQ(off.status, 1);
  EXPECT_EQ(off.out, kBanner + "Power Off\n");
  EXPECT_EQ(off.err, "romwright: the power-off write failed; the slot may still be powered\n");
}

// -x on a board that stopped answering but stays connected: it gives up
// after the first write that waits out its timeout (one timeout of device
// time, where each of the 25 writes that follow the bridge's buffer would
// wait as long), says the slot may still be powered, and ends with 1. A
// power-off the bridge took but the board never carried out (the stall
// comes so late that the rest fits the bridge's buffer) is no success
// either. A stop that comes meanwhile ends the run as stopped; and -x loads
// no -wf file, so a missing one does not keep the slot on.
TEST(RomwrightProgram, APowerOffOnAStalledBoardGivesUpAtOnce) {
  const std::string kMayBePowered =
      "romwright: the power-off write failed; the slot may still be powered";
  const struct {
    const char* what;
    std::vector<std::string> fault;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> err;
  } cases[] = {
      {"stalled from the start", {"--stall-after", "1"}, {"-x"}, 1, {kMayBePowered}},
      {"stalled within the resync", {"--stall-after", "500"}, {"-x"}, 1, {kMayBePowered}},
      {"stalled where the rest fits the bridge", {"--stall-after", "900"}, {"-x"}, 1,
       {kMayBePowered}},
      {"a Ctrl-C while it waits",
       {"--stall-after", "1", "--signal-after", "100:INT"},
       {"-x"},
       128 + SIGINT,
       {kMayBePowered, "Interrupted"}},
      {"other options", {"--clear"}, {"-x", "-wf", "missing.sfc", "-rf", "dump.bin"}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualRun bench;
    bench.make({"--flash"});
    std::vector<std::string> fault = {programPath("cartsim"), "fault", bench.cart};
    fault.insert(fault.end(), c.fault.begin(), c.fault.end());
    ASSERT_EQ(runProgram(fault).status, 0);
    ProgramSetup setup = noDriver();
    setup.workingDir = bench.dir.path;
    setup.set = {{"CARTLINK_VIRTUAL_CART", bench.cart}, {"CARTLINK_VIRTUAL_REPORT", "1"}};
    std::vector<std::string> argv = {programPath("romwright")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto run = runProgram(argv, setup);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, kBanner + "Power Off\n");
    // The device's own report of the run comes first, at the close.
    auto lines = linesOf(run.err);
    ASSERT_EQ(lines.size(), c.err.size() + 1) << run.err;
    EXPECT_EQ(run.err.back(), '\n') << run.err;
    double deviceSeconds = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "virtual programmer: %lf s of device time", &deviceSeconds), 1)
        << lines[0];
    EXPECT_LT(deviceSeconds, 2 * cartlink::kTransferTimeoutMs / 1000.0);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.err);
    EXPECT_EQ(platform::testing::folderEntries(bench.dir.path), std::vector<std::string>{"slot.vcart"});
    EXPECT_EQ(bench.violations(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace romwright
