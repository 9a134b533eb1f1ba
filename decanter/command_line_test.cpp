/*
 * Table-driven tests for ParseCommandLine and the hex helpers: each case gives the arguments and
 * the expected kind, stored patches and file names. The cases fix the order rules (switches only
 * before the ROM name, and whatever follows the ROM name taken as the save RAM name), the
 * 255-patch limit, and the 255-character cut on switches.
 */
#include "decanter/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace decanter {
namespace {

// Only the first count values are compared, so slots past count never matter.
std::vector<std::uint16_t> storedPatches(const Command& command) {
  return std::vector<std::uint16_t>(command.patches.values.begin(),
                                    command.patches.values.begin() + command.patches.count);
}

TEST(ParseCommandLine, SwitchesAndFileNames) {
  using K = CommandKind;
  // Over 300 characters, longer than kSwitchTextLimit, to show that file names are passed on whole
  // and not cut.
  const std::string longName = "roms/" + std::string(300, 'n') + ".sfc";
  struct Case {
    std::vector<std::string> args;
    CommandKind kind;
    std::vector<std::uint16_t> patches;
    std::string rom, sram;
  };
  // "/M:D52" is too short and "/M:D5211" too long, so neither has the patch form and each is an
  // invalid switch; "/M:D5G1" has the form but a non-hex digit, so it is skipped and stores
  // nothing.
  const Case cases[] = {
      {{}, K::Usage, {}, "", ""},
      {{"/m:D521"}, K::SwitchesOnly, {0xD521}, "", ""},
      {{"/m:d521", "/M:d521", "/M:D521"}, K::SwitchesOnly, {0xD521, 0xD521, 0xD521}, "", ""},
      {{"/M:D52"}, K::InvalidSwitch, {}, "", ""},
      {{"/M:D5211"}, K::InvalidSwitch, {}, "", ""},
      {{"/m:D521", "/X", "game.sfc"}, K::InvalidSwitch, {}, "", ""},
      {{"/m:D521", "/", "game.sfc"}, K::InvalidSwitch, {}, "", ""},
      {{"/Q:D521", "game.sfc"}, K::InvalidSwitch, {}, "", ""},
      {{"/M:D5G1", "/m:DA33", "game.sfc"}, K::Copy, {0xDA33}, "game.sfc", ""},
      {{"/M:D5G1"}, K::SwitchesOnly, {}, "", ""},
      // A patch where the save RAM file name goes is refused; a path is a name.
      {{"game.sfc", "/m:D521"}, K::InvalidSwitch, {}, "", ""},
      {{"/m:DA33", "game.sfc", "/M:d5g1", "save.srm"}, K::InvalidSwitch, {}, "", ""},
      {{"game.sfc", "/home/me/save.srm"}, K::Copy, {}, "game.sfc", "/home/me/save.srm"},
      {{"game.sfc", "/m:D5211"}, K::Copy, {}, "game.sfc", "/m:D5211"},
      {{"game.sfc", "/x"}, K::Copy, {}, "game.sfc", "/x"},
      {{"/m:D521", "game.sfc", "save.srm", "extra", "/X"}, K::Copy, {0xD521}, "game.sfc", "save.srm"},
      {{"/m:D520", "/m:D521", "Game.SFC"}, K::Copy, {0xD520, 0xD521}, "Game.SFC", ""},
      {{"", "save.srm"}, K::Copy, {}, "", "save.srm"},
      // Names are passed on whole; a long switch is judged on its first 255 characters.
      {{longName, longName + ".srm"}, K::Copy, {}, longName, longName + ".srm"},
      {{"/m:D521" + std::string(300, ' ')}, K::InvalidSwitch, {}, "", ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    // Appended piece by piece: GCC 12 at -O3 takes "[" + a temporary string
    // for an overlapping copy (a false -Wrestrict).
    for (const auto& a : c.args) trace.append("[").append(a, 0, 20).append("] ");
    SCOPED_TRACE(trace);
    const Command command = ParseCommandLine(c.args);
    EXPECT_EQ(command.kind, c.kind);
    // Patches are checked only for kinds whose parse ran to the end; an invalid or over-full
    // command returns early with a partial list.
    if (c.kind == K::Copy || c.kind == K::SwitchesOnly) {
      EXPECT_EQ(storedPatches(command), c.patches);
    }
    EXPECT_EQ(command.romName, c.rom);
    EXPECT_EQ(command.sramName, c.sram);
  }
}

TEST(ParseCommandLine, TheProgressSwitchInAnyCaseBeforeTheRomName) {
  using K = CommandKind;
  const struct {
    std::vector<std::string> args;
    CommandKind kind;
    bool progress;
    std::string sram;
  } cases[] = {
      {{"/progress", "game.sfc"}, K::Copy, true, ""},
      {{"/m:D521", "/Progress", "game.sfc", "save.srm"}, K::Copy, true, "save.srm"},
      {{"/PROGRESS"}, K::SwitchesOnly, true, ""},
      // After the ROM name it is the save RAM file's name, as any argument there.
      {{"game.sfc", "/progress"}, K::Copy, false, "/progress"},
      {{"/progres", "game.sfc"}, K::InvalidSwitch, false, ""},
      {{"/progress2", "game.sfc"}, K::InvalidSwitch, false, ""},
  };
  for (const auto& c : cases) {
    // front() is fine here because every case has at least one argument.
    SCOPED_TRACE(c.args.front());
    const Command command = ParseCommandLine(c.args);
    EXPECT_EQ(command.kind, c.kind);
    // The parse stops at the first bad argument, so progress is left unchecked for an invalid
    // switch.
    if (c.kind != K::InvalidSwitch) {
      EXPECT_EQ(command.progress, c.progress);
    }
    EXPECT_EQ(command.sramName, c.sram);
  }
}

TEST(ParseCommandLine, The256thStoredPatchIsOneTooMany) {
  // 255 well-formed patches fill the list exactly, because AppendPatch refuses only once count
  // already equals kMostPatches.
  std::vector<std::string> args(255, "/m:D521");
  args.push_back("/m:zzzz");  // skipped: it does not count
  args.push_back("game.sfc");
  Command command = ParseCommandLine(args);
  EXPECT_EQ(command.kind, CommandKind::Copy);
  EXPECT_EQ(command.patches.count, 255);

  // The insert goes before "game.sfc", so a 256th well-formed patch is met before the ROM name:
  // the parse returns TooManyPatches and never sets romName.
  args.insert(args.end() - 1, "/m:DA33");
  command = ParseCommandLine(args);
  EXPECT_EQ(command.kind, CommandKind::TooManyPatches);
  EXPECT_EQ(command.romName, "");
}

TEST(HexDigits, EveryHexDigitInEitherCaseAndNothingElse) {
  int count = 0;
  for (int c = 0; c < 256; ++c) count += IsHexDigit(static_cast<char>(c)) ? 1 : 0;
  // Ten digits and six letters in each case: 10 + 6 + 6 = 22 of the 256 byte values.
  EXPECT_EQ(count, 22);
  for (char c : std::string("09afAF")) EXPECT_TRUE(IsHexDigit(c)) << c;
  for (char c : std::string("/:@G`gx ")) EXPECT_FALSE(IsHexDigit(c)) << c;
  // Traced: D=13, then ((13*16+5)*16+2)*16+1 = 54561 = 0xD521.
  EXPECT_EQ(HexToInt("D521"), 0xD521u);
  EXPECT_EQ(HexToInt("ffff"), 0xFFFFu);
  EXPECT_EQ(HexToInt("0aB9"), 0x0AB9u);
}

}  // namespace
}  // namespace decanter
