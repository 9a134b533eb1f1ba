/*
 * Tests the cartridge file's round trips, its refusals and the way saves behave. A flash cartridge
 * and a small game cartridge are taken through encodeCart, decodeCart, saveCartFile and
 * loadCartFile. Damaged, truncated, foreign, old-format and inconsistent files must be refused or
 * read as specified, and a refused decode must leave the target cartridge as it was. Saves are
 * tried against FIFOs, folders, links, read-only files, missing folders and a file size limit.
 * expectSame compares cartridges field by field, and findTag with reseal lets a test change one
 * byte of a file and still get past the CRC to the check it aims at.
 */
#include "virtual_programmer/cart_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <random>

#include "platform/testing/program_run.h"
#include "virtual_programmer/flash_chip.h"

namespace vprog {
namespace {

namespace fs = std::filesystem;

using platform::testing::folderEntries;
using platform::testing::TempDir;
using platform::testing::readWholeFile;
using platform::testing::writeWholeFile;


// Gives every fault field a value other than its default, so a round trip writes and reads the
// FLTS section and each of the optional STOP, STAL and FLKY sections.
Faults everyFault() {
  Faults f;
  // The last block checkCart accepts. The flash is 4096 KB (the "flash not 4 MB" case below
  // reports half of it as 2048 KB), so there are 4096 one-KB blocks, and 4096 itself is refused.
  f.failingBlock = 4095;
  f.failingBlockStatus = 0x81;
  f.erase = EraseFault::Late;
  f.eraseLateMs = 123456;
  f.noEeprom = true;
  f.eepromStaysBusy = true;
  f.dirtyContact = true;
  f.unplugAfterBytes = 0x123456789ull;
  f.signalAfterBytes = 0x2345678ull;
  // One of the three stop signals checkCart allows once signalAfterBytes is nonzero.
  f.signalNumber = SIGTERM;
  f.stallAfterBytes = 0x98765432ull;
  // A quarter of reads, inside the 1 to 1000000 per million that the decoder accepts.
  f.flakyPerMillion = 250000;
  f.flakySeed = 0xCAFE;
  f.fired = 77;
  return f;
}

// A flash cartridge that passes checkCart with its flash, EEPROM and save RAM all filled, so its
// file holds FLSH, EEPR and SRAM sections besides the fault sections.
VirtualCart flashCart() {
  VirtualCart cart;
  cart.kind = CartKind::Flash;
  // These ids are row 5 of format 1's frozen list, so the format 1 test can reuse this cartridge
  // for that row unchanged.
  cart.chip = {0x01, 0x56};  // Spansion S29JL032H-22
  cart.flash.assign(kFlashSize, 0xFF);
  // Marks one byte in every 4099. As 4099 is not a multiple of 1024, the marks fall at a different
  // offset in each 1 KB block: 0, then 4 KB + 3, then 8 KB + 6.
  for (std::uint32_t i = 0; i < kFlashSize; i += 4099) cart.flash[i] = static_cast<std::uint8_t>(i >> 3);
  // The last byte differs from erased 0xFF, so a flash section that lost its final byte would not
  // load the same.
  cart.flash.back() = 0x00;
  // 128 bytes, the fitted size checkCart demands. The "eeprom missing" case below shows this
  // cartridge counts as having an EEPROM fitted, so an empty one is refused.
  cart.eeprom.assign(128, 0xFF);
  cart.eeprom[0] = 0x70;
  cart.eeprom[1] = '/';
  // 8 KB, one of the 0, 2, 8 or 32 KB save RAM sizes a flash cartridge may have.
  cart.sram.assign(8 * 1024, 0x5A);
  cart.faults = everyFault();
  // The empty second entry checks that a violation of length zero survives as its own list item.
  cart.violations = {"block write at 05:8400 while an erase was running", ""};
  return cart;
}

// Small enough that every truncation of its file can be tried.
VirtualCart smallGameCart() {
  // Has no flash and no EEPROM, so its file has no FLSH or EEPR section, only 48 bytes of ROM and
  // a few bytes of each RAM.
  VirtualCart cart;
  cart.kind = CartKind::Game;
  // ExHiRom is the highest map mode the decoder accepts, so the map mode is stored at its upper
  // bound.
  cart.mapMode = MapMode::ExHiRom;
  cart.hasEeprom = false;
  for (int i = 0; i < 48; ++i) cart.rom.push_back(static_cast<std::uint8_t>(i * 7));
  // Odd sizes are fine for a game cartridge, whose RAMs have only an upper limit of 128 KB.
  cart.sram = {1, 2, 3, 4, 5};
  cart.superFxRam = {9, 8, 7};
  cart.faults.dirtyContact = true;
  cart.faults.unplugAfterBytes = 4096;
  cart.faults.fired = 2;
  cart.violations = {"control 0x07", "read at 7E:0000"};
  return cart;
}

// Compares field by field, so a failure names the field that differs.
void expectSame(const VirtualCart& a, const VirtualCart& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.chip.manufacturer, b.chip.manufacturer);
  EXPECT_EQ(a.chip.device, b.chip.device);
  EXPECT_EQ(a.mapMode, b.mapMode);
  EXPECT_EQ(a.hasEeprom, b.hasEeprom);
  EXPECT_TRUE(a.flash == b.flash);
  EXPECT_EQ(a.eeprom, b.eeprom);
  EXPECT_EQ(a.rom, b.rom);
  EXPECT_EQ(a.sram, b.sram);
  EXPECT_EQ(a.superFxRam, b.superFxRam);
  EXPECT_EQ(a.faults.failingBlock, b.faults.failingBlock);
  EXPECT_EQ(a.faults.failingBlockStatus, b.faults.failingBlockStatus);
  EXPECT_EQ(a.faults.erase, b.faults.erase);
  EXPECT_EQ(a.faults.eraseLateMs, b.faults.eraseLateMs);
  EXPECT_EQ(a.faults.noEeprom, b.faults.noEeprom);
  EXPECT_EQ(a.faults.eepromStaysBusy, b.faults.eepromStaysBusy);
  EXPECT_EQ(a.faults.dirtyContact, b.faults.dirtyContact);
  EXPECT_EQ(a.faults.unplugAfterBytes, b.faults.unplugAfterBytes);
  EXPECT_EQ(a.faults.signalAfterBytes, b.faults.signalAfterBytes);
  EXPECT_EQ(a.faults.signalNumber, b.faults.signalNumber);
  EXPECT_EQ(a.faults.stallAfterBytes, b.faults.stallAfterBytes);
  EXPECT_EQ(a.faults.flakyPerMillion, b.faults.flakyPerMillion);
  EXPECT_EQ(a.faults.flakySeed, b.faults.flakySeed);
  EXPECT_EQ(a.faults.fired, b.faults.fired);
  EXPECT_EQ(a.violations, b.violations);
}

// The CRC is put right again after an edit, so that the check behind it is reached.
void reseal(std::vector<std::uint8_t>& bytes) {
  // The CRC is the last 4 bytes and covers everything before them. The edit must keep the header's
  // content length in step with the file size; otherwise the decoder reports truncation or extra
  // bytes before it reaches the CRC.
  std::size_t at = bytes.size() - 4;
  std::uint32_t crc = crc32(bytes.data(), at);
  // Stored little-endian, as encodeCart writes it.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

// Finds the first occurrence of the four tag characters after the 16-byte header. Callers add 4 to
// reach the section's length field and 8 to reach its payload.
std::size_t findTag(const std::vector<std::uint8_t>& bytes, const char* tag) {
  std::string s(bytes.begin(), bytes.end());
  std::size_t at = s.find(tag, 16);
  EXPECT_NE(at, std::string::npos) << tag;
  return at;
}

TEST(CartFile, Crc32MatchesTheZipCheckValue) {
  const char text[] = "123456789";
  // The standard CRC-32 check value for the nine ASCII digits.
  EXPECT_EQ(crc32(reinterpret_cast<const std::uint8_t*>(text), 9), 0xCBF43926u);

  // The eight-bytes-a-step loop against the plain bit-by-bit definition, for
  // every length around its step and from every alignment.
  auto bitwise = [](const std::uint8_t* data, std::size_t size) {
    // The reference works one bit at a time: it starts at all ones, shifts each input bit out
    // through the reflected polynomial and inverts the result at the end.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
      c ^= data[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
  };
  std::vector<std::uint8_t> bytes(300);
  // 167 is odd, so i * 167 modulo 256 runs through all 256 byte values before it repeats.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 167 + 13);
  // Every start offset from 0 to 7 with every length up to 40 minus it, so each alignment meets
  // lengths below, at and across several 8-byte steps.
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t size = 0; size + start <= 40; ++size)
      EXPECT_EQ(crc32(bytes.data() + start, size), bitwise(bytes.data() + start, size))
          << start << "+" << size;
  }
  EXPECT_EQ(crc32(bytes.data(), bytes.size()), bitwise(bytes.data(), bytes.size()));
}

TEST(CartFile, FlashAndGameCartridgesSurviveSaveAndLoad) {
  TempDir dir;
  // Both cartridges are saved to one path, so the second save replaces the first file.
  for (const VirtualCart& original : {flashCart(), smallGameCart()}) {
    std::string path = dir.file("cart.vcart");
    platform::Status status;
    ASSERT_TRUE((status = saveCartFile(path, original)).ok()) << status.message;
    VirtualCart loaded;
    ASSERT_TRUE((status = loadCartFile(path, loaded)).ok()) << status.message;
    expectSame(original, loaded);
    // A save writes exactly encodeCart's bytes.
    EXPECT_EQ(readWholeFile(path), encodeCart(original));
  }
  // No temporary file from either save remains.
  EXPECT_EQ(folderEntries(dir.path), std::vector<std::string>{"cart.vcart"});
}

// A fault added after the first files has a section of its own, written only
// when set, so that a cartridge without it is still read by older tools.
TEST(CartFile, TheStallFaultIsWrittenOnlyWhenSet) {
  VirtualCart cart = smallGameCart();
  const std::vector<std::uint8_t> without = encodeCart(cart);
  // stallAfterBytes is still zero here, so the STAL tag must not appear.
  EXPECT_EQ(std::string(without.begin(), without.end()).find("STAL"), std::string::npos);
  cart.faults.stallAfterBytes = 4096;
  VirtualCart loaded;
  platform::Status status;
  ASSERT_TRUE((status = decodeCart(encodeCart(cart), loaded)).ok()) << status.message;
  EXPECT_EQ(loaded.faults.stallAfterBytes, 4096u);
  // flakyPerMillion is zero in this cartridge too, so FLKY is absent as well.
  EXPECT_EQ(std::string(without.begin(), without.end()).find("FLKY"), std::string::npos);
}

// The file as format 1 wrote it: the chip as a row number where format 2
// keeps its two ids.
std::vector<std::uint8_t> asFormat1(std::vector<std::uint8_t> bytes, std::int32_t row) {
  // In the CART payload, the two id bytes after kind and map mode become a 4-byte little-endian
  // row. The payload grows from 5 to 7 bytes and the file grows by 2.
  const std::size_t cart = findTag(bytes, "CART");
  const std::size_t ids = cart + 8 + 2;  // after kind and map mode
  const auto v = static_cast<std::uint32_t>(row);
  const std::uint8_t rowBytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                    static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  bytes.erase(bytes.begin() + static_cast<long>(ids), bytes.begin() + static_cast<long>(ids + 2));
  bytes.insert(bytes.begin() + static_cast<long>(ids), rowBytes, rowBytes + 4);
  // Writing only the low byte is enough, as the higher bytes of the old length 5 are already zero.
  bytes[cart + 4] = 7;  // section length
  // Likewise only the low byte of the version changes, from 2 to 1.
  bytes[8] = 1;         // format version
  // Recomputed because the file grew: everything between the 16-byte header and the 4-byte CRC.
  const std::uint32_t content = static_cast<std::uint32_t>(bytes.size() - 16 - 4);
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(content >> (8 * i));
  reseal(bytes);
  return bytes;
}

// Files of format 1 still load: their chip rows are the chips listed then,
// whatever order the board's list has now, and they are saved by ids.
TEST(CartFile, AFormat1FileNamesItsChipByTheRowsOfThatFormat) {
  struct Case {
    std::int32_t row;
    FlashChipId chip;
  };
  // Rows from across the frozen table, including the first, the last and row 5, where flashCart's
  // own chip sits.
  const Case cases[] = {
      {0, {0x1F, 0xC8}}, {1, {0x1F, 0xC9}}, {2, {0x01, 0x55}}, {5, {0x01, 0x56}},
      {8, {0xDA, 0x7E}}, {9, {0x01, 0xF9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    VirtualCart loaded;
    platform::Status status;
    ASSERT_TRUE((status = decodeCart(asFormat1(encodeCart(flashCart()), c.row), loaded)).ok()) << status.message;
    EXPECT_EQ(loaded.chip.manufacturer, c.chip.manufacturer);
    EXPECT_EQ(loaded.chip.device, c.chip.device);
    VirtualCart want = flashCart();
    want.chip = c.chip;
    expectSame(want, loaded);
    // Saving again writes format 2 with ids, identical to encoding the wanted cartridge directly.
    const std::vector<std::uint8_t> saved = encodeCart(loaded);
    EXPECT_EQ(saved[8], kCartFileVersion);
    EXPECT_EQ(saved, encodeCart(want));
  }

  // 10 is one past the last of the 10 rows. -1 is stored as 0xFFFFFFFF and read back signed. Both
  // are refused for a flash cartridge.
  for (std::int32_t row : {10, -1}) {
    VirtualCart untouched = smallGameCart();
    platform::Status status;
    EXPECT_FALSE((status = decodeCart(asFormat1(encodeCart(flashCart()), row), untouched)).ok());
    EXPECT_NE(status.message.find("chip row " + std::to_string(row) + " is not in 0 to 9"), std::string::npos) << status.message;
    // The refused decode left the target as it was.
    expectSame(untouched, smallGameCart());
  }
  // A game cartridge has no flash chip: no row it stored is refused.
  VirtualCart game;
  platform::Status status;
  // Row 77 is out of range, but for a game cartridge the decoder ignores the row and the chip
  // keeps its default.
  EXPECT_TRUE((status = decodeCart(asFormat1(encodeCart(smallGameCart()), 77), game)).ok()) << status.message;
  expectSame(game, smallGameCart());
}

TEST(CartFile, AFlashCartridgeWithoutEepromNeedsNoEepromBytes) {
  // Both changes are needed: clearing the EEPROM alone is refused, as the "eeprom missing" case
  // shows. With hasEeprom false, encodeCart writes no EEPR section and the decoded EEPROM stays
  // empty.
  VirtualCart cart = flashCart();
  cart.hasEeprom = false;
  cart.eeprom.clear();
  VirtualCart loaded;
  platform::Status status;
  ASSERT_TRUE((status = decodeCart(encodeCart(cart), loaded)).ok()) << status.message;
  expectSame(cart, loaded);
}

TEST(CartFile, RefusesBadFilesAndLeavesTheCartridgeAlone) {
  const std::vector<std::uint8_t> good = encodeCart(smallGameCart());
  using Edit = std::function<void(std::vector<std::uint8_t>&)>;
  // encodeCart does no checking, so an inconsistent cartridge still becomes a well-formed file,
  // and decodeCart's call to checkCart is what refuses it.
  auto fromCart = [](std::function<void(VirtualCart&)> change) -> Edit {
    return [change](std::vector<std::uint8_t>& bytes) {
      VirtualCart cart = flashCart();
      change(cart);
      bytes = encodeCart(cart);
    };
  };
  // Changes one payload byte, then reseals, so the CRC passes and the section's own decoder sees
  // the byte.
  auto patchByte = [](const char* tag, std::size_t offsetInPayload, std::uint8_t value) -> Edit {
    return [=](std::vector<std::uint8_t>& bytes) {
      bytes[findTag(bytes, tag) + 8 + offsetInPayload] = value;
      reseal(bytes);
    };
  };
  struct Case {
    const char* name;
    Edit edit;
    const char* message;
  };
  // patchByte offsets follow the payload layouts. In CART, kind is at 0, map mode at 1 and the
  // EEPROM flag at 4, after the two chip ids. In FLTS, the erase fault is at 5, after the 4-byte
  // failing block and its status byte. In VIOL, the first length is at 4, after the count.
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "truncated"},
      {"foreign", [](auto& b) { b.assign({'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); },
       "not a virtual cartridge file"},
      {"newer", [](auto& b) { b[8] = static_cast<std::uint8_t>(kCartFileVersion + 1); }, "newer version"},
      {"version 0", [](auto& b) { b[8] = 0; }, "version 0"},
      {"crc", [](auto& b) { b[30] ^= 0x01; }, "CRC"},
      {"crc itself", [](auto& b) { b.back() ^= 0x80; }, "CRC"},
      {"truncated", [](auto& b) { b.pop_back(); }, "truncated"},
      {"trailing", [](auto& b) { b.push_back(0); }, "after the end"},
      {"unknown section", [](auto& b) { std::copy_n("XTRA", 4, b.begin() + findTag(b, "VIOL")); reseal(b); },
       "unknown section \"XTRA\""},
      {"duplicate section", [](auto& b) { std::copy_n("SRAM", 4, b.begin() + findTag(b, "SFXR")); reseal(b); },
       "appears twice"},
      {"unknown kind", patchByte("CART", 0, 3), "kind"},
      {"unknown map", patchByte("CART", 1, 3), "map mode"},
      {"bad flag", patchByte("CART", 4, 2), "not 0 or 1"},
      {"unknown erase fault", patchByte("FLTS", 5, 3), "erase fault"},
      {"violation cut off", patchByte("VIOL", 4, 200), "cut off"},
      {"stop signal without bytes",
       [](auto& b) {
         // Needs a STOP section, which flashCart's faults produce. Zeroing its 8-byte count keeps
         // the section well-formed in size.
         b = encodeCart(flashCart());
         std::fill_n(b.begin() + static_cast<long>(findTag(b, "STOP") + 8), 8, 0);
         reseal(b);
       },
       "without a byte count"},
      {"signal that is no stop signal", fromCart([](VirtualCart& c) { c.faults.signalNumber = 9; }),
       "signal 9 is not"},
      {"stall section size",
       [](auto& b) {
         b = encodeCart(flashCart());
         // Sets the STAL length from 8 to 9. The section then takes one byte of the next one, and
         // the size check refuses it before the payload is read.
         b[findTag(b, "STAL") + 4] = 9;
         reseal(b);
       },
       "stall section is 9 bytes"},
      {"flash not 4 MB", fromCart([](VirtualCart& c) { c.flash.resize(kFlashSize / 2); }), "flash is 2048 KB"},
      {"flash sram 4 KB", fromCart([](VirtualCart& c) { c.sram.resize(4096); }), "save RAM is 4 KB"},
      {"flash sram odd", fromCart([](VirtualCart& c) { c.sram.resize(2047); }), "save RAM is 2047 bytes"},
      {"eeprom 64", fromCart([](VirtualCart& c) { c.eeprom.resize(64); }), "EEPROM is 64 bytes"},
      {"eeprom missing", fromCart([](VirtualCart& c) { c.eeprom.clear(); }), "EEPROM is 0 bytes"},
      {"chip without a model", fromCart([](VirtualCart& c) { c.chip = {0x01, 0xFF}; }),
       "no flash chip known with manufacturer 0x01, device 0xFF"},
      {"failing block", fromCart([](VirtualCart& c) { c.faults.failingBlock = 4096; }), "failing block 4096"},
      {"flash with rom", fromCart([](VirtualCart& c) { c.rom = {1}; }), "no mask ROM"},
      {"rom over 8 MB",
       fromCart([](VirtualCart& c) {
         // Emptying the flash and EEPROM first makes the ROM size the first check to fail.
         c.kind = CartKind::Game;
         c.flash.clear();
         c.eeprom.clear();
         // 8388609 bytes is not a multiple of 1024, so the message gives bytes rather than KB.
         c.rom.assign((8u << 20) + 1, 0);
       }),
       "ROM is 8388609 bytes"},
      {"game without rom",
       fromCart([](VirtualCart& c) {
         // With no ROM, 0 divides evenly by 1024, so the message reads "0 KB".
         c.kind = CartKind::Game;
         c.flash.clear();
         c.eeprom.clear();
       }),
       "ROM is 0 KB"},
      {"game sram 129 KB",
       fromCart([](VirtualCart& c) {
         c.kind = CartKind::Game;
         c.flash.clear();
         c.eeprom.clear();
         // A valid ROM, so that the save RAM limit is the check reached.
         c.rom.assign(1024, 0);
         c.sram.assign(129 * 1024, 0);
       }),
       "at most 128 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = good;
    c.edit(bytes);
    // The target starts as another cartridge with an extra violation. Finding both unchanged shows
    // decodeCart wrote nothing when it refused.
    VirtualCart cart = smallGameCart();
    cart.violations.push_back("sentinel");
    platform::Status status;
    EXPECT_FALSE((status = decodeCart(bytes, cart)).ok());
    EXPECT_NE(status.message.find(c.message), std::string::npos) << status.message;
    EXPECT_EQ(cart.violations.back(), "sentinel");
    EXPECT_EQ(cart.rom, smallGameCart().rom);
  }
}

TEST(CartFile, EveryTruncationIsRefused) {
  const std::vector<std::uint8_t> good = encodeCart(smallGameCart());
  // Every prefix from empty to one byte short. Prefixes of 1 to 7 bytes match the magic as far as
  // they go, so they reach the size check and read as truncated rather than foreign.
  for (std::size_t length = 0; length < good.size(); ++length) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    VirtualCart cart;
    platform::Status status;
    EXPECT_FALSE((status = decodeCart(cut, cart)).ok()) << length;
    EXPECT_NE(status.message.find("truncated"), std::string::npos) << length << ": " << status.message;
  }
}

TEST(CartFile, ByteFlipsAreRefusedOrLoadConsistently) {
  const std::vector<std::uint8_t> good = encodeCart(smallGameCart());
  // A fixed seed makes every run try the same flips.
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> position(0, good.size() - 1);
  std::uniform_int_distribution<int> bit(0, 7);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> bytes = good;
    // One, two or three flips, in turn.
    int flips = 1 + round % 3;
    for (int i = 0; i < flips; ++i) bytes[position(random)] ^= static_cast<std::uint8_t>(1u << bit(random));
    // Flips of the same bit cancel out, leaving nothing to test.
    if (bytes == good) continue;
    VirtualCart cart;
    platform::Status status;
    // Damage alone never gets past the CRC ...
    EXPECT_FALSE((status = decodeCart(bytes, cart)).ok()) << round;
    // ... and with the CRC made to fit, the content checks refuse it or it
    // loads as a cartridge that is stored again byte for byte.
    if (bytes.size() >= 20 && bytes[8] == 1 && bytes[9] == 0 && bytes[10] == 0 && bytes[11] == 0) {
      reseal(bytes);
      // With the CRC made to fit, a file that loads must pass checkCart and encode back to the
      // same bytes, so the decoder accepts only what encodeCart could have written.
      if ((status = decodeCart(bytes, cart)).ok()) {
        EXPECT_TRUE((status = checkCart(cart)).ok()) << status.message;
        EXPECT_EQ(encodeCart(cart), bytes) << round;
      } else {
        EXPECT_FALSE(status.message.empty());
      }
    }
  }
}

TEST(CartFile, LoadNamesThePathAndRefusesWhatIsNoFile) {
  TempDir dir;
  platform::Status status;
  VirtualCart cart;
  EXPECT_FALSE((status = loadCartFile(dir.file("missing.vcart"), cart)).ok());
  // An open that fails with ENOENT is worded "no such file" after the path.
  EXPECT_EQ(status.message, dir.file("missing.vcart") + ": no such file");

  std::vector<std::uint8_t> bytes = encodeCart(smallGameCart());
  // Half the file still starts with the magic and fails at the size check.
  bytes.resize(bytes.size() / 2);
  writeWholeFile(dir.file("short.vcart"), bytes);
  EXPECT_FALSE((status = loadCartFile(dir.file("short.vcart"), cart)).ok());
  EXPECT_EQ(status.message.rfind(dir.file("short.vcart") + ": truncated", 0), 0u) << status.message;

  // Would block on open or read if it were taken for a file; on Windows a
  // device name stands in for the FIFO.
#ifdef _WIN32
  EXPECT_FALSE((status = loadCartFile("NUL", cart)).ok());
#else
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_FALSE((status = loadCartFile(dir.file("fifo"), cart)).ok());
#endif
  EXPECT_NE(status.message.find("not a regular file"), std::string::npos) << status.message;
  // A folder is refused with the same reason.
  EXPECT_FALSE((status = loadCartFile(dir.path, cart)).ok());
  EXPECT_NE(status.message.find("not a regular file"), std::string::npos) << status.message;
}

TEST(CartFile, SaveNeverReplacesWhatIsNotARegularFile) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and symbolic links: POSIX only; Windows device names and folders have their own files test";
#else
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(fs::create_directory(dir.file("folder")));
  // A link to a folder. A save follows a link only to a regular file or a new name.
  fs::create_symlink(dir.file("folder"), dir.file("folder-link"));

  const std::vector<std::string> before = folderEntries(dir.path);
  struct Case {
    const char* name;
    fs::file_type type;
  };
  for (const Case& c : {Case{"fifo", fs::file_type::fifo}, Case{"folder", fs::file_type::directory},
                        Case{"folder-link", fs::file_type::symlink}}) {
    SCOPED_TRACE(c.name);
    platform::Status status;
    EXPECT_FALSE((status = saveCartFile(dir.file(c.name), smallGameCart())).ok());
    EXPECT_NE(status.message.find("not a regular file"), std::string::npos) << status.message;
    // symlink_status does not follow links, so each entry, the link included, is checked to be
    // still of its own type.
    EXPECT_EQ(fs::symlink_status(dir.file(c.name)).type(), c.type);
  }
  EXPECT_EQ(folderEntries(dir.path), before);
  // The save placed nothing inside the folder the link leads to.
  EXPECT_TRUE(folderEntries(dir.file("folder")).empty());
#endif
}

// A link stands for the file it leads to, existing or not yet; the link stays.
TEST(CartFile, SaveThroughALinkReplacesOrCreatesTheFileBehindIt) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
  TempDir dir;
  ASSERT_TRUE(fs::create_directory(dir.file("carts")));
  platform::Status status;
  ASSERT_TRUE((status = saveCartFile(dir.file("carts/old.vcart"), smallGameCart())).ok()) << status.message;
  // Relative targets resolve from the link's folder, so both links lead into carts/. old.vcart
  // exists there, and new.vcart does not yet.
  fs::create_symlink("carts/old.vcart", dir.file("old-link"));
  fs::create_symlink("carts/new.vcart", dir.file("new-link"));
  for (const char* link : {"old-link", "new-link"}) {
    SCOPED_TRACE(link);
    ASSERT_TRUE((status = saveCartFile(dir.file(link), flashCart())).ok()) << status.message;
    // The save replaced the file behind the link, and the link itself stays.
    EXPECT_TRUE(fs::is_symlink(dir.file(link)));
    VirtualCart loaded;
    ASSERT_TRUE((status = loadCartFile(dir.file(link), loaded)).ok()) << status.message;
    expectSame(flashCart(), loaded);
  }
  // new.vcart was created through new-link.
  EXPECT_EQ(folderEntries(dir.file("carts")), (std::vector<std::string>{"new.vcart", "old.vcart"}));
#endif
}

// As a user the file modes apply to; the folder is open to everyone, so only
// the file's own protection can stop the save.
TEST(CartFile, AFileTheUserMayNotWriteIsNotReplaced) {
  TempDir dir;
  const std::string path = dir.file("cart.vcart");
  platform::Status status;
  ASSERT_TRUE((status = saveCartFile(path, smallGameCart())).ok()) << status.message;
#ifdef _WIN32
  // The read-only attribute protects it; the save runs as the test itself.
  ASSERT_TRUE(SetFileAttributesW(fs::path(path).c_str(), FILE_ATTRIBUTE_READONLY));
#else
  // Run as root, the save would not be stopped by the file's mode bits, so it runs as an ordinary
  // user who owns the folder.
  platform::testing::giveToOrdinaryUser(dir.path);
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
#endif
  const std::vector<std::uint8_t> before = readWholeFile(path);
  int refused = platform::testing::runAsOrdinaryUser([&] {
    const platform::Status saved = saveCartFile(path, flashCart());
    // The only accepted outcome is FileFailed, with the path followed by the system's permission
    // message.
    return saved.code == platform::StatusCode::FileFailed && saved.message == path + ": Permission denied";
  });
  EXPECT_EQ(refused, 0);
  // The protected file is byte for byte as before.
  EXPECT_EQ(readWholeFile(path), before);
  EXPECT_EQ(folderEntries(dir.path), std::vector<std::string>{"cart.vcart"});
}

TEST(CartFile, SaveIntoAMissingFolderFailsAndCreatesNothing) {
  TempDir dir;
  platform::Status status;
  EXPECT_FALSE((status = saveCartFile(dir.file("no/such/folder/cart.vcart"), smallGameCart())).ok());
  // The temporary file is made in the target's folder, so a missing folder fails at that first
  // step.
  EXPECT_NE(status.message.find("cannot create a temporary file"), std::string::npos) << status.message;
  EXPECT_TRUE(folderEntries(dir.path).empty());
}

TEST(CartFile, AnInconsistentCartridgeIsNotSaved) {
  TempDir dir;
  std::string path = dir.file("cart.vcart");
  platform::Status status;
  ASSERT_TRUE((status = saveCartFile(path, smallGameCart())).ok()) << status.message;
  VirtualCart bad = flashCart();
  // 3000 bytes is not a multiple of 1024, so checkCart refuses the cartridge before anything is
  // written.
  bad.sram.resize(3000);
  EXPECT_FALSE((status = saveCartFile(path, bad)).ok());
  EXPECT_NE(status.message.find("save RAM"), std::string::npos) << status.message;
  EXPECT_EQ(readWholeFile(path), encodeCart(smallGameCart()));
}

// A write that fails halfway (here: the file size limit, in a child process
// so the limit stays there) leaves the old file as it was and no temporary
// file behind.
TEST(CartFile, AFailedWriteLeavesTheOldFile) {
#ifdef _WIN32
  GTEST_SKIP() << "fork and a file size limit: POSIX only";
#else
  TempDir dir;
  std::string path = dir.file("cart.vcart");
  const platform::Status first = saveCartFile(path, smallGameCart());
  ASSERT_TRUE(first.ok()) << first.message;
  const std::vector<std::uint8_t> before = readWholeFile(path);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    // 1 MB is below the 4 MB of flash the save must write, so the write fails partway.
    rlimit limit{1u << 20, 1u << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    const platform::Status saved = saveCartFile(path, flashCart());
    bool named = saved.message.find("writing") != std::string::npos;
    // Exit 0 means the save failed while naming the write, 1 means it unexpectedly succeeded, and
    // 2 means any other failure. _exit skips the exit handlers the child copied from the test
    // process.
    _exit(saved.ok() ? 1 : named ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent still finds the old file and no temporary file beside it.
  EXPECT_EQ(readWholeFile(path), before);
  EXPECT_EQ(folderEntries(dir.path), std::vector<std::string>{"cart.vcart"});
#endif
}

TEST(CartFile, SaveReplacesAnOldFileAndKeepsItsMode) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits; attributes kept have their own files test";
#else
  TempDir dir;
  std::string path = dir.file("cart.vcart");
  platform::Status status;
  ASSERT_TRUE((status = saveCartFile(path, smallGameCart())).ok()) << status.message;
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE((status = saveCartFile(path, flashCart())).ok()) << status.message;
  VirtualCart loaded;
  ASSERT_TRUE((status = loadCartFile(path, loaded)).ok()) << status.message;
  expectSame(flashCart(), loaded);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The replacing file carries the old file's permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(folderEntries(dir.path), std::vector<std::string>{"cart.vcart"});
#endif
}

}  // namespace
}  // namespace vprog
