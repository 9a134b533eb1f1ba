#include "romwright/flash/flash_chips.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "romwright/cart/testing/cart_bench.h"
#include "romwright/cart/testing/cart_bench.h"
#include "virtual_programmer/flash_chip.h"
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

// The sector runs tile the chip from offset 0 without gap or overlap, and the
// chip fills the cartridge's 4 MB. The erase plan reads only bottomBoot, so
// the layout must be what that flag says: eight 8 KB boot sectors at the
// bottom, or 64 KB sectors from offset 0.
TEST(FlashChipTable, EveryChipsSectorsCoverItExactlyAsItsBootFlagSays) {
  for (const FlashChipInfo& chip : flashChipTable) {
    SCOPED_TRACE(chip.name);
    EXPECT_EQ(chip.size, kFlashChipSize);
    const std::vector<FlashSector> sectors = flashSectors(chip);
    ASSERT_FALSE(sectors.empty());
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
      EXPECT_EQ(sectors[i].start, next) << i;
      ASSERT_GT(sectors[i].size, 0u) << i;
      EXPECT_EQ(sectors[i].start % sectors[i].size, 0u) << i;  // aligned, as the chip decodes it
      for (std::uint32_t inside : {sectors[i].start, sectors[i].start + sectors[i].size - 1}) {
        const FlashSector at = flashSectorAt(chip, inside);
        EXPECT_EQ(at.start, sectors[i].start) << std::hex << inside;
        EXPECT_EQ(at.size, sectors[i].size) << std::hex << inside;
      }
      next += sectors[i].size;
    }
    EXPECT_EQ(next, chip.size);
    if (chip.bottomBoot != 0) {
      for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(sectors[i].size, 0x2000u) << i;
      EXPECT_EQ(sectors[8].size, 0x10000u);
    } else {
      EXPECT_EQ(sectors[0].size, 0x10000u);
    }
  }
}

// Typical times as data sheets give them, and far inside the erase waits'
// limits (15 s per sector, 120 s per chip), so that only a failing chip
// reaches those.
TEST(FlashChipTable, EveryChipsTimesArePlausible) {
  for (const FlashChipInfo& chip : flashChipTable) {
    SCOPED_TRACE(chip.name);
    EXPECT_GE(chip.byteProgramUs, 1u);
    EXPECT_LE(chip.byteProgramUs, 1000u);
    std::uint64_t allSectorsMs = 0;
    for (const FlashSector& sector : flashSectors(chip)) {
      EXPECT_GE(sector.eraseMs, 1u);
      EXPECT_LT(sector.eraseMs, 15'000u);
      allSectorsMs += sector.eraseMs;
    }
    EXPECT_LT(chip.chipEraseMs, 120'000u);
    // A chip erase is no slower than erasing every sector one by one, and no
    // faster than one sector.
    EXPECT_LE(chip.chipEraseMs, allSectorsMs);
    EXPECT_GE(chip.chipEraseMs, flashSectors(chip).front().eraseMs);
  }
}

// The virtual board has a model of every chip of the table, found by the
// ids, with the same name, layout and times; and every model it has is a
// chip of the table, or one kept on purpose as a chip the tool does not know.
TEST(FlashChipTable, TheVirtualBoardModelsExactlyTheTablesChips) {
  for (const FlashChipInfo& chip : flashChipTable) {
    SCOPED_TRACE(chip.name);
    const vprog::ChipModel* model = vprog::findChipModel(chip.manufacturerId, chip.deviceId);
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model->name, chip.name);
    EXPECT_EQ(model->size, chip.size);
    EXPECT_EQ(model->byteProgramUs, std::uint64_t{chip.byteProgramUs});
    EXPECT_EQ(model->chipEraseUs, std::uint64_t{chip.chipEraseMs} * 1000);
    const std::vector<FlashSector> sectors = flashSectors(chip);
    ASSERT_EQ(vprog::sectorCount(*model), static_cast<int>(sectors.size()));
    for (std::size_t i = 0; i < sectors.size(); ++i) {
      const vprog::Sector modelled = vprog::sectorAt(*model, static_cast<int>(i));
      EXPECT_EQ(modelled.start, sectors[i].start) << i;
      EXPECT_EQ(modelled.size, sectors[i].size) << i;
      EXPECT_EQ(modelled.eraseUs, std::uint64_t{sectors[i].eraseMs} * 1000) << i;
    }
  }
  const std::set<std::string> unknownToTheTool = {"AMD Am29LV320DB"};
  for (int i = 0; i < vprog::kChipModelCount; ++i) {
    const vprog::ChipModel& model = vprog::kChipModels[i];
    const int row = findFlashChip(model.manufacturerId, model.deviceId);
    EXPECT_EQ(row < 0, unknownToTheTool.count(model.name) == 1) << model.name;
  }
}

TEST(IdentifyFlashChip, EveryChipIsFoundByItsIds) {
  for (int row = 0; row < kFlashChipCount; ++row) {
    const FlashChipInfo& chip = flashChipTable[row];
    SCOPED_TRACE(chip.name);
    CartBench bench(false, Slot::Scripted);
    bench.session.chipIndex = -1;
    bench.rig.fake.replies = {chip.manufacturerId, chip.deviceId};
    auto result = identify(bench.session);
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.out, std::string("Found ") + chip.name + "\n\n");
    EXPECT_EQ(bench.session.chipIndex, row);
    // The identification, then the chip's program sequence for the block writes.
    auto writes = callsOf(bench.rig.fake, CallKind::Write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes.size(), 54u);
    EXPECT_EQ(writes[1].bytes, kProgramSequenceWrite);
  }
}

