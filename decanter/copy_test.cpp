// Whole copies in this process, through the programs' own link, on virtual
// game cartridges of every map mode and cartridge type the copy tool knows:
// stdout exactly, the exit status, the files and the board's violations.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decanter/reader.h"
#include "decanter/run.h"
#include "decanter/testing/game_rom.h"
#include "platform/testing/program_run.h"
#include "snes/header.h"
#include "virtual_programmer/testing/board_link.h"

namespace decanter {
namespace {

using platform::testing::folderEntries;
using platform::testing::readWholeFile;
using platform::testing::TempDir;
using testing::GameHeader;
using testing::gameRom;
using testing::headerArea;
using testing::shownRom;
using vprog::MapMode;
using vprog::testing::BoardLink;
using vprog::testing::gameCart;

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t KB = 1024;
constexpr std::uint32_t MB = 1024 * KB;

// The banner printed first on every run these tests make, followed by an empty line.
const std::string kBanner =
    "Ferrule Romwright Programmer Reader V1.02\n"
    "Copies a game cartridge's ROM and save RAM to files\n"
    "through the USB cartridge programmer\n\n";

// The header dump as a user reads it, written out here on its own: the
// address, four groups of four bytes, the bytes as characters.
std::string dumpOf(const Bytes& rom, std::uint32_t area, const std::vector<std::pair<int, int>>& patches) {
  // The 0x30 bytes from area cover three 16-byte lines from 00:FFB0. A patch names its byte by the
  // low address byte, so subtracting 0xB0 maps 0xDA to offset 0x2A of this copy.
  Bytes header(rom.begin() + area, rom.begin() + area + 0x30);
  for (auto [at, value] : patches) header[at - 0xB0] = static_cast<std::uint8_t>(value);
  std::string text;
  for (int line = 0; line < 3; ++line) {
    char piece[8];
    // 0xB + line gives B, C and D, so the lines are labelled 00FFB0, 00FFC0 and 00FFD0.
    std::snprintf(piece, sizeof piece, "00FF%X0", 0xB + line);
    text += piece;
    std::string shown;
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t b = header[line * 16 + i];
      // An extra space opens each group of four bytes, which matches the layout of HeaderDumpLine.
      std::snprintf(piece, sizeof piece, "%s %02X", i % 4 == 0 ? " " : "", b);
      text += piece;
      // The same 0x20 to 0x7F range the tool shows as characters; any other byte shows as a dot.
      shown += (b >= 0x20 && b <= 0x7F) ? static_cast<char>(b) : '.';
    }
    text += "  " + shown + "\n";
  }
  // The tool follows the three lines with an empty one.
  return text + "\n";
}

// status stays -1 until the run. rom and sram stay empty when no such file was written, so a
// missing file is not confused with an empty one.
struct Copy {
  int status = -1;
  std::string out;
  std::optional<Bytes> rom, sram;  // the files, when written
  std::string violations;
};

// Works in the folder for the copy: an argument that begins with "/" is a
// switch, so the files are named relative to it, as a user names them.
struct InFolder {
  // The working directory is captured before the constructor body changes it, so the destructor
  // restores it when the scope ends.
  std::filesystem::path before = std::filesystem::current_path();
  explicit InFolder(const std::string& folder) { std::filesystem::current_path(folder); }
  ~InFolder() { std::filesystem::current_path(before); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
};

Copy copy(BoardLink& rig, std::vector<std::string> args) {
  TempDir dir;
  args.insert(args.begin(), "decanter");
  Copy c;
  {
    InFolder in(dir.path);
    cartlink::testing::RecordingReporter record;
    record.dots = false;  // the copy tool shows none
    c.status = RunDecanter(args, [&] { return rig.backend(); }, record.reporter);
    // The text is taken inside the block, while record still exists.
    c.out = record.take();
  }
  for (const std::string& name : folderEntries(dir.path)) {
    if (name == "game.sfc") c.rom = readWholeFile(dir.file(name));
    else if (name == "game.srm") c.sram = readWholeFile(dir.file(name));
    else ADD_FAILURE() << "left behind: " << name;
  }
  // Read after the run; every test here expects none.
  c.violations = rig.violations();
  return c;
}

// n must not exceed bytes.size().
Bytes firstBytes(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

// Each case builds a ROM image with the given header and puts it on a virtual cartridge with the
// given save RAM and Super FX RAM sizes. It then copies to game.sfc and game.srm. Stdout must be
// exactly the banner, the dump of the patched header and the tail, and the files must match the
// case's expectations.
TEST(CopyRuns, EachMapModeAndCartridgeType) {
  struct Case {
    const char* what;
    MapMode wiring;
    std::uint32_t romSize;
    GameHeader header;
    std::uint32_t sramKb, superFxKb;
    std::vector<std::string> patches;
    std::vector<std::pair<int, int>> patched;  // what the patches do to 00:FFxx, for the dump
    std::string tail;                          // stdout after the dump
    int status;
    // The expected files from the cartridge's ROM, save RAM and Super FX RAM.
    std::function<std::optional<Bytes>(const Bytes&)> romFile;
    std::function<std::optional<Bytes>(const vprog::VirtualCart&)> sramFile;
  };
  const auto wholeRom = [](const Bytes& rom) { return std::optional<Bytes>(rom); };
  const auto noRom = [](const Bytes&) { return std::optional<Bytes>(); };
  // The save file is expected to equal the first n bytes of the cartridge's save RAM, so a file
  // longer or shorter than n fails.
  const auto sram = [](std::size_t n) {
    return [n](const vprog::VirtualCart& cart) { return std::optional<Bytes>(firstBytes(cart.sram, n)); };
  };
  const auto superFx = [](std::size_t n) {
    return [n](const vprog::VirtualCart& cart) { return std::optional<Bytes>(firstBytes(cart.superFxRam, n)); };
  };
  const auto noRam = [](const vprog::VirtualCart&) { return std::optional<Bytes>(); };
  const std::string checked = "Checksum OK!\n";

  // The "Reading" size is eight times the ROM size in KB, e.g. 512 KB shows as 4,096K. A refused
  // ROM still leaves its save RAM read with status 1, and an unsupported map mode writes neither
  // file.
  const Case cases[] = {
      {"LoROM with save RAM", MapMode::LoRom, 512 * KB, {.mapMode = 0x20, .type = 0x02, .romCode = 0x09, .sramCode = 0x03},
       8, 0, {}, {}, "Reading 4,096K ROM\n" + checked, 0, wholeRom, sram(8 * KB)},
      {"HiROM with save RAM, read without ROM select", MapMode::HiRom, 1 * MB,
       {.mapMode = 0x21, .type = 0x02, .romCode = 0x0A, .sramCode = 0x05}, 32, 0, {}, {},
       "Reading 8,192K ROM\n" + checked, 0, wholeRom, sram(32 * KB)},
      {"HiROM of type 0x03: the ROM only", MapMode::HiRom, 256 * KB,
       {.mapMode = 0x21, .type = 0x03, .romCode = 0x08, .sramCode = 0x03}, 8, 0, {}, {},
       "Reading 2,048K ROM\n" + checked, 0, wholeRom, noRam},
      {"ExHiROM 8 MB under map mode 0x35", MapMode::ExHiRom, 8 * MB,
       {.mapMode = 0x35, .type = 0x02, .romCode = 0x0D, .sramCode = 0x03}, 8, 0, {}, {},
       "Reading 65,536K ROM\n" + checked, 0, wholeRom, sram(8 * KB)},
      {"ExHiROM with size code 0x0C: the ROM refused, the save RAM read", MapMode::ExHiRom, 6 * MB,
       {.mapMode = 0x25, .type = 0x02, .romCode = 0x0C, .sramCode = 0x07}, 128, 0, {}, {},
       "FP_Reader_ROM: Size not supported\n", 1, noRom, sram(128 * KB)},
      {"Super FX under the 0x33 marker: the expansion RAM code counts", MapMode::LoRom, 1 * MB,
       {.mapMode = 0x20, .type = 0x15, .romCode = 0x0A, .sramCode = 0x00, .marker = 0x33, .expansionRamCode = 0x06},
       0, 64, {}, {}, "Reading 8,192K ROM\n" + checked, 0, wholeRom, superFx(64 * KB)},
      {"Super FX without the marker: 1 KB", MapMode::LoRom, 1 * MB,
       {.mapMode = 0x20, .type = 0x15, .romCode = 0x0A, .sramCode = 0x00, .marker = 0x01, .expansionRamCode = 0x06},
       0, 64, {}, {}, "Reading 8,192K ROM\n" + checked, 0, wholeRom, superFx(1 * KB)},
      {"a /m:DA33 patch sets the marker", MapMode::LoRom, 1 * MB,
       {.mapMode = 0x20, .type = 0x14, .romCode = 0x0A, .sramCode = 0x00, .marker = 0x01, .expansionRamCode = 0x05},
       0, 32, {"/m:da33"}, {{0xDA, 0x33}}, "Reading 8,192K ROM\n" + checked, 0, wholeRom, superFx(32 * KB)},
      {"map mode 0x30 is LoROM", MapMode::LoRom, 256 * KB,
       {.mapMode = 0x30, .type = 0x01, .romCode = 0x08, .sramCode = 0x01}, 2, 0, {}, {},
       "Reading 2,048K ROM\n" + checked, 0, wholeRom, sram(2 * KB)},
      {"map mode 0x31 is HiROM", MapMode::HiRom, 256 * KB,
       {.mapMode = 0x31, .type = 0x05, .romCode = 0x08, .sramCode = 0x01}, 2, 0, {}, {},
       "Reading 2,048K ROM\n" + checked, 0, wholeRom, sram(2 * KB)},
      {"map mode 0x23 is not supported", MapMode::LoRom, 256 * KB,
       {.mapMode = 0x23, .type = 0x02, .romCode = 0x08, .sramCode = 0x03}, 8, 0, {}, {},
       "FP_Reader: Mode not supported\n", 1, noRom, noRam},
      {"/m:D521 reads a HiROM cartridge whose header says LoROM", MapMode::HiRom, 512 * KB,
       {.mapMode = 0x20, .type = 0x02, .romCode = 0x09, .sramCode = 0x03}, 8, 0, {"/m:D521"}, {{0xD5, 0x21}},
       "Reading 4,096K ROM\n" + checked, 0, wholeRom, sram(8 * KB)},
      {"a checksum that does not match says nothing", MapMode::LoRom, 256 * KB,
       {.mapMode = 0x20, .type = 0x00, .romCode = 0x08, .badChecksum = true}, 0, 0, {}, {},
       "Reading 2,048K ROM\n", 0, wholeRom, noRam},
      {"1 MB under code 0x0B is shown twice and written once", MapMode::LoRom, 1 * MB,
       {.mapMode = 0x20, .type = 0x00, .romCode = 0x0B}, 0, 0, {}, {}, "Reading 16,384K ROM\n" + checked, 0,
       wholeRom, noRam},
      {"3 MB under code 0x0C, its last megabyte repeated", MapMode::HiRom, 3 * MB,
       {.mapMode = 0x21, .type = 0x00, .romCode = 0x0C}, 0, 0, {}, {}, "Reading 32,768K ROM\n" + checked, 0,
       wholeRom, noRam},
      {"save RAM code 8 is refused", MapMode::LoRom, 256 * KB,
       {.mapMode = 0x20, .type = 0x02, .romCode = 0x08, .sramCode = 0x08}, 128, 0, {}, {},
       "Reading 2,048K ROM\n" + checked + "FP_Reader_RAM: Size not supported\n", 1, wholeRom, noRam},
  };
  // Each case gets its own rig, so the cartridge, hooks and violations start fresh.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes rom = gameRom(c.wiring, c.romSize, c.header);
    BoardLink rig(gameCart(c.wiring, rom, c.sramKb * KB, c.superFxKb * KB));
    std::vector<std::string> args = c.patches;
    args.push_back("game.sfc");
    args.push_back("game.srm");
    const Copy done = copy(rig, args);
    EXPECT_EQ(done.status, c.status);
    // headerArea finds the header in the image for this wiring. The dump shows the patched bytes
    // even where the expected ROM file is the unpatched image.
    EXPECT_EQ(done.out, kBanner + dumpOf(rom, headerArea(c.wiring), c.patched) + c.tail);
    EXPECT_EQ(done.rom, c.romFile(rom));
    EXPECT_EQ(done.sram, c.sramFile(rig.cart));
    EXPECT_EQ(done.violations, "");
  }
}

// Without a save RAM file name the save RAM is read all the same; without a
// ROM file name the ROM is read and checked but not written.
TEST(CopyRuns, FileNamesThatAreLeftOut) {
  const Bytes rom = gameRom(MapMode::LoRom, 256 * KB, {.mapMode = 0x20, .type = 0x02, .romCode = 0x08, .sramCode = 0x03});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"game.sfc"}, std::vector<std::string>{"", "game.srm"}}) {
    BoardLink rig(gameCart(MapMode::LoRom, rom, 8 * KB));
    std::size_t saveRamReads = 0;
    // Counts 4-byte block-read commands whose fourth byte is 0x70. The expected 32 in both runs
    // shows that leaving a file name out does not change what is read.
    rig.onWrite = [&](BoardLink&, const std::uint8_t* bytes, std::size_t count) {
      if (count == 4 && bytes[0] == cartlink::CMD_READ_BLOCK && bytes[3] == 0x70) ++saveRamReads;
    };
    const Copy done = copy(rig, args);
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.out, kBanner + dumpOf(rom, snes::kLoRomHeaderArea, {}) + "Reading 2,048K ROM\nChecksum OK!\n");
    EXPECT_EQ(saveRamReads, 32u);
    // The ROM file exists only when its name was given; with an empty first argument the ROM is
    // still read and checked.
    EXPECT_EQ(done.rom.has_value(), args[0] == "game.sfc");
    EXPECT_EQ(done.sram.has_value(), args.size() > 1);
    EXPECT_EQ(done.violations, "");
  }
}

// Without a copy to make, the programmer is never asked for.
TEST(CopyRuns, UsageSwitchesAndRefusedSwitchesSendNothing) {
  // With no arguments the tool prints these lines after the banner and exits 0.
  const std::string usage = "DECANTER [/m:xxxx] filename.sfc [filename.srm]\n\n  /m:xxxx   Patch ROM Header\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{}, usage, 0},
      {{"/m:D521", "/M:da33"}, "", 0},
      {{"/m:D521", "/M:D52", "game.sfc"}, "Invalid switch\n", 1},
      {{"game.sfc", "/m:D521"}, "Invalid switch\n", 1},
      {std::vector<std::string>(256, "/m:D521"), "Too many patches\n", 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "decanter");
    // Set only if the backend factory runs, which none of these cases may cause.
    bool chosen = false;
    cartlink::testing::RecordingReporter record;
    const int status = RunDecanter(
        args,
        [&] {
          chosen = true;
          return platform::Backend{};
        },
        record.reporter);
    // Each refusal prints one line after the banner; the patches-only case prints nothing more and
    // still exits 0.
    EXPECT_EQ(record.take(), kBanner + c.out);
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(chosen);
  }
}

}  // namespace
}  // namespace decanter
