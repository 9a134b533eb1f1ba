#include "romwright/flash/flash_chips.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "romwright/cart/testing/cart_bench.h"
#include "romwright/cart/testing/cart_bench.h"
#include "virtual_programmer/testing/board_link.h"

namespace romwright {
namespace {

using platform::testing::bytesOf;
using platform::testing::CallKind;
using platform::testing::callsOf;
using platform::testing::writeSizes;
using testing::CartBench;
using testing::Slot;
using testing::poweredSession;
using vprog::testing::BoardLink;
using vprog::testing::flashCart;

struct KnownChip {
  int manufacturerId;
  int deviceId;
  const char* name;
  int bottomBoot;
};

// The supported chips in table order, as their datasheets give them.
constexpr KnownChip kKnownChips[] = {
    {0x1F, 0xC8, "Atmel AT49BV322D", 1},      {0x1F, 0xC9, "Atmel AT49BV322DT", 0},
    {0x01, 0x55, "Spansion S29JL032H-21", 0}, {0x01, 0x50, "Spansion S29JL032H-31", 0},
    {0x01, 0x5C, "Spansion S29JL032H-41", 0}, {0x01, 0x56, "Spansion S29JL032H-22", 1},
    {0x01, 0x53, "Spansion S29JL032H-32", 1}, {0x01, 0x5F, "Spansion S29JL032H-42", 1},
    {0xDA, 0x7E, "Winbond W19B320AB", 1},
};
static_assert(std::size(kKnownChips) == kFlashChipCount);

const auto kProgramSequenceWrite =
    bytesOf({0x47, 0xAA, 0x8A, 0x00, 0xAA, 0x55, 0x85, 0x00, 0x55, 0xAA, 0x8A, 0x00, 0xA0});

struct Identified {
  bool found;
  std::string out;
};

Identified identify(CartSession& session) {
  cartlink::testing::recordOf(*session.link).take();
  bool found = identifyFlashChip(session);
  return {found, cartlink::testing::recordOf(*session.link).take()};
}

TEST(FlashChipTable, EveryChipHasItsOwnIdsAndName) {
  std::set<std::pair<int, int>> ids;
  std::set<std::string> names;
  for (const FlashChipInfo& chip : flashChipTable) {
    EXPECT_TRUE(ids.insert({chip.manufacturerId, chip.deviceId}).second) << chip.name;
    EXPECT_TRUE(names.insert(chip.name).second) << chip.name;
  }
}

// The sector address tables of the datasheets: 63 sectors of 64 KB and eight
// boot sectors of 8 KB, at the bottom or at the top, covering 4 MB.
TEST(FlashChipTable, EveryChipsSectorsCoverItWithItsBootSectorsAtTheBootEnd) {
  for (int row = 0; row < kFlashChipCount; ++row) {
    const FlashChipInfo& chip = flashChipTable[row];
    SCOPED_TRACE(chip.name);
    const std::vector<FlashSector> sectors = flashSectors(chip);
    ASSERT_EQ(sectors.size(), 71u);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
      const bool boot = chip.bottomBoot != 0 ? i < 8 : i >= 63;
      EXPECT_EQ(sectors[i].start, next) << i;
      EXPECT_EQ(sectors[i].size, boot ? 0x2000u : 0x10000u) << i;
      const FlashSector inside = flashSectorAt(chip, sectors[i].start + sectors[i].size - 1);
      EXPECT_EQ(inside.start, sectors[i].start) << i;
      next += sectors[i].size;
    }
    EXPECT_EQ(next, kFlashChipSize);
  }
}

TEST(IdentifyFlashChip, EveryChipIsFoundByItsIds) {
  for (int row = 0; row < kFlashChipCount; ++row) {
    const KnownChip& known = kKnownChips[row];
    SCOPED_TRACE(known.name);
    CartBench bench(false, Slot::Scripted);
    bench.session.chipIndex = -1;
    bench.fake.replies = {static_cast<std::uint8_t>(known.manufacturerId),
                          static_cast<std::uint8_t>(known.deviceId)};
    auto result = identify(bench.session);
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.out, std::string("Found ") + known.name + "\n\n");
    EXPECT_EQ(bench.session.chipIndex, row);
    EXPECT_EQ(flashChipTable[row].bottomBoot, known.bottomBoot);
    // The identification, then the chip's program sequence for the block writes.
    auto writes = callsOf(bench.fake, CallKind::Write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes.size(), 54u);
    EXPECT_EQ(writes[1].bytes, kProgramSequenceWrite);
  }
}