TEST(IdentifyFlashChip, TheIdsAreReadInAutoselectModeInOneWrite) {
  CartBench bench(false, Slot::Scripted);
  bench.rig.fake.replies = {0x01, 0x56};
  identify(bench.session);
  auto writes = callsOf(bench.rig.fake, CallKind::Write);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0].bytes,
            bytesOf({0x43, 0x00, 0x43, 0x01, 0x77, 0xAA, 0x8A, 0x00, 0xAA,  // unlock
                     0x43, 0x00, 0x43, 0x01, 0x77, 0x55, 0x85, 0x00, 0x55,  // unlock
                     0x43, 0x00, 0x43, 0x01, 0x77, 0xAA, 0x8A, 0x00, 0x90,  // autoselect
                     0x43, 0x00, 0x43, 0x01, 0x72, 0x00, 0x80, 0x00,        // manufacturer id
                     0x43, 0x00, 0x43, 0x01, 0x72, 0x02, 0x80, 0x00,        // device id
                     0x43, 0x00, 0x43, 0x01, 0x77, 0x00, 0x80, 0x00, 0xF0,  // back to reading
                     0x43, 0x00}));
  auto reads = callsOf(bench.rig.fake, CallKind::Read);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].asked, 2u);
}

TEST(IdentifyFlashChip, IdsOfNoTableRowFindNoChip) {
  // 01 FF shares its manufacturer with six rows.
  for (auto reply : {bytesOf({0x01, 0xFF}), bytesOf({0xFF, 0xFF}), bytesOf({0x56, 0x01})}) {
    SCOPED_TRACE(::testing::PrintToString(reply));
    CartBench bench(false, Slot::Scripted);
    bench.session.chipIndex = 5;  // from an earlier identification
    bench.rig.fake.replies.assign(reply.begin(), reply.end());
    auto result = identify(bench.session);
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.out, "ERROR: No flash chip detected\n");
    EXPECT_EQ(bench.session.chipIndex, -1);
    EXPECT_EQ(writeSizes(bench.rig.fake), std::vector<platform::Dword>{54});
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
    bench.rig.fake.replies.assign(c.replies.begin(), c.replies.end());
    bench.rig.fake.faults = c.faults;
    auto result = identify(bench.session);
    EXPECT_FALSE(result.found);
    EXPECT_TRUE(bench.rig.link.ioFailed);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(bench.session.chipIndex, -1);
    EXPECT_EQ(writeSizes(bench.rig.fake).size(), 1u);  // no program sequence
  }
}

TEST(IdentifyFlashChip, AFailedProgramSequenceWriteLeavesNoChip) {
  // The chip answered, but the board never got the sequence the block
  // writes need: no row may stay behind for a later erase or write to use.
  CartBench bench(false, Slot::Scripted);
  bench.session.chipIndex = -1;
  bench.rig.fake.replies = {0x01, 0x56};
  bench.rig.fake.faults = {
      {.kind = CallKind::Write, .occurrence = 1, .status = platform::kFtIoError, .done = 0}};
  auto result = identify(bench.session);
  EXPECT_FALSE(result.found);
  EXPECT_TRUE(bench.rig.link.ioFailed);
  EXPECT_EQ(result.out, "Found Spansion S29JL032H-22\n\n");
  EXPECT_EQ(bench.session.chipIndex, -1);
}

TEST(IdentifyFlashChip, FindsEveryChipOnTheVirtualBoardInEitherMapMode) {
  for (bool hiRom : {false, true}) {
    for (int row = 0; row < kFlashChipCount; ++row) {
      const FlashChipInfo& chip = flashChipTable[row];
      SCOPED_TRACE(std::string(chip.name) + (hiRom ? " HiROM" : " LoROM"));
      BoardLink bench(flashCart({chip.manufacturerId, chip.deviceId}, hiRom, 0xFF));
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
