#include "decanter/header_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace decanter {
namespace {

constexpr std::size_t kMarkerInBlock = 0x3DA;
constexpr std::size_t kExtendedInBlock = 0x3B0;

HeaderBlock countingBlock() {
  HeaderBlock block;
  for (std::size_t i = 0; i < block.bytes.size(); ++i) block.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return block;
}

TEST(BuildHeaderRecord, TheExtendedHeaderCountsOnlyUnderTheMarker) {
  for (std::uint8_t marker : {std::uint8_t{0x33}, std::uint8_t{0x32}, std::uint8_t{0x00}}) {
    SCOPED_TRACE(static_cast<int>(marker));
    HeaderBlock block = countingBlock();
    block.bytes[kMarkerInBlock] = marker;
    const HeaderBlock before = block;
    const HeaderRecord record = BuildHeaderRecord(block);
    for (std::size_t i = 0; i < 0x10; ++i) {
      EXPECT_EQ(record.bytes[i], marker == 0x33 ? block.bytes[kExtendedInBlock + i] : 0) << i;
    }
    for (std::size_t i = 0x10; i < kHeaderRecordSize; ++i) {
      EXPECT_EQ(record.bytes[i], block.bytes[kExtendedInBlock + i]) << i;
    }
    EXPECT_EQ(block.bytes, before.bytes) << "the block keeps what was read";
  }
}

TEST(BuildHeaderRecord, FieldsAreReadFromTheirBusAddresses) {
  HeaderBlock block;
  block.bytes[0x3BD] = 0x05;  // 00:FFBD expansion RAM
  block.bytes[0x3D5] = 0x31;  // 00:FFD5 map mode
  block.bytes[0x3D6] = 0x02;  // 00:FFD6 type
  block.bytes[0x3D7] = 0x0C;  // 00:FFD7 ROM size
  block.bytes[0x3D8] = 0x03;  // 00:FFD8 save RAM size
  block.bytes[0x3DA] = 0x33;
  block.bytes[0x3DE] = 0x34;  // 00:FFDE checksum, low byte first
  block.bytes[0x3DF] = 0x12;
  const HeaderRecord record = BuildHeaderRecord(block);
  EXPECT_EQ(ExpansionRamSizeCodeOf(record), 0x05);
  EXPECT_EQ(MapModeOf(record), 0x31);
  EXPECT_EQ(CartridgeTypeOf(record), 0x02);
  EXPECT_EQ(RomSizeCodeOf(record), 0x0C);
  EXPECT_EQ(SaveRamSizeCodeOf(record), 0x03);
  EXPECT_EQ(ChecksumOf(record), 0x1234);
}

TEST(CartridgeType, SaveRamAndSuperFxRamByType) {
  struct Case {
    std::uint8_t type;
    bool saveRam, superFxRam;
  };
  const Case cases[] = {
      {0x00, false, false}, {0x01, true, false}, {0x02, true, false}, {0x03, false, false},
      {0x04, true, false},  {0x05, true, false}, {0x06, false, false}, {0x13, false, false},
      {0x14, false, true},  {0x15, false, true}, {0x1A, false, false}, {0x35, false, false},
  };
  for (const Case& c : cases) {
    HeaderRecord record;
    record.bytes[snes::header::kCartridgeType] = c.type;
    EXPECT_EQ(HasSaveRAM(record), c.saveRam) << std::hex << int{c.type};
    EXPECT_EQ(HasSuperFXRAM(record), c.superFxRam) << std::hex << int{c.type};
  }
}

TEST(ApplyPatches, EachPatchSetsOneByteOfThePageAndTheLastOneWins) {
  PatchList patches;
  for (int v : {0xD521, 0xDA33, 0x0077, 0xFFEE, 0xD530}) ASSERT_TRUE(AppendPatch(patches, static_cast<std::uint16_t>(v)));
  HeaderBlock block = countingBlock();
  const HeaderBlock before = block;
  ApplyPatches(patches, block);
  for (std::size_t i = 0; i < block.bytes.size(); ++i) {
    std::uint8_t expected = before.bytes[i];
    if (i == 0x3D5) expected = 0x30;
    if (i == 0x3DA) expected = 0x33;
    if (i == 0x300) expected = 0x77;
    if (i == 0x3FF) expected = 0xEE;
    EXPECT_EQ(block.bytes[i], expected) << std::hex << i;
  }
}

TEST(AppendPatch, TheListHolds255) {
  PatchList patches;
  for (std::size_t i = 0; i < kMostPatches; ++i) ASSERT_TRUE(AppendPatch(patches, 0x1000));
  EXPECT_FALSE(AppendPatch(patches, 0x2000));
  EXPECT_EQ(patches.count, 255);
  EXPECT_EQ(patches.values[255], 0);
}

TEST(HeaderDump, SixteenBytesALineInFourGroupsThenAsCharacters) {
  HeaderBlock block;
  for (std::size_t i = 0; i < 16; ++i) block.bytes[0x3C0 + i] = static_cast<std::uint8_t>(0x41 + i);
  const std::string line = HeaderDumpLine(block, 0x00FFC0);
  EXPECT_EQ(line, "00FFC0  41 42 43 44  45 46 47 48  49 4A 4B 4C  4D 4E 4F 50  ABCDEFGHIJKLMNOP");
  EXPECT_EQ(line.size(), 76u);

  const std::uint8_t edges[16] = {0x00, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF, 0x33,
                                  0x0A, 0x2E, 0x61, 0x7A, 0xA0, 0x09, 0x30, 0x39};
  for (std::size_t i = 0; i < 16; ++i) block.bytes[0x3D0 + i] = edges[i];
  EXPECT_EQ(HeaderDumpLine(block, 0x00FFD0),
            "00FFD0  00 1F 20 7E  7F 80 FF 33  0A 2E 61 7A  A0 09 30 39  .. ~\x7F..3..az..09");
}

}  // namespace
}  // namespace decanter