TEST(IdentifyFlashChip, TheIdsAreReadInAutoselectModeInOneWrite) {
  CartBench bench(false, Slot::Scripted);
  bench.fake.replies = {0x01, 0x56};
  identify(bench.session);
  auto writes = callsOf(bench.fake, CallKind::Write);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0].bytes,
            bytesOf({0x43, 0x00, 0x43, 0x01, 0x77, 0xAA, 0x8A, 0x00, 0xAA,  // unlock
                     0x43, 0x00, 0x43, 0x01, 0x77, 0x55, 0x85, 0x00, 0x55,  // unlock
                     0x43, 0x00, 0x43, 0x01, 0x77, 0xAA, 0x8A, 0x00, 0x90,  // autoselect
                     0x43, 0x00, 0x43, 0x01, 0x72, 0x00, 0x80, 0x00,        // manufacturer id
                     0x43, 0x00, 0x43, 0x01, 0x72, 0x02, 0x80, 0x00,        // device id
                     0x43, 0x00, 0x43, 0x01, 0x77, 0x00, 0x80, 0x00, 0xF0,  // back to reading
                     0x43, 0x00}));
  auto reads = callsOf(bench.fake, CallKind::Read);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].asked, 2u);
}

TEST(IdentifyFlashChip, IdsOfNoTableRowFindNoChip) {
  // 01 FF shares its manufacturer with six rows.
  for (auto reply : {bytesOf({0x01, 0xFF}), bytesOf({0xFF, 0xFF}), bytesOf({0x56, 0x01})}) {
    SCOPED_TRACE(::testing::PrintToString(reply));
    CartBench bench(false, Slot::Scripted);
    bench.session.chipIndex = 5;  // from an earlier identification
    bench.fake.replies.assign(reply.begin(), reply.end());
    auto result = identify(bench.session);
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.out, "ERROR: No flash chip detected\n");
    EXPECT_EQ(bench.session.chipIndex, -1);
    EXPECT_EQ(writeSizes(bench.fake), std::vector<platform::Dword>{54});
  }
}

TEST(IdentifyFlashChip, ALinkFailureEndsItSilently) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> replies;
    std::vector<platform::testing::ScriptedFault> faults;
  };
  const Case cases[] = {
      {"read fails",
       {0x01, 0x56},
       {{.kind = CallKind::Read, .occurrence = 0, .status = platform::kFtIoError, .done = 0}}},
      {"one id byte arrives", {0x01}, {}},
      {"write fails",
       {0x01, 0x56},
       {{.kind = CallKind::Write, .occurrence = 0, .status = platform::kFtIoError, .done = 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CartBench bench(false, Slot::Scripted);
    bench.fake.replies.assign(c.replies.begin(), c.replies.end());
    bench.fake.faults = c.faults;
    auto result = identify(bench.session);
    EXPECT_FALSE(result.found);
    EXPECT_TRUE(bench.link.ioFailed);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(bench.session.chipIndex, -1);
    EXPECT_EQ(writeSizes(bench.fake).size(), 1u);  // no program sequence
  }
}

TEST(IdentifyFlashChip, AFailedProgramSequenceWriteLeavesNoChip) {
  // The chip answered, but the board never got the sequence the block
  // writes need: no row may stay behind for a later erase or write to use.
  CartBench bench(false, Slot::Scripted);
  bench.session.chipIndex = -1;
  bench.fake.replies = {0x01, 0x56};
  bench.fake.faults = {
      {.kind = CallKind::Write, .occurrence = 1, .status = platform::kFtIoError, .done = 0}};
  auto result = identify(bench.session);
  EXPECT_FALSE(result.found);
  EXPECT_TRUE(bench.link.ioFailed);
  EXPECT_EQ(result.out, "Found Spansion S29JL032H-22\n\n");
  EXPECT_EQ(bench.session.chipIndex, -1);
}

TEST(IdentifyFlashChip, FindsEveryChipOnTheVirtualBoardInEitherMapMode) {
  for (bool hiRom : {false, true}) {
    for (int row = 0; row < kFlashChipCount; ++row) {
      SCOPED_TRACE(std::string(kKnownChips[row].name) + (hiRom ? " HiROM" : " LoROM"));
      BoardLink bench(flashCart(row, hiRom, 0xFF));
      CartSession session = poweredSession(bench, hiRom ? MapMode::HiRom : MapMode::LoRom);
      auto result = identify(session);
      EXPECT_TRUE(result.found);
      EXPECT_EQ(session.chipIndex, row);
      EXPECT_EQ(bench.violations(), "");
    }
  }
}

}  // namespace
}  // namespace romwright
