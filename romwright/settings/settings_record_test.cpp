#include "romwright/settings/settings_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "romwright/settings/serial_eeprom.h"
#include "romwright/settings/settings_display.h"
#include "romwright/cart/testing/cart_bench.h"
#include "virtual_programmer/testing/board_link.h"

namespace romwright {
namespace {

using testing::poweredSession;
using vprog::testing::BoardLink;
using vprog::testing::flashCart;

// What work reported on the session's link.
template <class Work>
std::string printed(const CartSession& session, Work&& work) {
  cartlink::testing::RecordingReporter& record = cartlink::testing::recordOf(*session.link);
  record.take();
  work();
  return record.take();
}

// Bytes 1 to 127 as stored: the name, its terminator, then 0xFF.
std::vector<std::uint8_t> storedName(const std::string& name) {
  std::vector<std::uint8_t> bytes(name.begin(), name.end());
  bytes.push_back(0x00);
  bytes.resize(kSettingsNameField, 0xFF);
  return bytes;
}

TEST(SettingsRecord, NameIsTakenFromTheLastSeparatorToTheLastDot) {
  const std::string longName(200, 'n');
  struct Case {
    std::string path;
    std::string name;
  };
  const Case cases[] = {
      {"C:\\roms\\super.game.sfc", "\\super.game"},
      {"roms/game.smc", "/game"},
      {"game.smc", "game"},
      {".sfc", ""},
      {"game", "game"},
      {"C:\\my.roms\\game", "\\game"},       // a dot in a folder is no extension
      {"C:\\roms/sub/game.sfc", "/game"},    // a slash after the last backslash wins
      {"roms/sub\\game.sfc", "\\game"},      // a slash before it does not
      {"roms/", "/"},
      {"d\xE9j\xE0 vu.sfc", "d\xE9j\xE0 vu"},  // bytes copied as they are
      {longName + ".sfc", std::string(126, 'n')},
      {"/" + longName, "/" + std::string(125, 'n')},
      {std::string(126, 'k'), std::string(126, 'k')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const BuiltSettingsRecord built = buildSettingsRecord(MapMode::LoRom, 0, c.path.c_str());
    EXPECT_EQ(built.count, 128u);
    EXPECT_EQ(std::vector<std::uint8_t>(built.bytes.begin() + 1, built.bytes.end()), storedName(c.name));

    const SettingsRecord decoded = decodeSettingsRecord(built.bytes);
    EXPECT_EQ(decoded.fileName, c.name);
    EXPECT_EQ(decoded.found, !c.name.empty());
  }
}

TEST(SettingsRecord, FlagsCarryMapModeAndSaveRamBothWays) {
  struct Case {
    bool hiRom;
    int sramKb;
    std::uint8_t flags;
    int shownKb;
  };
  const Case cases[] = {
      {false, 0, 0x00, 0}, {false, 2, 0x20, 2}, {false, 8, 0x60, 8}, {false, 32, 0xE0, 32},
      {true, 0, 0x10, 0},  {true, 2, 0x30, 2},  {true, 8, 0x70, 8},  {true, 32, 0xF0, 32},
      {false, 4, 0x00, 0}, {true, 16, 0x10, 0}, {true, 64, 0x10, 0}, {false, -1, 0x00, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hiRom) + " " + std::to_string(c.sramKb));
    for (const char* path : {static_cast<const char*>(nullptr), "game.sfc"}) {
      const BuiltSettingsRecord built = buildSettingsRecord(c.hiRom ? MapMode::HiRom : MapMode::LoRom, c.sramKb, path);
      EXPECT_EQ(built.bytes[0], c.flags);
      EXPECT_EQ(built.count, path == nullptr ? 1u : 128u);
      const SettingsRecord decoded = decodeSettingsRecord(built.bytes);
      EXPECT_EQ(decoded.flags, c.flags);
      EXPECT_EQ(decoded.mapMode == MapMode::HiRom, c.hiRom);
      EXPECT_EQ(decoded.sramKb, c.shownKb);
    }
  }
}

TEST(SettingsRecord, DecodesEveryFlagsPattern) {
  struct Case {
    std::uint8_t flags;
    bool hiRom;
    int sramKb;
  };
  // Save RAM codes other than 0x20, 0x60 and 0xE0 show as none; the low
  // bits mean nothing.
  const Case cases[] = {
      {0x00, false, 0}, {0x20, false, 2}, {0x60, false, 8}, {0xE0, false, 32}, {0x10, true, 0},
      {0x30, true, 2},  {0x70, true, 8},  {0xF0, true, 32}, {0x40, false, 0},  {0x80, false, 0},
      {0xA0, false, 0}, {0xC0, false, 0}, {0x50, true, 0},  {0x6F, false, 8},  {0xFF, true, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    SettingsBytes bytes;
    bytes.fill(0xFF);
    bytes[0] = c.flags;
    bytes[1] = 'a';
    bytes[2] = 0x00;
    const SettingsRecord decoded = decodeSettingsRecord(bytes);
    EXPECT_TRUE(decoded.found);
    EXPECT_EQ(decoded.mapMode == MapMode::HiRom, c.hiRom);
    EXPECT_EQ(decoded.sramKb, c.sramKb);
  }
}

TEST(SettingsRecord, ARecordCountsAsFoundOnlyWithANameThatEndsByByte127) {
  SettingsBytes blank;
  blank.fill(0xFF);
  blank[0] = 0x00;
  SettingsBytes zeros{};
  SettingsBytes flagsOnly = blank;
  flagsOnly[0] = 0x70;
  SettingsBytes unterminated;
  unterminated.fill('x');
  SettingsBytes oneChar = blank;
  oneChar[1] = 'g';  // no terminator before byte 127, 0xFF after the name

  EXPECT_FALSE(decodeSettingsRecord(blank).found);
  EXPECT_FALSE(decodeSettingsRecord(zeros).found);
  EXPECT_FALSE(decodeSettingsRecord(flagsOnly).found);
  EXPECT_TRUE(decodeSettingsRecord(unterminated).found);
  EXPECT_EQ(decodeSettingsRecord(unterminated).fileName, std::string(126, 'x'));
  EXPECT_EQ(decodeSettingsRecord(oneChar).fileName, "g" + std::string(125, '\xFF'));
}

// ---- the display, on the virtual cartridge --------------------------------

SettingsBytes recordOf(bool hiRom, int sramKb, const char* path) {
  return buildSettingsRecord(hiRom ? MapMode::HiRom : MapMode::LoRom, sramKb, path).bytes;
}

TEST(SettingsDisplay, ShowsTheStoredRecordOrReportsNone) {
  SettingsBytes blank;
  blank.fill(0xFF);
  SettingsBytes long127;
  long127.fill('x');
  long127[0] = 0xE0;
  SettingsBytes code40 = recordOf(false, 0, "roms/game.smc");
  code40[0] = 0x40;
  SettingsBytes code80 = recordOf(true, 0, "roms/game.smc");
  code80[0] = 0x90;
  struct Case {
    const char* what;
    SettingsBytes stored;
    bool noEeprom;
    std::string text;
    bool found;
    bool hiRom;
  };
  const Case cases[] = {
      {"blank", blank, false, "No EEPROM Detected\n", false, false},
      {"no EEPROM", recordOf(true, 8, "game.sfc"), true, "No EEPROM Detected\n", false, false},
      {"only an extension", recordOf(true, 8, ".sfc"), false, "No EEPROM Detected\n", false, false},
      {"HiROM 8 kB", recordOf(true, 8, "C:\\roms\\super.game.sfc"), false,
       "Filename:   \\super.game\nMode:       HIROM\nSaveRAM:    8 kB\n", true, true},
      {"LoROM 32 kB", recordOf(false, 32, "game.smc"), false,
       "Filename:   game\nMode:       LOROM\nSaveRAM:    32 kB\n", true, false},
      {"name running into byte 127", long127, false,
       "Filename:   " + std::string(126, 'x') + "\nMode:       LOROM\nSaveRAM:    32 kB\n", true, false},
      {"save RAM code 0x40", code40, false, "Filename:   /game\nMode:       LOROM\nSaveRAM:    0 kB\n", true, false},
      {"save RAM code 0x80", code80, false, "Filename:   /game\nMode:       HIROM\nSaveRAM:    0 kB\n", true, true},
      // The name is the cartridge's: escapes, C1 bytes and broken UTF-8 are
      // shown, not sent to the terminal; printable UTF-8 stays.
      {"a name with terminal controls", recordOf(false, 8, "\x1B]0;t\x07\x1B[6n\xC2\x9B\xFF caf\xC3\xA9.sfc"), false,
       "Filename:   \\x1B]0;t\\x07\\x1B[6n\\xC2\\x9B\\xFF caf\xC3\xA9\nMode:       LOROM\nSaveRAM:    8 kB\n", true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vprog::VirtualCart cart = flashCart();
    cart.eeprom.assign(c.stored.begin(), c.stored.end());
    cart.faults.noEeprom = c.noEeprom;
    BoardLink rig(std::move(cart));
    CartSession session = poweredSession(rig, MapMode::LoRom);
    ShownSettings shown;
    const std::string text = printed(session, [&] { shown = showSettingsRecord(session); });
    EXPECT_EQ(text, "Reading EEPROM...\n" + c.text);
    EXPECT_TRUE(shown.read);
    EXPECT_EQ(shown.found, c.found);
    EXPECT_EQ(shown.mapMode == MapMode::HiRom, c.hiRom);
    EXPECT_EQ(rig.violations(), "");
  }
}

TEST(SettingsDisplay, AFlagsOnlyUpdateKeepsTheNameAndABlankRecordShowsAsNone) {
  BoardLink rig(flashCart());
  CartSession session = poweredSession(rig, MapMode::LoRom);
  const BuiltSettingsRecord full = buildSettingsRecord(MapMode::LoRom, 32, "roms/game.smc");
  const BuiltSettingsRecord flagsOnly = buildSettingsRecord(MapMode::HiRom, 8, nullptr);
  SettingsBytes blank;
  blank.fill(0xFF);
  blank[0] = 0x00;

  std::string text = printed(session, [&] {
    writeSettingsEeprom(session, full.bytes.data(), full.count);
    writeSettingsEeprom(session, flagsOnly.bytes.data(), flagsOnly.count);
    showSettingsRecord(session);
  });
  EXPECT_EQ(rig.cart.eeprom[0], 0x70);
  EXPECT_NE(text.find("Filename:   /game\nMode:       HIROM\nSaveRAM:    8 kB\n"), std::string::npos) << text;

  ShownSettings shown;
  text = printed(session, [&] {
    writeSettingsEeprom(session, blank.data(), 128);
    shown = showSettingsRecord(session);
  });
  EXPECT_EQ(text, "Updating EEPROM...\nErasing\nWriting\nDone\nReading EEPROM...\nNo EEPROM Detected\n");
  EXPECT_FALSE(shown.found);
  EXPECT_EQ(rig.violations(), "");
}

}  // namespace
}  // namespace romwright
