/*
 * Tests the board's command parser, what it counts as a violation under each control value, the
 * flash and game cartridge mappings, flash and settings-EEPROM work, the virtual clock's charges
 * and the injected faults. Most tests wrap a flash or game cartridge in a testing::BoardLink rig
 * and drive it through the cartlink calls the programs themselves make, so the board sees the
 * tools' own byte streams. feed and replies skip the link and the driver table and call
 * boardAccept, boardPendingReplies and boardTakeReplies directly. rig.boardSide reaches the
 * board's driver table without the link. Each test then checks the cartridge record (its bytes,
 * violations and fired-fault count) and board fields such as nowUs, slotPowered and the chip's op.
 */
#include "virtual_programmer/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cartlink/cartlink.h"
#include "cartlink/protocol.h"
#include "virtual_programmer/testing/board_link.h"
#include "virtual_programmer/timing.h"

namespace vprog {
namespace {

using cartlink::ByteStream;

constexpr std::uint32_t kKb = 1024;
constexpr std::uint32_t kMb = 0x100000;
// The chip id that flashCart fits; the identification tests expect these two bytes back from the
// id reads at 00:8000 and 00:8002.
constexpr FlashChipId kSpansion22 = {0x01, 0x56};  // Spansion S29JL032H-22, bottom boot

// Bytes that differ from block to block anywhere in 8 MB, so that a block
// read from the wrong place shows. Every bit of the offset goes into every
// byte: a plain multiplicative hash would repeat every 2 MB and hide a
// mapping that is off by a multiple of that.
std::uint8_t patternAt(std::uint32_t offset) {
  // The multiplication spreads the offset's bits upward, and the two xor-shifts fold high bits
  // back into the low byte that is returned.
  std::uint32_t h = offset * 2654435761u;
  h ^= h >> 15;
  h *= 0x85EBCA77u;
  h ^= h >> 13;
  return static_cast<std::uint8_t>(h);
}

// Salts stay below 64 KB; the pattern is made once, since the tests make
// many cartridges.
std::vector<std::uint8_t> patterned(std::uint32_t size, std::uint32_t salt = 0) {
  // 8 MB plus 64 KB, so that any salt below 64 KB plus a size up to 8 MB stays inside the table; a
  // larger salt or size runs past its end.
  static const std::vector<std::uint8_t> pattern = [] {
    std::vector<std::uint8_t> bytes(8 * 0x100000 + 0x10000);
    for (std::uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = patternAt(i);
    return bytes;
  }();
  // Copies bytes [salt, salt + size): salt 77 for a flash cartridge's save RAM starts 77 bytes in,
  // so save RAM and flash never hold the same bytes at the same offset.
  return {pattern.begin() + salt, pattern.begin() + salt + size};
}

// 4 MB of patterned flash and an all-0xFF EEPROM. By flashCartMapMode an erased settings record
// means LoROM, so the default flash cartridge is a LoROM one.
VirtualCart flashCart(std::uint32_t sramSize = 32 * kKb) {
  VirtualCart cart;
  cart.kind = CartKind::Flash;
  cart.chip = kSpansion22;
  cart.flash = patterned(0x400000);
  cart.eeprom.assign(kEepromSize, 0xFF);
  cart.sram = patterned(sramSize, 77);
  return cart;
}

// ROM and save RAM take salts 5 and 99, so they differ from each other and from a flash
// cartridge's contents; sramSize 0 leaves save RAM empty.
VirtualCart gameCart(MapMode mode, std::uint32_t romSize, std::uint32_t sramSize = 0) {
  VirtualCart cart;
  cart.kind = CartKind::Game;
  cart.mapMode = mode;
  cart.rom = patterned(romSize, 5);
  cart.sram = patterned(sramSize, 99);
  return cart;
}

// A cartridge in the board, reached through the programs' own link.
// The board behind the shared recording link; rig.boardSide is the board's
// own driver table, for the tests of the device as the driver sees it.
using Rig = testing::BoardLink;

// Opens the device and switches the slot on as both programs do.
void start(Rig& rig) {
  ASSERT_TRUE(cartlink::open(rig.link, cartlink::kDeviceDescription));
  // Sends the 2-byte power command and then pauses 400 ms; BoardTime checks exactly that cost on
  // the virtual clock.
  cartlink::powerOn(rig.link);
}
// Hands the bytes straight to the firmware's parser, without the driver table or the link, so no
// USB transfer is involved.
void feed(Rig& rig, const ByteStream& bytes) { boardAccept(rig.board, bytes.data(), bytes.size()); }
std::vector<std::uint8_t> replies(Rig& rig) {
  // Takes every queued reply at once, so the next call starts from an empty queue.
  std::vector<std::uint8_t> out(boardPendingReplies(rig.board));
  boardTakeReplies(rig.board, out.data(), out.size());
  return out;
}
std::vector<std::uint8_t> block(Rig& rig, std::uint32_t address) {
  std::vector<std::uint8_t> out(kKb);
  // A 1 KB block read through the link with the programs' own framing, replies included.
  cartlink::readBlock(rig.link, address, out.data());
  return out;
}

std::string violationsText(const VirtualCart& cart) {
  std::string text;
  for (const std::string& v : cart.violations) text += v + "\n";
  return text;
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::uint32_t at,
                                std::uint32_t count = kKb) {
  return {bytes.begin() + at, bytes.begin() + at + count};
}

// Takes a by value and appends b to it, so stream expressions chain with + without changing either
// operand.
ByteStream operator+(ByteStream a, const ByteStream& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

ByteStream controlStream(std::uint8_t value) {
  ByteStream s;
  cartlink::appendControl(s, value);
  return s;
}
ByteStream powerStream(std::uint8_t value) {
  ByteStream s;
  cartlink::appendPower(s, value);
  return s;
}
ByteStream readBlockStream(std::uint32_t address) {
  ByteStream s;
  cartlink::appendReadBlock(s, address);
  return s;
}
ByteStream readByteStream(std::uint32_t address) {
  ByteStream s;
  cartlink::appendReadByte(s, address);
  return s;
}
ByteStream writeByteStream(std::uint32_t address, std::uint8_t value) {
  ByteStream s;
  cartlink::appendWriteByte(s, address, value);
  return s;
}
ByteStream blockStream(std::uint8_t command, std::uint32_t address, const std::vector<std::uint8_t>& data) {
  ByteStream s;
  cartlink::appendBlockHead(s, command, address);
  s.insert(s.end(), data.begin(), data.end());
  return s;
}
// A status command is the single command byte, with nothing after it.
ByteStream statusStream() { return {cartlink::CMD_STATUS}; }

// Command 0x47 followed by twelve bytes for the board's three stored ProgramCycle entries. Without
// it, a flash block answers kFlashBlockNoSequence.
const ByteStream kProgramSequence = {0x47, 0xAA, 0x8A, 0x00, 0xAA, 0x55, 0x85, 0x00, 0x55, 0xAA, 0x8A, 0x00, 0xA0};

// ---- the command stream ---------------------------------------------------

struct StreamCase {
  const char* name;
  bool flash;
  ByteStream stream;
};

// Each stream runs whole on one rig, then on a second rig split into two boardAccept calls at
// every position from 0 to its full length. Cuts 0 and full length pass an empty call, so empty
// input must leave the parser unchanged. The replies, the save RAM, the violations and the flashed
// block must all match the whole run.
TEST(BoardParser, CommandsCutAtAnyByteGiveTheSameRepliesAndState) {
  const std::vector<std::uint8_t> data = patterned(kKb, 1234);
  std::vector<std::uint8_t> zeros(kKb, 0x00);
  const StreamCase cases[] = {
      {"reads and status", false,
       powerStream(1) + controlStream(1) + readBlockStream(0x008000) + readByteStream(0x00FFB0) +
           statusStream()},
      {"save RAM write and read back", false,
       powerStream(1) + controlStream(1) + blockStream(cartlink::CMD_WRITE_BLOCK, 0x700000, data) +
           readBlockStream(0x700000) + controlStream(0)},
      {"zeros between commands", false,
       ByteStream{0, 0} + powerStream(1) + ByteStream{0} + controlStream(1) + ByteStream{0, 0, 0} +
           readByteStream(0x008000) + ByteStream{0}},
      {"flash block with its sequence", true,
       powerStream(1) + kProgramSequence + blockStream(cartlink::CMD_FLASH_BLOCK, 0x018000, zeros) +
           controlStream(0) + statusStream()},
  };
  for (const StreamCase& c : cases) {
    auto make = [&] {
      // The flash case needs a flash cartridge for its flash block; the others use a 256 KB LoROM
      // game cartridge with 8 KB of save RAM, so save RAM writes have somewhere to land.
      return std::make_unique<Rig>(c.flash ? flashCart() : gameCart(MapMode::LoRom, 256 * kKb, 8 * kKb));
    };
    auto whole = make();
    feed(*whole, c.stream);
    const std::vector<std::uint8_t> expected = replies(*whole);
    ASSERT_FALSE(expected.empty()) << c.name;
    EXPECT_TRUE(whole->cart.violations.empty()) << c.name << "\n" << violationsText(whole->cart);

    // One cartridge serves every cut: what a run may change is put back and
    // the board starts afresh.
    auto split = make();
    const std::vector<std::uint8_t> sram = split->cart.sram;
    // The flash case writes 00:8000... no, 01:8000; in the LoROM view bank 01's upper half is
    // flash offset 0x8000 (1 × 32 KB + 0x8000 − 0x8000), so only that 1 KB is saved and put back.
    const std::vector<std::uint8_t> flashBlock =
        c.flash ? slice(split->cart.flash, 0x8000) : std::vector<std::uint8_t>{};
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      split->cart.sram = sram;
      if (c.flash) std::copy(flashBlock.begin(), flashBlock.end(), split->cart.flash.begin() + 0x8000);
      split->cart.violations.clear();
      // attachBoard rebinds the board, leaving the slot off and control at 0x00, so each cut
      // starts from the same state as the whole run.
      attachBoard(split->board, split->cart);
      boardAccept(split->board, c.stream.data(), cut);
      boardAccept(split->board, c.stream.data() + cut, c.stream.size() - cut);
      ASSERT_EQ(replies(*split), expected) << c.name << ", cut after " << cut;
      ASSERT_EQ(split->cart.sram, whole->cart.sram) << c.name << ", cut after " << cut;
      ASSERT_EQ(split->cart.violations, whole->cart.violations) << c.name << ", cut after " << cut;
      if (c.flash) {
        // Only the flashed 1 KB, 0x8000 to 0x8400, is compared; the rest of the flash is never
        // written.
        ASSERT_TRUE(std::equal(split->cart.flash.begin() + 0x8000, split->cart.flash.begin() + 0x8400,
                               whole->cart.flash.begin() + 0x8000))
            << c.name << ", cut after " << cut;
      }
    }
  }
}

TEST(BoardParser, RepliesComeInCommandOrderAcrossWrites) {
  // Three writes hold a byte read, a 1 KB block read and another byte read. The replies must come
  // back as one stream in that order: rom[3], the 1 KB at ROM offset 0x8000 (bank 01 in LoROM),
  // then rom[1].
  Rig rig(gameCart(MapMode::LoRom, 256 * kKb));
  feed(rig, powerStream(1) + controlStream(1));
  feed(rig, readByteStream(0x008003) + readBlockStream(0x018000));
  feed(rig, readByteStream(0x008001));
  std::vector<std::uint8_t> expected = {rig.cart.rom[3]};
  const std::vector<std::uint8_t> block = slice(rig.cart.rom, 0x8000);
  expected.insert(expected.end(), block.begin(), block.end());
  expected.push_back(rig.cart.rom[1]);
  EXPECT_EQ(replies(rig), expected);
}

TEST(BoardParser, UnknownCommandByteIsRecordedAndSkipped) {
  // 0x58 is not one of the board_command bytes. It becomes exactly one violation, and parsing
  // resumes at the next byte, so the later commands still answer.
  Rig rig(gameCart(MapMode::LoRom, 64 * kKb));
  feed(rig, ByteStream{0x58} + powerStream(1) + controlStream(1) + readByteStream(0x008002));
  EXPECT_EQ(replies(rig), std::vector<std::uint8_t>{rig.cart.rom[2]});
  ASSERT_EQ(rig.cart.violations.size(), 1u);
  EXPECT_NE(rig.cart.violations[0].find("unknown command byte 0x58"), std::string::npos);
}

TEST(BoardParser, PowerOffOnlyRunIsLegal) {
  // forcePowerOff right after the open, with the slot never switched on, must add no violation and
  // leave the slot unpowered.
  Rig rig(flashCart());
  ASSERT_TRUE(cartlink::open(rig.link, cartlink::kDeviceDescription));
  cartlink::forcePowerOff(rig.link);
  EXPECT_TRUE(rig.cart.violations.empty()) << violationsText(rig.cart);
  EXPECT_FALSE(rig.board.slotPowered);
}

TEST(BoardParser, ZerosCompleteAHalfCommandAndBringTheBoardBackToACommandBoundary) {
  // The write-byte command stops after its first address byte; the zeros supply its missing bytes.
  // The zeros after that are taken as zeros between commands (as in the parser test's "zeros
  // between commands" case), so the read still answers rom[5].
  Rig rig(gameCart(MapMode::LoRom, 64 * kKb));
  feed(rig, powerStream(1) + controlStream(1) + ByteStream{cartlink::CMD_WRITE_BYTE, 0x00});
  feed(rig, ByteStream(1024, 0x00));
  feed(rig, readByteStream(0x008005));
  EXPECT_EQ(replies(rig), std::vector<std::uint8_t>{rig.cart.rom[5]});
}

TEST(BoardParser, ViolationListKeepsTheFirstOnesAndCountsTheRest) {
  Rig rig(gameCart(MapMode::LoRom, 64 * kKb));
  // 150 unknown command bytes: the first 100 violations are kept in full, and the single extra
  // entry counts the other 50 in the kViolationsMoreFormat wording.
  feed(rig, ByteStream(kViolationsKept + 50, 0xEE));
  ASSERT_EQ(rig.cart.violations.size(), kViolationsKept + 1);
  EXPECT_EQ(rig.cart.violations.back(), "... and 50 more violations");
}

// ---- what is legal --------------------------------------------------------

struct LegalCase {
  const char* name;
  ByteStream stream;  // sent after the slot is powered
  bool legal;
};

// Each case gets a fresh flash cartridge with the slot powered. A case counts as legal only if the
// record has no violations and the chip's own violationCount is zero, which is read directly
// because no boardSettle has run.
TEST(BoardViolations, LegalAccessesAndViolationsByControlValue) {
  const std::vector<std::uint8_t> data(kKb, 0x00);
  const ByteStream c0 = controlStream(0);
  const ByteStream c1 = controlStream(1);
  const ByteStream c2 = controlStream(2);
  const LegalCase cases[] = {
      {"ROM read under 0x01", c1 + readBlockStream(0x008000), true},
      {"detection reads in bank 40 under 0x01", c1 + readBlockStream(0x407C00) + readBlockStream(0x40FC00) +
                                                    readBlockStream(0x400000), true},
      {"HiROM ROM read under 0x01", c1 + readBlockStream(0xC00000), true},
      {"id read under 0x01", c1 + readByteStream(0x008002), true},
      {"flash cycle under 0x01", c1 + writeByteStream(0x008AAA, 0xF0), true},
      {"LoROM save RAM under 0x01", c1 + readBlockStream(0x700000) +
                                        blockStream(cartlink::CMD_WRITE_BLOCK, 0x707C00, data), true},
      {"HiROM save RAM under 0x00", c0 + readBlockStream(0x306000) +
                                        blockStream(cartlink::CMD_WRITE_BLOCK, 0x307C00, data), true},
      {"HiROM save RAM under 0x02", c2 + readBlockStream(0x316000), true},
      {"EEPROM lines under 0x00", c0 + writeByteStream(0x008000, 0) + writeByteStream(0x008800, 0) +
                                      writeByteStream(0x00A000, 0) + writeByteStream(0x00B000, 0) +
                                      writeByteStream(0x00E000, 0) + writeByteStream(0x00F000, 0) +
                                      statusStream(), true},
      {"flash block under 0x00 drives its own select",
       c0 + kProgramSequence + blockStream(cartlink::CMD_FLASH_BLOCK, 0x008000, data), true},
      {"power off under 0x00", c0 + powerStream(0), true},
      {"ROM read under 0x00", c0 + readBlockStream(0x008000), false},
      {"id read under 0x00", c0 + readByteStream(0x008000), false},
      {"LoROM save RAM under 0x00", c0 + readBlockStream(0x700000), false},
      {"bank 40 under 0x02", c2 + readByteStream(0x400000), false},
      {"HiROM save RAM under 0x01", c1 + readBlockStream(0x306000), false},
      {"HiROM save RAM write under 0x01", c1 + blockStream(cartlink::CMD_WRITE_BLOCK, 0x306000, data), false},
      {"line write at an unused line state", c0 + writeByteStream(0x009000, 0), false},
      {"line write outside bank 00", c0 + writeByteStream(0x018000, 0), false},
      {"block write into the ROM area under 0x00", c0 + blockStream(cartlink::CMD_WRITE_BLOCK, 0x008000, data),
       false},
      {"flash block before a program sequence", c0 + blockStream(cartlink::CMD_FLASH_BLOCK, 0x008000, data),
       false},
      {"control value 0x05", controlStream(5), false},
      {"bus access with the slot off", c1 + powerStream(0) + readByteStream(0x008000), false},
      {"flash cycles out of order", c1 + writeByteStream(0x008555, 0x55), false},
  };
  for (const LegalCase& c : cases) {
    Rig rig(flashCart());
    feed(rig, powerStream(1));
    feed(rig, c.stream);
    // c.legal compares against both conditions at once, so a chip-only violation also fails a case
    // marked legal.
    EXPECT_EQ(rig.cart.violations.empty() && rig.board.chip.violationCount == 0, c.legal)
        << c.name << "\n" << violationsText(rig.cart);
  }
}

TEST(BoardViolations, ChipViolationsReachTheCartridgeRecordThroughTheDriver) {
  // A first chip cycle of 0x55 at 00:8555 is out of order. Through the link, without any
  // boardSettle, the record must already hold exactly one entry, and that entry starts with
  // "flash".
  Rig rig(flashCart());
  start(rig);
  cartlink::setControl(rig.link, 1);
  cartlink::writeByte(rig.link, 0x008555, 0x55);
  ASSERT_EQ(rig.cart.violations.size(), 1u);
  EXPECT_EQ(rig.cart.violations[0].rfind("flash", 0), 0u) << rig.cart.violations[0];
}

TEST(BoardSlot, SlotOffReadsOpenBusAndPowerCycleResetsTheChip) {
  Rig rig(flashCart());
  // The control byte with the slot off adds no entry; the read does. It answers kOpenBus, and it
  // is the record's only violation.
  feed(rig, controlStream(1) + readByteStream(0x008000));
  EXPECT_EQ(replies(rig), std::vector<std::uint8_t>{kOpenBus});
  EXPECT_EQ(rig.cart.violations.size(), 1u);

  // Autoselect mode is lost when the slot's supply goes.
  feed(rig, powerStream(1) + writeByteStream(0x008AAA, 0xAA) + writeByteStream(0x008555, 0x55) +
           writeByteStream(0x008AAA, 0x90) + readByteStream(0x008000));
  // The three cycles put the chip into autoselect mode, so 00:8000 answers the manufacturer byte
  // of kSpansion22 instead of flash[0].
  EXPECT_EQ(replies(rig), std::vector<std::uint8_t>{0x01});
  // Power off and on drops autoselect, so the same address reads the cell again.
  feed(rig, powerStream(0) + powerStream(1) + readByteStream(0x008000));
  EXPECT_EQ(replies(rig), std::vector<std::uint8_t>{rig.cart.flash[0]});
}

// ---- cartridge mappings through the link ----------------------------------

struct BlockCase {
  const char* name;
  std::uint32_t address;
  std::uint32_t offset;  // in the flash, ROM or save RAM
};

TEST(BoardMappings, FlashCartridgeViewsByItsSettingsRecord) {
  // LoROM: bank b's upper half is flash offset b × 32 KB, e.g. 05:8400 → 5 × 0x8000 + 0x400 =
  // 0x28400. Bank 40's lower half mirrors its upper half, and 40:0000 shows offset 0x200000.
  const BlockCase loRom[] = {
      {"00:8000", 0x008000, 0}, {"05:8400", 0x058400, 0x28400}, {"7F:FC00", 0x7FFC00, 0x3FFC00},
      {"40:7C00 mirrors 40:FC00", 0x407C00, 0x207C00}, {"40:FC00", 0x40FC00, 0x207C00},
      {"40:0000", 0x400000, 0x200000},
  };
  // HiROM: each 64 KB bank maps whole, e.g. C1:0000 → 0x10000 and 40:7C00 → 0x7C00. Bank 00's
  // upper half shows the same offsets, so 00:FC00 → 0xFC00.
  const BlockCase hiRom[] = {
      {"40:0000", 0x400000, 0}, {"40:8000", 0x408000, 0x8000}, {"7F:8000", 0x7F8000, 0x3F8000},
      {"40:7C00", 0x407C00, 0x7C00}, {"C1:0000", 0xC10000, 0x10000}, {"00:FC00", 0x00FC00, 0xFC00},
  };
  for (bool hi : {false, true}) {
    VirtualCart cart = flashCart();
    cart.eeprom[0] = hi ? 0x10 : 0x00;  // the settings record's map mode
    Rig rig(std::move(cart));
    start(rig);
    cartlink::setControl(rig.link, 1);
    // The span picks the table that matches the mode written into the record just above.
    for (const BlockCase& c : hi ? std::span<const BlockCase>(hiRom) : std::span<const BlockCase>(loRom)) {
      EXPECT_EQ(block(rig, c.address), slice(rig.cart.flash, c.offset)) << (hi ? "HiROM " : "LoROM ") << c.name;
    }
    EXPECT_TRUE(rig.cart.violations.empty()) << violationsText(rig.cart);
  }
}

TEST(BoardMappings, ErasedSettingsRecordOrNoEepromMeansLoRom) {
  // An erased record with the EEPROM fitted, and a record that reads HiROM (0x10) on a cartridge
  // whose EEPROM does not answer, must both leave the LoROM view, in which 40:0000 shows offset
  // 0x200000.
  for (bool fitted : {true, false}) {
    VirtualCart cart = flashCart();
    cart.eeprom.assign(kEepromSize, fitted ? 0xFF : 0x10);
    if (!fitted) cart.faults.noEeprom = true;
    Rig rig(std::move(cart));
    start(rig);
    cartlink::setControl(rig.link, 1);
    EXPECT_EQ(block(rig, 0x400000), slice(rig.cart.flash, 0x200000)) << "fitted " << fitted;
  }
}

struct GameCase {
  const char* name;
  MapMode mode;
  std::uint32_t romSize;
  std::vector<BlockCase> blocks;
};

TEST(BoardMappings, GameCartridgesWithMirroredRoms) {
  // ROMs smaller than the map repeat. In a 1 MB LoROM, banks 00–1F hold 32 × 32 KB and bank 20
  // starts again at 0. In 1.5 MB, banks 30–3F repeat the last half MB. In a 3 MB HiROM, banks
  // F0–FF repeat the third MB. In a 6 MB ExHiROM, the header block sits at 0x40FC00, banks 40–5F
  // hold the 2 MB from 4 MB, and bank 60 repeats them.
  const GameCase cases[] = {
      {"LoROM 1 MB", MapMode::LoRom, kMb,
       {{"header block", 0x00FC00, 0x7C00}, {"01:8000", 0x018000, 0x8000}, {"1F:FC00", 0x1FFC00, 0xFFC00},
        {"20:8000 repeats", 0x208000, 0}}},
      {"LoROM 1.5 MB", MapMode::LoRom, 0x180000,
       {{"2F:FC00", 0x2FFC00, 0x17FC00}, {"30:8000 repeats the last half", 0x308000, kMb},
        {"3F:FC00", 0x3FFC00, 0x17FC00}, {"40:8000 starts over", 0x408000, 0}}},
      {"HiROM 3 MB", MapMode::HiRom, 3 * kMb,
       {{"header block", 0x00FC00, 0xFC00}, {"C0:0000", 0xC00000, 0}, {"EF:FC00", 0xEFFC00, 0x2FFC00},
        {"F0:0000 repeats the last MB", 0xF00000, 2 * kMb}, {"FF:FC00", 0xFFFC00, 0x2FFC00},
        {"40:8000", 0x408000, 0x8000}}},
      {"ExHiROM 6 MB", MapMode::ExHiRom, 6 * kMb,
       {{"header block", 0x00FC00, 0x40FC00}, {"C0:0000", 0xC00000, 0}, {"FF:FC00", 0xFFFC00, 0x3FFC00},
        {"40:0000", 0x400000, 4 * kMb}, {"5F:FC00", 0x5FFC00, 0x5FFC00},
        {"60:0000 repeats", 0x600000, 4 * kMb}}},
  };
  for (const GameCase& c : cases) {
    Rig rig(gameCart(c.mode, c.romSize));
    start(rig);
    cartlink::setControl(rig.link, 1);
    for (const BlockCase& b : c.blocks) {
      EXPECT_EQ(block(rig, b.address), slice(rig.cart.rom, b.offset)) << c.name << " " << b.name;
    }
    EXPECT_TRUE(rig.cart.violations.empty()) << violationsText(rig.cart);
  }
}

TEST(BoardMappings, SaveRamWindowsAreMirroredAndWritable) {
  // mirror is one save RAM size past the window's first block, or one bank on when the window is a
  // bank's 8 KB or 32 KB. For example, 32 KB of HiROM save RAM fills four banks' 8 KB windows, so
  // 34:6000 shows the start again.
  struct Case {
    const char* name;
    VirtualCart cart;
    std::uint8_t control;
    std::uint32_t window;
    std::uint32_t mirror;  // a later address that shows the window's first block
  };
  VirtualCart hiFlash = flashCart(2 * kKb);
  // The record has the HiROM flag 0x10 set, as in the mapping tests.
  hiFlash.eeprom[0] = 0x30;
  Case cases[] = {
      {"flash LoROM 8 KB", flashCart(8 * kKb), 1, 0x700000, 0x702000},
      {"flash HiROM 2 KB", std::move(hiFlash), 0, 0x306000, 0x306800},
      {"game LoROM 32 KB", gameCart(MapMode::LoRom, kMb, 32 * kKb), 1, 0x700000, 0x710000},
      {"game HiROM 8 KB", gameCart(MapMode::HiRom, kMb, 8 * kKb), 0, 0x306000, 0x316000},
      {"game HiROM 32 KB", gameCart(MapMode::HiRom, kMb, 32 * kKb), 0, 0x306000, 0x346000},
      {"game ExHiROM 8 KB", gameCart(MapMode::ExHiRom, 8 * kMb, 8 * kKb), 0, 0x306000, 0x3F6000},
  };
  // LoROM windows are reached under control 0x01 and HiROM windows under 0x00, the values the
  // legal-access table accepts for them.
  for (Case& c : cases) {
    Rig rig(std::move(c.cart));
    start(rig);
    cartlink::setControl(rig.link, c.control);
    EXPECT_EQ(block(rig, c.mirror), slice(rig.cart.sram, 0)) << c.name;
    const std::vector<std::uint8_t> data = patterned(kKb, 4242);
    cartlink::writeBlock(rig.link, c.window, data.data());
    EXPECT_EQ(slice(rig.cart.sram, 0), data) << c.name;
    EXPECT_EQ(block(rig, c.mirror), data) << c.name;
    EXPECT_TRUE(rig.cart.violations.empty()) << c.name << "\n" << violationsText(rig.cart);
  }
}

// The flash tool clears the save RAM window after every programming run,
// whether or not the cartridge has save RAM. A flash cartridge without it
// leaves its window undriven, so the flash chip never sees those writes; a
// game cartridge's ROM ignores them.
TEST(BoardMappings, ClearingTheSaveRamWindowWithoutSaveRamTouchesNothing) {
  // Per the comment above: 32 KB of zeros go to the LoROM window and 8 KB to the HiROM window, and
  // nothing may change. No flash or ROM byte may differ and no violation may be recorded.
  struct Case {
    const char* name;
    VirtualCart cart;
    bool hiRom;
  };
  VirtualCart hiFlash = flashCart(0);
  hiFlash.eeprom[0] = 0x10;
  Case cases[] = {
      {"flash LoROM", flashCart(0), false},
      {"flash HiROM", std::move(hiFlash), true},
      {"game LoROM", gameCart(MapMode::LoRom, kMb), false},
      {"game HiROM", gameCart(MapMode::HiRom, kMb), true},
  };
  const std::vector<std::uint8_t> zeros(kKb, 0x00);
  for (Case& c : cases) {
    Rig rig(std::move(c.cart));
    const std::vector<std::uint8_t> flash = rig.cart.flash;
    const std::vector<std::uint8_t> rom = rig.cart.rom;
    start(rig);
    cartlink::setControl(rig.link, c.hiRom ? 0 : 1);
    const std::uint32_t window = c.hiRom ? 0x306000 : 0x700000;
    for (std::uint32_t b = 0; b < (c.hiRom ? 8u : 32u); ++b) {
      cartlink::writeBlock(rig.link, window + b * kKb, zeros.data());
    }
    if (rig.cart.kind == CartKind::Flash) {
      // A flash cartridge without save RAM leaves its window undriven, so a read there shows open
      // bus in every byte.
      EXPECT_EQ(block(rig, window), std::vector<std::uint8_t>(kKb, kOpenBus)) << c.name;
    }
    cartlink::setControl(rig.link, 0);
    // boardSettle finishes any chip operation and takes the chips' reports into the record before
    // the contents and violations are compared.
    boardSettle(rig.board);
    EXPECT_TRUE(rig.cart.flash == flash) << c.name;
    EXPECT_TRUE(rig.cart.rom == rom) << c.name;
    EXPECT_TRUE(rig.cart.violations.empty()) << c.name << "\n" << violationsText(rig.cart);
  }
}

TEST(BoardMappings, SuperFxRamInTheLoRomSaveRamWindow) {
  // 64 KB of SuperFX RAM in the LoROM save RAM window: bank 70 shows offset 0, bank 71 shows the
  // second 32 KB (71:0400 → 0x8000 + 0x400 = 0x8400), and bank 72 repeats from 0.
  VirtualCart cart = gameCart(MapMode::LoRom, kMb);
  cart.superFxRam = patterned(64 * kKb, 31);
  Rig rig(std::move(cart));
  start(rig);
  cartlink::setControl(rig.link, 1);
  EXPECT_EQ(block(rig, 0x700000), slice(rig.cart.superFxRam, 0));
  EXPECT_EQ(block(rig, 0x710400), slice(rig.cart.superFxRam, 0x8400));
  EXPECT_EQ(block(rig, 0x720000), slice(rig.cart.superFxRam, 0));
}

// ---- flash work with the host's own streams -------------------------------

// One chip cycle as the flash tool frames it: control 0x00, 0x01, the write.
ByteStream cycle(std::uint32_t address, std::uint8_t data) {
  // 2 + 2 + 5 bytes, so each cycle is 9 bytes; the streams below count on that.
  return controlStream(0) + controlStream(1) + writeByteStream(address, data);
}

ByteStream identificationStream() {
  // 27 bytes for the three cycles, two reads of 8 bytes each with their controls, 9 for the reset
  // cycle and 2 for the final control: 54 bytes.
  return cycle(0x008AAA, 0xAA) + cycle(0x008555, 0x55) + cycle(0x008AAA, 0x90) + controlStream(0) +
         controlStream(1) + readByteStream(0x008000) + controlStream(0) + controlStream(1) +
         readByteStream(0x008002) + cycle(0x008000, 0xF0) + controlStream(0);
}

ByteStream eraseStream(std::uint32_t address, std::uint8_t last) {
  // Six cycles of 9 bytes and a final control: 56 bytes. The last cycle carries the erase's
  // address and final byte: 0x30 at a sector address in the sector test, 0x10 at 00:8AAA in the
  // chip erase test.
  return cycle(0x008AAA, 0xAA) + cycle(0x008555, 0x55) + cycle(0x008AAA, 0x80) + cycle(0x008AAA, 0xAA) +
         cycle(0x008555, 0x55) + cycle(address, last) + controlStream(0);
}

// The erase wait of the flash tool: 50 ms pauses, one poll each, until the
// erase address reads 0xFF or the limit of whole seconds has passed.
bool waitForErase(Rig& rig, std::uint32_t address, int limitSeconds) {
  // Each poll reads the address under control 0x01 and puts control back to 0x00, so chip cycles
  // sent afterwards start from the same control state.
  const ByteStream poll = controlStream(1) + readByteStream(address) + controlStream(0);
  int seconds = 0;
  std::uint64_t mark = cartlink::ticksMs(rig.link);
  // The 100,000-poll cap ends the loop even if seconds stops counting up.
  for (int polls = 0; polls < 100000; ++polls) {
    cartlink::pauseMs(rig.link, 50);
    // mark moves by whole seconds, not to the current time, so the part past a second carries into
    // the next one.
    if (cartlink::ticksMs(rig.link) - mark >= 1000) {
      ++seconds;
      mark += 1000;
    }
    cartlink::send(rig.link, poll);
    std::uint8_t value = 0;
    cartlink::receive(rig.link, &value, 1);
    if (value == 0xFF) return true;
    if (seconds >= limitSeconds) return false;
  }
  return false;
}

TEST(BoardFlash, IdentificationAndSectorEraseWithTheHostStreams) {
  // After identification, a sector erase at 02:8000 (flash offset 0x10000 in LoROM) must take at
  // least the chip's sector erase time and less than 100 ms more, which allows for the 50 ms
  // polling steps and the transfers.
  Rig rig(flashCart());
  start(rig);
  const ByteStream identify = identificationStream();
  ASSERT_EQ(identify.size(), 54u);
  cartlink::send(rig.link, identify);
  std::uint8_t ids[2] = {};
  cartlink::receive(rig.link, ids, 2);
  EXPECT_EQ(ids[0], 0x01);
  EXPECT_EQ(ids[1], 0x56);
  cartlink::send(rig.link, kProgramSequence);

  const ByteStream erase = eraseStream(0x028000, 0x30);  // the sector at flash offset 0x10000
  ASSERT_EQ(erase.size(), 56u);
  const std::uint64_t start = rig.board.nowUs;
  cartlink::send(rig.link, erase);
  ASSERT_TRUE(waitForErase(rig, 0x028000, 15));
  const std::uint64_t took = rig.board.nowUs - start;
  EXPECT_GE(took, timing::kS29JL032H.sectorEraseUs);
  EXPECT_LT(took, timing::kS29JL032H.sectorEraseUs + 100'000);

  EXPECT_TRUE(std::all_of(rig.cart.flash.begin() + 0x10000, rig.cart.flash.begin() + 0x20000,
                          [](std::uint8_t b) { return b == 0xFF; }));
  // The bytes just below and just above the 64 KB sector keep their pattern, so the erase cleared
  // exactly that sector.
  EXPECT_EQ(rig.cart.flash[0xFFFF], patternAt(0xFFFF));
  EXPECT_EQ(rig.cart.flash[0x20000], patternAt(0x20000));
  EXPECT_TRUE(rig.cart.violations.empty()) << violationsText(rig.cart);
  EXPECT_FALSE(rig.link.ioFailed);
}

// The flash tool sends its chip cycles and id reads through 00:8xxx whatever
// map mode the cartridge's settings record selects; in the HiROM view they
// land at flash offsets 0x8000 and up, where the chip decodes only the low
// address bits.
TEST(BoardFlash, IdentificationAndChipEraseThroughBank00InEitherView) {
  // With the HiROM view, 00:8AAA reaches flash offset 0x8AAA, not 0x0AAA. The cycles still count,
  // because the chip decodes only the low address bits. A chip erase may take up to 120 s of
  // polling.
  for (bool hi : {false, true}) {
    SCOPED_TRACE(hi ? "HiROM view" : "LoROM view");
    VirtualCart cart = flashCart();
    cart.eeprom[0] = hi ? 0x10 : 0x00;
    Rig rig(std::move(cart));
    start(rig);
    ASSERT_EQ(rig.board.view.mode, hi ? MapMode::HiRom : MapMode::LoRom);
    cartlink::send(rig.link, identificationStream());
    std::uint8_t ids[2] = {};
    cartlink::receive(rig.link, ids, 2);
    EXPECT_EQ(ids[0], 0x01);
    EXPECT_EQ(ids[1], 0x56);

    cartlink::send(rig.link, eraseStream(0x008AAA, 0x10));
    ASSERT_TRUE(waitForErase(rig, 0x008AAA, 120));
    EXPECT_TRUE(std::all_of(rig.cart.flash.begin(), rig.cart.flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(rig.cart.violations.empty()) << violationsText(rig.cart);
  }
}

TEST(BoardFlash, ReadsDuringAnEraseSeeTheChipsStatus) {
  // The read comes right after the erase command, while the chip is still erasing, so the block
  // holds status bytes rather than cells.
  Rig rig(flashCart());
  start(rig);
  cartlink::send(rig.link, eraseStream(0x008AAA, 0x10));
  cartlink::setControl(rig.link, 1);
  const std::vector<std::uint8_t> first = block(rig, 0x008000);
  cartlink::setControl(rig.link, 0);
  // Toggle bit DQ6 flips from read to read while the chip erases.
  EXPECT_NE(first[0] & 0x40, first[1] & 0x40);
  EXPECT_NE(first, slice(rig.cart.flash, 0));
}

struct FlashBlockCase {
  const char* name;
  bool sequence;
  ByteStream sequenceStream;
  std::uint8_t cellValue;   // what the target block holds before
  std::int32_t faultBlock;  // Faults::failingBlock
  std::uint8_t status;
  bool violation;
};

TEST(BoardFlash, FlashBlockStatus) {
  const ByteStream wrongSequence = {0x47, 0x55, 0x85, 0x00, 0xAA, 0xAA, 0x8A, 0x00, 0x55, 0xAA, 0x8A, 0x00, 0xA0};
  // The target, 05:8400, is flash offset 0x28400, block 0x28400 / 1024 = 161. With its first two
  // cycles swapped, the wrong sequence gives 'V' and a chip violation. A missing sequence gives
  // 'S' and a violation. A block that is not erased gives 'V' with no violation. The failing block
  // answers 'X' and fires the fault once.
  const FlashBlockCase cases[] = {
      {"erased block", true, kProgramSequence, 0xFF, -1, kFlashBlockDone, false},
      {"block not erased", true, kProgramSequence, 0x00, -1, kFlashBlockNotTaken, false},
      {"no program sequence", false, {}, 0xFF, -1, kFlashBlockNoSequence, true},
      {"wrong program sequence", true, wrongSequence, 0xFF, -1, kFlashBlockNotTaken, true},
      {"faulty block", true, kProgramSequence, 0xFF, 0x28400 / 1024, 'X', false},
  };
  const std::vector<std::uint8_t> data = patterned(kKb, 555);
  for (const FlashBlockCase& c : cases) {
    VirtualCart cart = flashCart();
    // Sets the target block's prior contents: 0xFF for an erased block, 0x00 for one that was
    // never erased.
    std::fill(cart.flash.begin() + 0x28400, cart.flash.begin() + 0x28800, c.cellValue);
    cart.faults.failingBlock = c.faultBlock;
    Rig rig(std::move(cart));
    start(rig);
    if (c.sequence) cartlink::send(rig.link, c.sequenceStream);
    const std::uint64_t start = rig.board.nowUs;
    cartlink::flashBlock(rig.link, 0x058400, data.data());
    std::uint8_t status = 0;
    cartlink::receive(rig.link, &status, 1);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(rig.cart.violations.empty(), !c.violation) << c.name << "\n" << violationsText(rig.cart);
    EXPECT_EQ(rig.cart.faults.fired, c.faultBlock >= 0 ? 1u : 0u) << c.name;
    if (c.status == kFlashBlockDone) {
      EXPECT_EQ(slice(rig.cart.flash, 0x28400), data) << c.name;
      // A block that takes must cost at least 1024 byte program times on the virtual clock.
      EXPECT_GE(rig.board.nowUs - start, kKb * timing::kS29JL032H.byteProgramUs) << c.name;
    }
  }
}

TEST(BoardFlash, BatchOf32BlocksAnswers32StatusBytesInBlockOrder) {
  // Only the first 32 KB is erased, and block 3 is set to fail with 'X'. The 32 status bytes must
  // come back in block order with 'X' only at index 3, and every other block must be written.
  // Block 3's bytes are not compared.
  VirtualCart cart = flashCart();
  std::fill(cart.flash.begin(), cart.flash.begin() + 0x8000, 0xFF);
  cart.faults.failingBlock = 3;
  cart.faults.failingBlockStatus = 'X';
  Rig rig(std::move(cart));
  start(rig);
  cartlink::send(rig.link, kProgramSequence);
  const std::vector<std::uint8_t> image = patterned(32 * kKb, 9);
  for (std::uint32_t j = 0; j < 32; ++j) cartlink::flashBlock(rig.link, 0x008000 + j * kKb, image.data() + j * kKb);
  std::vector<std::uint8_t> status(32);
  cartlink::receive(rig.link, status.data(), 32);
  std::vector<std::uint8_t> expected(32, kFlashBlockDone);
  expected[3] = 'X';
  EXPECT_EQ(status, expected);
  EXPECT_EQ(slice(rig.cart.flash, 0, 3 * kKb), slice(image, 0, 3 * kKb));
  EXPECT_EQ(slice(rig.cart.flash, 4 * kKb, 28 * kKb), slice(image, 4 * kKb, 28 * kKb));
  EXPECT_TRUE(rig.cart.violations.empty()) << violationsText(rig.cart);
}

TEST(BoardFlash, HiRomFlashBlocksLandAtTheHiRomOffsets) {
  // In the HiROM view 41:8000 is flash offset 0x10000 + 0x8000 = 0x18000, the 1 KB erased here.
  VirtualCart cart = flashCart();
  cart.eeprom[0] = 0x10;
  std::fill(cart.flash.begin() + 0x18000, cart.flash.begin() + 0x18400, 0xFF);
  Rig rig(std::move(cart));
  start(rig);
  cartlink::send(rig.link, kProgramSequence);
  const std::vector<std::uint8_t> data = patterned(kKb, 77);
  cartlink::flashBlock(rig.link, 0x418000, data.data());
  std::uint8_t status = 0;
  cartlink::receive(rig.link, &status, 1);
  EXPECT_EQ(status, kFlashBlockDone);
  EXPECT_EQ(slice(rig.cart.flash, 0x18000), data);
}

// ---- the settings EEPROM through its lines --------------------------------

// The flash tool's line commands and bit cells.
ByteStream line(std::uint8_t high) { return writeByteStream(std::uint32_t{high} << 8, 0x00); }

// Sends value's low count bits, most significant first. Each bit is two line writes that differ
// only in the address's 0x10 bit, the second with it set; the 0x40 bit carries the bit's value.
void bits(Rig& rig, std::uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    const bool one = ((value >> i) & 1) != 0;
    cartlink::send(rig.link, line(one ? 0xE0 : 0xA0) + line(one ? 0xF0 : 0xB0));
  }
}

bool readyWait(Rig& rig, int limit) {
  cartlink::send(rig.link, line(0x80) + line(0xA0));
  for (int polls = 1; polls < limit; ++polls) {
    if ((cartlink::readStatus(rig.link) & 0x01) != 0) {
      cartlink::send(rig.link, line(0x80));
      return true;
    }
  }
  return false;
}

std::vector<std::uint8_t> readEeprom(Rig& rig) {
  cartlink::setControl(rig.link, 0x00);
  bits(rig, 0b110'0000000, 10);
  std::vector<std::uint8_t> bytes(kEepromSize);
  for (std::uint8_t& byte : bytes) {
    for (int i = 0; i < 8; ++i) cartlink::send(rig.link, line(0xA0) + line(0xB0) + statusStream());
    std::uint8_t replies[8] = {};
    cartlink::receive(rig.link, replies, 8);
    byte = 0;
    // The reply at i is bit 7 − i, so the first bit read is the byte's most significant one.
    for (int i = 0; i < 8; ++i) byte = static_cast<std::uint8_t>(byte | ((replies[i] & 1) << (7 - i)));
  }
  cartlink::send(rig.link, line(0x80));
  return bytes;
}

// First the enable command, then an erase and a ready wait for each address, then a write of 101,
// an 8-bit address and the data byte for each byte that is not 0xFF; erased cells already read
// 0xFF, so those are skipped. The first ready wait that runs out returns false, leaving the record
// half written.
bool writeEeprom(Rig& rig, const std::vector<std::uint8_t>& data) {
  cartlink::setControl(rig.link, 0x00);
  bits(rig, 0b10011'00000, 10);  // EWEN
  cartlink::send(rig.link, line(0x80));
  for (std::uint32_t a = 0; a < data.size(); ++a) {
    bits(rig, (0b111u << 7) | a, 10);  // ERASE
    if (!readyWait(rig, 200)) return false;
  }
  for (std::uint32_t a = 0; a < data.size(); ++a) {
    if (data[a] == 0xFF) continue;
    bits(rig, (0b101u << 15) | (a << 8) | data[a], 18);  // WRITE
    if (!readyWait(rig, 200)) return false;
  }
  // The closing line and eight status reads are drained, so no replies stay queued for the next
  // read.
  cartlink::send(rig.link, line(0x88) + ByteStream(8, cartlink::CMD_STATUS));
  std::uint8_t replies[8];
  cartlink::receive(rig.link, replies, 8);
  return true;
}

TEST(BoardEeprom, ReadAndWriteThroughTheLinesAsTheFlashToolDrivesThem) {
  VirtualCart cart = flashCart();
  // i × 3 + 1 gives neighbouring bytes different values, so a read that slips by one byte shows.
  for (std::uint32_t i = 0; i < kEepromSize; ++i) cart.eeprom[i] = static_cast<std::uint8_t>(i * 3 + 1);
  Rig rig(std::move(cart));
  start(rig);
  EXPECT_EQ(readEeprom(rig), rig.cart.eeprom);

  std::vector<std::uint8_t> record(kEepromSize, 0xFF);
  record[0] = 0x70;  // HiROM, 8 KB
  const char name[] = "/game";
  // sizeof includes the terminating zero, so bytes 1 to 6 are written and the rest stay 0xFF.
  std::copy(name, name + sizeof name, record.begin() + 1);
  ASSERT_TRUE(writeEeprom(rig, record));
  EXPECT_EQ(rig.cart.eeprom, record);
  EXPECT_EQ(readEeprom(rig), record);
  EXPECT_TRUE(rig.cart.violations.empty()) << violationsText(rig.cart);
  EXPECT_FALSE(rig.link.ioFailed);
}

TEST(BoardEeprom, ControlTwoAppliesTheNewSettingsRecord) {
  // Writing a HiROM record leaves the view as it was. Only control 0x02 applies the record, after
  // which 40:0000 shows offset 0. Control 0x01 follows because the block read needs it.
  Rig rig(flashCart());
  start(rig);
  ASSERT_TRUE(writeEeprom(rig, {0x10}));
  cartlink::setControl(rig.link, 1);
  EXPECT_EQ(block(rig, 0x400000), slice(rig.cart.flash, 0x200000));  // still LoROM
  cartlink::setControl(rig.link, 2);
  cartlink::setControl(rig.link, 1);
  EXPECT_EQ(block(rig, 0x400000), slice(rig.cart.flash, 0));  // HiROM now
  EXPECT_TRUE(rig.cart.violations.empty()) << violationsText(rig.cart);
}

// ---- time -----------------------------------------------------------------

TEST(BoardTime, TransfersAndPausesAdvanceTheVirtualClock) {
  // A reply whose tail does not fill a USB packet waits for the chip's
  // latency timer: 16 ms unless the driver can set it, 2 ms once the link
  // has set it at the open.
  struct Case {
    // Each case reopens a fresh rig. The reply costs below add c.latencyUs only where a reply's
    // tail falls short of a packet.
    const char* what;
    bool driverSetsLatency;
    std::uint64_t latencyUs;
  };
  for (const Case& c : {Case{"a driver without the latency call", false, 16'000u},
                        Case{"the link sets the latency timer", true, 2'000u}}) {
    SCOPED_TRACE(c.what);
    Rig rig(flashCart());
    // With no setLatencyTimer in the table, the link cannot set the timer and the board keeps its
    // default.
    if (!c.driverSetsLatency) rig.driver.setLatencyTimer = nullptr;
    ASSERT_TRUE(cartlink::open(rig.link, cartlink::kDeviceDescription));
    EXPECT_EQ(rig.board.latencyTimerUs, c.latencyUs);
    cartlink::powerOn(rig.link);  // 2 bytes, then the 400 ms pause
    // Link bytes cost 1 µs each in both directions, so the power-on is 2 µs plus its 400 ms pause.
    EXPECT_EQ(rig.board.nowUs, 2u + 400'000u);

    cartlink::setControl(rig.link, 1);
    std::uint64_t before = rig.board.nowUs;
    std::vector<std::uint8_t> chunk(32 * kKb);
    cartlink::readBlocks(rig.link, 0x008000, 32, chunk.data());
    // 32 commands of 4 bytes out, 32,768 bytes back at 1 MB/s. 32,768 bytes
    // are 528 full packets of 62 and 32 bytes more: that last packet waits
    // for the latency timer.
    EXPECT_EQ(rig.board.nowUs - before, 32u * 4u + 32'768u + c.latencyUs);

    before = rig.board.nowUs;
    cartlink::readStatus(rig.link);
    // 1 byte out, 1 byte back after the latency timer.
    EXPECT_EQ(rig.board.nowUs - before, 1u + 1u + c.latencyUs);

    before = rig.board.nowUs;
    std::uint8_t ids[2];
    cartlink::send(rig.link, identificationStream());
    cartlink::receive(rig.link, ids, 2);
    EXPECT_EQ(rig.board.nowUs - before, 54u + 2u + c.latencyUs);

    before = rig.board.nowUs;
    cartlink::pauseMs(rig.link, 400);
    EXPECT_EQ(rig.board.nowUs - before, 400'000u);
    // The link's millisecond ticks are the virtual clock in whole milliseconds.
    EXPECT_EQ(cartlink::ticksMs(rig.link), rig.board.nowUs / 1000);

    // The board's account of the time: both pauses with no chip at work,
    // and the three reads held by the latency timer.
    EXPECT_EQ(rig.board.idlePauseUs, 800'000u);
    EXPECT_EQ(rig.board.latencyWaitUs, 3 * c.latencyUs);

    // A new open starts again from the chip's default.
    cartlink::close(rig.link);
    platform::FtHandle handle = nullptr;
    char description[] = "USB ROMWRIGHT";
    ASSERT_EQ(rig.boardSide.openEx(rig.boardSide.state, description, platform::kOpenByDescription,
                                   &handle),
              0u);
    EXPECT_EQ(rig.board.latencyTimerUs, timing::kUsbLatencyTimerUs);
  }
}

TEST(BoardTime, FlashBlockBatchCostsProgrammingAndTransfer) {
  // 32 blocks, each costing 1028 bytes out (head and data) and 1024 byte program times, then 32
  // status bytes back plus the 2 ms timer: 32,896 + 32,768 × byteProgramUs + 2,032 µs.
  VirtualCart cart = flashCart();
  std::fill(cart.flash.begin(), cart.flash.begin() + 0x8000, 0xFF);
  Rig rig(std::move(cart));
  start(rig);
  cartlink::send(rig.link, kProgramSequence);
  const std::vector<std::uint8_t> image = patterned(32 * kKb, 3);
  const std::uint64_t before = rig.board.nowUs;
  for (std::uint32_t j = 0; j < 32; ++j) cartlink::flashBlock(rig.link, 0x008000 + j * kKb, image.data() + j * kKb);
  std::uint8_t status[32];
  cartlink::receive(rig.link, status, 32);
  // The 32 status bytes are shorter than a packet: they wait for the 2 ms
  // latency timer the link set at the open.
  const std::uint64_t expected = 32u * 1028u + 32u * kKb * timing::kS29JL032H.byteProgramUs + 32u + 2'000u;
  EXPECT_EQ(rig.board.nowUs - before, expected);
}

// The bridge sends a packet once it holds 62 data bytes, and a part of one
// only when the latency timer runs out (AN232B-04): a reply read whole waits
// for the timer exactly when its length is not a multiple of 62.
TEST(BoardTime, AReplysTailShortOfAPacketWaitsForTheLatencyTimer) {
  // With 62-byte packets, 1,054 = 17 × 62 and 31,744 = 512 × 62, so those replies need no wait.
  // 1,024 leaves 32 over and 63 leaves 1, so those do wait. Each case runs at 2 ms and at 16 ms,
  // and usbReadUs must match the clock for both.
  struct Case {
    std::uint32_t blocks;       // 1 KB block replies
    std::uint32_t statusBytes;  // then this many one-byte status replies
    bool waits;
  };
  const Case cases[] = {
      {0, 1, true},    {0, 61, true},   {0, 62, false}, {0, 63, true},    {0, 124, false},
      {1, 0, true},    // 16 packets and 32 bytes
      {1, 30, false},  // 1,054 bytes: 17 packets
      {2, 0, true},    {31, 0, false},  // 31,744 bytes: 512 packets
      {32, 0, true},   // a chunk: 528 packets and 32 bytes
  };
  for (const std::uint32_t latencyMs : {2u, 16u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << latencyMs << " ms, " << c.blocks << " blocks and "
                                      << c.statusBytes << " status bytes");
      Rig rig(flashCart());
      start(rig);
      // The latency is given in whole milliseconds in a byte; the board keeps it in microseconds.
      ASSERT_EQ(rig.boardSide.setLatencyTimer(rig.boardSide.state, rig.link.handle,
                                             static_cast<std::uint8_t>(latencyMs)),
                0u);
      cartlink::setControl(rig.link, 1);
      ByteStream commands;
      for (std::uint32_t j = 0; j < c.blocks; ++j) cartlink::appendReadBlock(commands, 0x008000 + j * kKb);
      for (std::uint32_t j = 0; j < c.statusBytes; ++j) commands.push_back(cartlink::CMD_STATUS);
      cartlink::send(rig.link, commands);
      const std::size_t size = c.blocks * kKb + c.statusBytes;
      std::vector<std::uint8_t> reply(size);
      const std::uint64_t before = rig.board.nowUs;
      ASSERT_EQ(cartlink::receive(rig.link, reply.data(), size).done, size);
      const std::uint64_t latencyUs = std::uint64_t{latencyMs} * 1000;
      EXPECT_EQ(rig.board.nowUs - before, size + (c.waits ? latencyUs : 0));
      EXPECT_EQ(usbReadUs(size, latencyUs), size + (c.waits ? latencyUs : 0));
      EXPECT_TRUE(rig.cart.violations.empty()) << violationsText(rig.cart);
    }
  }
}

// A read that leaves replies queued ends in a packet that they fill, or that
// takes them along when the timer runs out; the host's driver keeps what
// came along, and a later read of it costs no more time.
TEST(BoardTime, ReadsThatSplitTheRepliesShareTheirPackets) {
  // Each read costs the packets that carry its bytes. A full packet crosses at once. A short one
  // waits for the 2 ms timer and brings every queued byte along. Bytes already across cost
  // nothing. For example, 70 queued with reads of 60 then 10: the first read pays one 62-byte
  // packet, and the second finds 2 bytes already across and pays 8 more plus the timer.
  struct Case {
    const char* what;
    std::uint32_t statusBytes;
    std::vector<std::uint32_t> reads;
    std::vector<std::uint64_t> tookUs;  // with the 2 ms the link sets
  };
  const Case cases[] = {
      {"a packet's worth, then the tail", 100, {62, 38}, {62, 38 + 2'000}},
      {"a packet filled from what follows", 100, {10, 52, 38}, {62, 0, 38 + 2'000}},
      {"a short packet takes the rest along", 2, {1, 1}, {2 + 2'000, 0}},
      {"the rest of a packet, then the next", 70, {60, 10}, {62, 8 + 2'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(flashCart());
    start(rig);
    cartlink::send(rig.link, ByteStream(c.statusBytes, cartlink::CMD_STATUS));
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      std::vector<std::uint8_t> reply(c.reads[i]);
      const std::uint64_t before = rig.board.nowUs;
      ASSERT_EQ(cartlink::receive(rig.link, reply.data(), reply.size()).done, reply.size());
      EXPECT_EQ(rig.board.nowUs - before, c.tookUs[i]) << "read " << i;
    }
    // Every queued reply has been read by the end of each case.
    EXPECT_EQ(boardPendingReplies(rig.board), 0u);
    EXPECT_TRUE(rig.cart.violations.empty()) << violationsText(rig.cart);
  }
}

// A pause while a chip erases is the chip's work, which the bound counts
// already; only what follows the erase's end is an idle pause.
TEST(BoardTime, OnlyThePartOfAPauseAfterTheChipsWorkIsIdle) {
  // The erase is still running when the first pause starts and ends less than 2 s later. The 100
  // ms pause lies wholly inside the erase, so none of it is idle. Of the whole 2.1 s after the
  // send, only the part after eraseLeftUs is idle, and the 50 ms pause is idle in full.
  Rig rig(flashCart());
  start(rig);
  EXPECT_EQ(rig.board.idlePauseUs, 400'000u);  // the power-on's settle time
  cartlink::send(rig.link, eraseStream(0x028000, 0x30));
  ASSERT_NE(rig.board.chip.op, FlashOp::None);
  const std::uint64_t eraseLeftUs = rig.board.chip.opEndUs - rig.board.nowUs;
  ASSERT_LT(eraseLeftUs, 2'000'000u);
  cartlink::pauseMs(rig.link, 100);
  EXPECT_EQ(rig.board.idlePauseUs, 400'000u);
  cartlink::pauseMs(rig.link, 2'000);
  EXPECT_EQ(rig.board.idlePauseUs, 400'000u + 2'100'000u - eraseLeftUs);
  cartlink::pauseMs(rig.link, 50);
  EXPECT_EQ(rig.board.idlePauseUs, 400'000u + 2'150'000u - eraseLeftUs);
}

// ---- faults ---------------------------------------------------------------

TEST(BoardFaults, EraseThatNeverCompletesOrCompletesLate) {
  {
    // An erase that never ends: 15 s of polling never sees 0xFF. The fired count is read only
    // after boardSettle has taken the chip's fault into the record.
    VirtualCart cart = flashCart();
    cart.faults.erase = EraseFault::Never;
    Rig rig(std::move(cart));
    start(rig);
    cartlink::send(rig.link, eraseStream(0x008000, 0x30));
    EXPECT_FALSE(waitForErase(rig, 0x008000, 15));
    boardSettle(rig.board);
    EXPECT_GE(rig.cart.faults.fired, 1u);
  }
  {
    VirtualCart cart = flashCart();
    cart.faults.erase = EraseFault::Late;
    // A late erase ends 3,000 ms after the chip's sector erase time, which the wait must cover.
    cart.faults.eraseLateMs = 3000;
    Rig rig(std::move(cart));
    start(rig);
    const std::uint64_t start = rig.board.nowUs;
    cartlink::send(rig.link, eraseStream(0x008000, 0x30));
    EXPECT_TRUE(waitForErase(rig, 0x008000, 15));
    EXPECT_GE(rig.board.nowUs - start, timing::kS29JL032H.sectorEraseUs + 3'000'000);
    boardSettle(rig.board);
    EXPECT_GE(rig.cart.faults.fired, 1u);
  }
}

TEST(BoardFaults, NoEepromReadsZerosAndNeverReportsReady) {
  // With the EEPROM not answering, every data bit reads 0 and ready never comes. The write fails
  // at its first ready wait, and the fault fires.
  VirtualCart cart = flashCart();
  cart.faults.noEeprom = true;
  Rig rig(std::move(cart));
  start(rig);
  EXPECT_EQ(readEeprom(rig), std::vector<std::uint8_t>(kEepromSize, 0x00));
  EXPECT_FALSE(writeEeprom(rig, {0x00}));
  boardSettle(rig.board);
  EXPECT_GE(rig.cart.faults.fired, 1u);
}

TEST(BoardFaults, CartridgeWithoutEepromKeepsItsRecordEmpty) {
  VirtualCart cart = flashCart();
  // With no EEPROM fitted, the board reads unfittedEepromCells instead of the record's cells, so
  // the reads give zeros and the record stays empty.
  cart.hasEeprom = false;
  cart.eeprom.clear();
  Rig rig(std::move(cart));
  start(rig);
  EXPECT_EQ(readEeprom(rig), std::vector<std::uint8_t>(kEepromSize, 0x00));
  EXPECT_TRUE(rig.cart.eeprom.empty());
}

TEST(BoardFaults, EepromThatStaysBusy) {
  // The EEPROM never reports ready, so the first ready wait runs out after its 200 polls and the
  // write fails.
  VirtualCart cart = flashCart();
  cart.faults.eepromStaysBusy = true;
  Rig rig(std::move(cart));
  start(rig);
  EXPECT_FALSE(writeEeprom(rig, {0x00}));
  boardSettle(rig.board);
  EXPECT_GE(rig.cart.faults.fired, 1u);
}

TEST(BoardFaults, DirtyContactChangesBlocksFromTheirSecondReadInASession) {
  // The first read of 01:8000 is clean, and a read of another block comes between. The second read
  // of 01:8000 differs from the cells in exactly one bit and fires the fault once. The per-block
  // read counts start again at the next open, so that open's first read is clean.
  VirtualCart cart = flashCart();
  cart.faults.dirtyContact = true;
  Rig rig(std::move(cart));
  start(rig);
  cartlink::setControl(rig.link, 1);
  const std::vector<std::uint8_t> clean = slice(rig.cart.flash, 0x8000);
  EXPECT_EQ(block(rig, 0x018000), clean);
  EXPECT_EQ(block(rig, 0x028000), slice(rig.cart.flash, 0x10000));
  const std::vector<std::uint8_t> second = block(rig, 0x018000);
  EXPECT_NE(second, clean);
  int bitsDiffering = 0;
  for (std::uint32_t i = 0; i < kKb; ++i) bitsDiffering += std::popcount(static_cast<unsigned>(second[i] ^ clean[i]));
  EXPECT_EQ(bitsDiffering, 1);
  EXPECT_EQ(rig.cart.faults.fired, 1u);

  cartlink::close(rig.link);
  ASSERT_TRUE(cartlink::open(rig.link, cartlink::kDeviceDescription));
  cartlink::setControl(rig.link, 1);
  EXPECT_EQ(block(rig, 0x018000), clean);  // a new session
}

TEST(BoardFaults, UnplugAfterNBytesFailsEveryLaterCall) {
  VirtualCart cart = flashCart();
  // The 8 written bytes and 2 reply bytes make the 10. The read that crosses the limit fails with
  // done 2. After that, writes, reads, close and a new open all fail, and the fault fires once.
  cart.faults.unplugAfterBytes = 10;
  Rig rig(std::move(cart));
  platform::FtHandle handle = nullptr;
  char description[] = "USB ROMWRIGHT";
  ASSERT_EQ(rig.boardSide.openEx(rig.boardSide.state, description, platform::kOpenByDescription,
                                 &handle),
            0u);
  std::uint8_t on[] = {0x50, 0x01, 0x43, 0x01, 0x52, 0x00, 0x80, 0x00};  // 8 bytes
  platform::Dword done = 0;
  EXPECT_EQ(rig.boardSide.write(rig.boardSide.state, handle, on, sizeof on, &done), 0u);
  EXPECT_EQ(done, 8u);
  std::vector<std::uint8_t> buffer(kKb);
  // Two more bytes cross, then the device is gone.
  EXPECT_NE(rig.boardSide.read(rig.boardSide.state, handle, buffer.data(), kKb, &done), 0u);
  EXPECT_EQ(done, 2u);
  EXPECT_NE(rig.boardSide.write(rig.boardSide.state, handle, on, 2, &done), 0u);
  EXPECT_EQ(done, 0u);
  EXPECT_NE(rig.boardSide.read(rig.boardSide.state, handle, buffer.data(), 1, &done), 0u);
  EXPECT_EQ(done, 0u);
  EXPECT_NE(rig.boardSide.close(rig.boardSide.state, handle), 0u);
  EXPECT_NE(rig.boardSide.openEx(rig.boardSide.state, description, platform::kOpenByDescription,
                                 &handle),
            0u);
  EXPECT_EQ(rig.cart.faults.fired, 1u);
}

// The board stops taking and sending bytes but stays connected: reads come
// back short once the read timeout has passed, the bridge's receive buffer
// takes 256 more bytes and then writes come back short after the write
// timeout. A host that set no timeouts would wait for ever: a violation.
TEST(BoardFaults, StallAfterNBytesAnswersNothingMoreButStaysConnected) {
  // The stall fires on the same 10 bytes. With timeouts set, each short read or write costs its
  // timeout on the clock. Without them, no time is charged for the wait and each blocked call is a
  // violation: the 1 KB read, the 300-byte write, the 4-byte write and the 1-byte read make 4. The
  // first read's 16 ms is the default latency timer.
  struct Case {
    const char* what;
    platform::Dword timeoutMs;
    std::size_t violations;
  };
  for (const Case& c : {Case{"timeouts set", 5000, 0}, Case{"no timeouts", 0, 4}}) {
    SCOPED_TRACE(c.what);
    VirtualCart cart = flashCart();
    cart.faults.stallAfterBytes = 10;
    Rig rig(std::move(cart));
    platform::FtHandle handle = nullptr;
    char description[] = "USB ROMWRIGHT";
    ASSERT_EQ(rig.boardSide.openEx(rig.boardSide.state, description, platform::kOpenByDescription,
                                   &handle),
              0u);
    ASSERT_EQ(rig.boardSide.setTimeouts(rig.boardSide.state, handle, c.timeoutMs, c.timeoutMs), 0u);
    const std::uint64_t waitUs = std::uint64_t{c.timeoutMs} * 1000;
    std::uint8_t on[] = {0x50, 0x01, 0x43, 0x01, 0x52, 0x00, 0x80, 0x00};  // 8 bytes
    platform::Dword done = 0;
    EXPECT_EQ(rig.boardSide.write(rig.boardSide.state, handle, on, sizeof on, &done), 0u);
    EXPECT_EQ(done, 8u);

    // Two bytes of the block come back, then nothing.
    std::vector<std::uint8_t> buffer(kKb);
    std::uint64_t before = rig.board.nowUs;
    EXPECT_EQ(rig.boardSide.read(rig.boardSide.state, handle, buffer.data(), kKb, &done), 0u);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(rig.board.nowUs - before, 2u + (c.timeoutMs != 0 ? waitUs : 16'000u));
    EXPECT_EQ(slice(buffer, 0, 2), slice(rig.cart.flash, 0, 2));
    EXPECT_TRUE(rig.board.stalled);

    // The bridge holds 256 bytes that never reach the firmware.
    std::vector<std::uint8_t> block(300, 0x52);
    before = rig.board.nowUs;
    EXPECT_EQ(rig.boardSide.write(rig.boardSide.state, handle, block.data(), 300, &done), 0u);
    // The first 256 bytes fill the bridge's receive buffer and go into heldInBridge; the rest of
    // that write and all later writes come back with done 0.
    EXPECT_EQ(done, 256u);
    EXPECT_EQ(rig.board.nowUs - before, 256u + waitUs);
    std::uint8_t off[] = {0x43, 0x00, 0x50, 0x00};
    EXPECT_EQ(rig.boardSide.write(rig.boardSide.state, handle, off, 4, &done), 0u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(rig.board.heldInBridge, std::vector<std::uint8_t>(256, 0x52));
    EXPECT_EQ(rig.boardSide.read(rig.boardSide.state, handle, buffer.data(), 1, &done), 0u);
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(rig.board.slotPowered);  // the power-off never reached the firmware

    // Still connected: the device closes and opens again.
    EXPECT_EQ(rig.boardSide.close(rig.boardSide.state, handle), 0u);
    EXPECT_EQ(rig.boardSide.openEx(rig.boardSide.state, description, platform::kOpenByDescription,
                                   &handle),
              0u);
    EXPECT_EQ(rig.cart.faults.fired, 1u);
    EXPECT_EQ(rig.cart.violations.size(), c.violations) << violationsText(rig.cart);
  }
}

// ---- the driver table -----------------------------------------------------

TEST(BoardDriver, OpensOnlyByItsDescriptionAndOnlyOnce) {
  // A wrong description fails, and so does the right one with a flag other than
  // kOpenByDescription. While the device is open a second open fails, and a second close of the
  // same handle fails.
  Rig rig(flashCart());
  platform::FtHandle handle = nullptr;
  char wrong[] = "USB SOMETHING";
  char right[] = "USB ROMWRIGHT";
  EXPECT_NE(rig.boardSide.openEx(rig.boardSide.state, wrong, platform::kOpenByDescription, &handle), 0u);
  EXPECT_NE(rig.boardSide.openEx(rig.boardSide.state, right, 1, &handle), 0u);
  ASSERT_EQ(rig.boardSide.openEx(rig.boardSide.state, right, platform::kOpenByDescription, &handle), 0u);
  platform::FtHandle again = nullptr;
  EXPECT_NE(rig.boardSide.openEx(rig.boardSide.state, right, platform::kOpenByDescription, &again), 0u);
  EXPECT_EQ(rig.boardSide.close(rig.boardSide.state, handle), 0u);
  EXPECT_NE(rig.boardSide.close(rig.boardSide.state, handle), 0u);
}

TEST(BoardDriver, ReadingMoreThanTheRepliesIsAViolation) {
  // Without a read timeout the driver would wait for ever; with the link's
  // 5 s timeout the read returns short once that time has passed.
  struct Case {
    const char* what;
    bool driverSetsTimeouts;
    const char* says;
    std::uint64_t waitedUs;
  };
  for (const Case& c : {Case{"no timeouts", false, "wait for ever", 2'000u},
                        Case{"the link's timeouts", true, "times out", 5'000'000u}}) {
    SCOPED_TRACE(c.what);
    Rig rig(flashCart());
    if (!c.driverSetsTimeouts) rig.driver.setTimeouts = nullptr;
    start(rig);
    cartlink::setControl(rig.link, 1);
    cartlink::send(rig.link, readByteStream(0x008000));
    std::uint8_t buffer[4];
    const std::uint64_t before = rig.board.nowUs;
    EXPECT_EQ(cartlink::receive(rig.link, buffer, 4).done, 1u);
    EXPECT_EQ(rig.board.nowUs - before, 1u + c.waitedUs);
    ASSERT_EQ(rig.cart.violations.size(), 1u);
    EXPECT_NE(rig.cart.violations[0].find(c.says), std::string::npos) << rig.cart.violations[0];
  }
}

TEST(BoardDriver, SettingsNeedTheOpenDeviceAndAValidLatency) {
  // Settings on a handle other than the open one fail. A latency of 0 is refused and leaves the
  // default in place; 255 is taken as 255 ms.
  Rig rig(flashCart());
  int notOpen = 0;
  EXPECT_NE(rig.boardSide.setLatencyTimer(rig.boardSide.state, &notOpen, 2), 0u);
  EXPECT_NE(rig.boardSide.setTimeouts(rig.boardSide.state, &notOpen, 5000, 5000), 0u);
  platform::FtHandle handle = nullptr;
  char description[] = "USB ROMWRIGHT";
  ASSERT_EQ(rig.boardSide.openEx(rig.boardSide.state, description, platform::kOpenByDescription,
                                 &handle),
            0u);
  EXPECT_NE(rig.boardSide.setLatencyTimer(rig.boardSide.state, handle, 0), 0u);
  EXPECT_EQ(rig.board.latencyTimerUs, timing::kUsbLatencyTimerUs);
  EXPECT_EQ(rig.boardSide.setLatencyTimer(rig.boardSide.state, handle, 255), 0u);
  EXPECT_EQ(rig.board.latencyTimerUs, 255'000u);
}

}  // namespace
}  // namespace vprog
